// The heading proposals of the Tag Profiles window: a heading for each tag without one, ticked
// or not by the user, and filed at once.

#include "TagProfilesModel.h"
#include "library/Library.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "ui/shared/AppModel.h"

#include <QVariantMap>
#include <algorithm>

namespace brc {

// Keeps one list of proposals: sortAll fills it from the library's tags, and applyProposals or
// cancelProposals empties it. In between, the toggles flip the accepted flags in place, and
// proposalSections and tickedCount work out their answers from the list at each read, so a change
// to it has to be followed by proposalsChanged. The index given out with each item is its position
// in that list, so the list must keep its order while the proposals are on show. Nothing is
// written to the library before applyProposals.
void TagProfilesModel::sortAll()
{
    if (!showsOpenProfile())
        return;
    // The people the face store knows are filed under "Person".
    QSet<QString> people;
    // Names go in lower case, so the set is only good for lookups in lower case. Without a face
    // store it stays empty and the proposals are still made.
    if (const FaceStore* faces = m_people.faceStore())
        for (const QString& name : faces->names())
            people.insert(name.toLower());
    QList<GroupProposal> proposals =
        headingProposals(m_library.plainTags(), m_library.groups(), m_library.tagCounts(), people);
    if (proposals.isEmpty()) {
        setNotice(QStringLiteral("Nothing to sort"),
                  QStringLiteral("Every tag the app recognises already has a heading."));
        return;
    }
    m_proposals = proposals;
    emit proposalsChanged();
}

QVariantList TagProfilesModel::proposalSections() const
{
    QStringList groups;
    for (const GroupProposal& p : m_proposals)
        if (!groups.contains(p.group))
            groups.append(p.group);
    std::sort(groups.begin(), groups.end());
    QVariantList sections;
    for (const QString& group : groups) {
        QVariantList items;
        bool all = true;
        // The index counts through the whole list, not the section: with groups Place, Person,
        // Place, the Person section holds index 1 and the Place section 0 and 2. toggleProposal
        // relies on this.
        for (qsizetype i = 0; i < m_proposals.size(); ++i) {
            const GroupProposal& p = m_proposals.at(i);
            if (p.group != group)
                continue;
            all = all && p.accepted;
            items.append(QVariantMap{{QStringLiteral("index"), int(i)},
                                     {QStringLiteral("tag"), p.tag},
                                     {QStringLiteral("count"), p.count},
                                     {QStringLiteral("accepted"), p.accepted}});
        }
        sections.append(QVariantMap{{QStringLiteral("group"), group},
                                    {QStringLiteral("count"), int(items.size())},
                                    {QStringLiteral("allTicked"), all},
                                    {QStringLiteral("items"), items}});
    }
    return sections;
}

int TagProfilesModel::tickedCount() const
{
    return int(std::count_if(m_proposals.cbegin(), m_proposals.cend(),
                             [](const GroupProposal& p) { return p.accepted; }));
}

void TagProfilesModel::toggleProposal(int index)
{
    if (index < 0 || index >= m_proposals.size())
        return;
    m_proposals[index].accepted = !m_proposals[index].accepted;
    emit proposalsChanged();
}

void TagProfilesModel::toggleSection(const QString& group)
{
    // One unticked item is enough to make the section tick as a whole: ticked, unticked, ticked
    // becomes all ticked, and the next call unticks all three.
    bool all = true;
    for (const GroupProposal& p : std::as_const(m_proposals))
        if (p.group == group)
            all = all && p.accepted;
    for (GroupProposal& p : m_proposals)
        if (p.group == group)
            p.accepted = !all;
    emit proposalsChanged();
}

void TagProfilesModel::cancelProposals()
{
    if (m_proposals.isEmpty())
        return;
    m_proposals.clear();
    emit proposalsChanged();
}

void TagProfilesModel::applyProposals()
{
    // The copy is taken before the clearing, so the window's list is empty on each way out, the
    // early return included.
    const QList<GroupProposal> proposals = m_proposals;
    m_proposals.clear();
    emit proposalsChanged();
    // The profile may have been closed while the sheet was open: nothing can be filed then, and
    // saying "Filed" would be false.
    if (!m_library.profileOpen()) {
        setNotice(QStringLiteral("No profile is open"),
                  QStringLiteral("Nothing was filed. Open a profile to file its tags under headings."));
        return;
    }
    // The hash has no order of its own, so this list remembers the groups as first met. Each group
    // then needs a single setHeading call with all its ticked tags.
    QStringList groups;
    QHash<QString, QStringList> byGroup;
    int filed = 0;
    for (const GroupProposal& p : proposals) {
        if (!p.accepted)
            continue;
        if (!byGroup.contains(p.group))
            groups.append(p.group);
        byGroup[p.group].append(p.tag);
        ++filed;
    }
    for (const QString& group : std::as_const(groups))
        m_library.setHeading(group, byGroup.value(group));
    setGrouped(true);
    setNotice(QStringLiteral("Filed"), filedDetail(filed));
}

} // namespace brc
