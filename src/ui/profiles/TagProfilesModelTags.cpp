// The tags pane of the Tag Profiles window: the rows of the shown profile's tags, the picking of
// names, and the actions on them.

#include "TagProfilesModel.h"
#include "library/Library.h"
#include "library/TagKinds.h"
#include "sharing/ShareExchange.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/shared/AppModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>

namespace brc {

// Turns the library's tags, or those read from another profile, into the rows of the pane, and
// runs the user's actions on them. rebuildTagRows also records the names in screen order, which
// select and selectAll pick from. Renaming, merging, filing and deleting need the open profile to
// be on show; those that ask a question first check this again when the answer comes, as the
// profile may have changed meanwhile. Renaming, merging, deleting and undoing then replace the
// selection, which may hold names that are gone, before they refresh the player.
QString TagProfilesModel::paneTitle() const
{
    return showsOpenProfile() ? QStringLiteral("Your tags") : shownProfile() + QStringLiteral("’s tags");
}

void TagProfilesModel::setGrouped(bool value)
{
    if (value == m_grouped)
        return;
    m_grouped = value;
    emit changed();
    rebuildTagRows();
}

void TagProfilesModel::setShowHealth(bool value)
{
    if (value == m_showHealth)
        return;
    m_showHealth = value;
    emit changed();
    rebuildTagRows();
}

void TagProfilesModel::rebuildTagRows()
{
    QVariantList rows;
    QStringList order;
    const bool own = showsOpenProfile();
    // Readiness only for the open profile's own tags, and only while its suggestions are kept.
    QHash<QString, TagHealth> health;
    const SuggestionStore* suggestions = m_ai.suggestionStore();
    // When one of these conditions fails the map stays empty, and the rows then carry no "health"
    // entry at all.
    if (own && m_showHealth && suggestions && suggestions->profileOpen())
        health = readinessMap(m_library.plainTags(), m_library.tagCounts(), suggestions->verdictCounts());
    // Each tag row goes through here so that its name enters the order together with the row.
    // Heading rows are appended directly and stay out of the order, so a run picked across a
    // heading holds tags only, and positions in the two lists differ once grouped.
    auto tagRow = [&](const QString& name, int count, bool orphan) {
        order.append(name);
        QVariantMap row{{QStringLiteral("header"), false},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("count"), count},
                        {QStringLiteral("orphan"), orphan}};
        if (const auto found = health.constFind(name); found != health.cend()) {
            const ReadinessMarks marks = readinessMarks(found.value());
            row.insert(QStringLiteral("health"), QVariantMap{{QStringLiteral("examples"), marks.examples},
                                                             {QStringLiteral("needs"), marks.needs},
                                                             {QStringLiteral("ready"), marks.ready}});
        }
        rows.append(row);
    };
    int count = 0;
    if (own) {
        const QStringList plain = m_library.plainTags();
        // Counts tags, not rows, so the headings don't add to it.
        count = int(plain.size());
        const auto& counts = m_library.tagCounts();
        // A profile without tags takes the plain branch, so no headings appear over an empty list.
        if (m_grouped && count > 0) {
            for (const Library::HeadingSection& section : m_library.tagsByHeading()) {
                rows.append(QVariantMap{
                    {QStringLiteral("header"), true},
                    {QStringLiteral("name"), section.heading.value_or(QStringLiteral("Not filed yet"))}});
                for (const QString& name : section.tags)
                    tagRow(name, counts.value(name), m_orphans.contains(name));
            }
        } else {
            for (const QString& name : plain)
                tagRow(name, counts.value(name), m_orphans.contains(name));
        }
    } else {
        count = int(m_otherTags.size());
        // No orphan marks here: m_orphans is filled from a search of the open library and says
        // nothing about another profile's tags.
        for (const auto& [name, n] : m_otherTags)
            tagRow(name, n, false);
    }
    m_tagRows = rows;
    m_tagOrder = order;
    m_tagCount = count;
    emit tagRowsChanged();
}

QStringList TagProfilesModel::selectedTags() const
{
    return m_selected;
}

void TagProfilesModel::setSelection(QStringList names)
{
    // The comparison below heeds order, so the same names in another order count as a change.
    // Emptying the selection also forgets the anchor, and the next run pick then acts as a single
    // pick.
    names.removeDuplicates();
    if (names == m_selected)
        return;
    m_selected = names;
    if (m_selected.isEmpty())
        m_selectionAnchor.clear();
    emit selectionChanged();
}

void TagProfilesModel::select(const QString& name, int how)
{
    if (how == 1) {
        QStringList names = m_selected;
        if (!names.removeOne(name))
            names.append(name);
        // Set before setSelection, which clears the anchor when this click took away the last
        // name. The other way round, the anchor would outlive an empty selection.
        m_selectionAnchor = name;
        setSelection(names);
        return;
    }
    if (how == 2 && !m_selectionAnchor.isEmpty()) {
        // With rows a, b, c, d and the anchor on d, picking b gives 3 and 1, so three names from
        // position 1: b, c, d. The anchor stays on d, so the next run starts there again. If
        // either name is no longer in the rows, the pick falls through to a single one.
        const qsizetype from = m_tagOrder.indexOf(m_selectionAnchor), to = m_tagOrder.indexOf(name);
        if (from >= 0 && to >= 0) {
            setSelection(m_tagOrder.mid(std::min(from, to), std::abs(to - from) + 1));
            return;
        }
    }
    m_selectionAnchor = name;
    setSelection({name});
}

void TagProfilesModel::selectAll()
{
    setSelection(m_tagOrder);
}

QStringList TagProfilesModel::headingNames() const
{
    return m_library.headingNames();
}

QString TagProfilesModel::undoText() const
{
    return m_library.undoable() ? QStringLiteral("Undo ") + m_library.undoable()->label
                                : QStringLiteral("Undo");
}

bool TagProfilesModel::canUndo() const
{
    // A change on record in memory or an undo file on disk is enough. With the file alone,
    // undoText has no label and reads just "Undo".
    return m_library.undoable().has_value() || QFileInfo::exists(m_library.support() + QLatin1Char('/') +
                                                                 QLatin1String(Library::undoTagsFileName));
}

// ---- tag actions

void TagProfilesModel::renameTag()
{
    if (!showsOpenProfile() || m_selected.size() != 1)
        return;
    // A copy, because the selection may change while the prompt is open.
    const QString old = m_selected.first();
    askForText(QStringLiteral("Rename tag"),
               QStringLiteral("What should ") + quoted(old) + QStringLiteral(" be called?"), old,
               [this, old](const QString& name) {
                   if (!showsOpenProfile())
                       return;
                   m_library.renameTag(old, name);
                   setSelection({name});
                   refreshPlayer();
               });
}

void TagProfilesModel::mergeTags()
{
    if (!showsOpenProfile() || m_selected.size() < 2)
        return;
    // The first name of this order is what the prompt offers as the survivor; the user may type
    // another.
    const QStringList ordered = mergeOrder(m_selected, m_library.tagCounts());
    askForText(QStringLiteral("Merge tags"),
               QString::number(ordered.size()) + QStringLiteral(" tags become one. Which name survives?"),
               ordered.first(), [this, ordered](const QString& survivor) {
                   const QStringList folds = mergeFolds(ordered, survivor);
                   if (folds.isEmpty()) {
                       setNotice(QStringLiteral("Nothing to merge"),
                                 QStringLiteral("That name is the only one picked."));
                       return;
                   }
                   // The names and the survivor are captured by value, so the merge does what the
                   // question described even if the selection has changed since.
                   confirm(mergeConfirmation(folds, survivor), [this, folds, survivor] {
                       if (!showsOpenProfile())
                           return;
                       const int changed = m_library.mergeTags(folds, survivor);
                       setSelection({survivor});
                       refreshPlayer();
                       setNotice(QStringLiteral("Merged"), mergedDetail(changed, survivor));
                   });
               });
}

void TagProfilesModel::fileUnder(const QString& heading)
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    m_library.setHeading(heading, m_selected);
}

void TagProfilesModel::newHeading()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    askForText(QStringLiteral("New heading"),
               QStringLiteral("What kind of thing are these tags? (Place, Person, Event…)"), QString(),
               [this](const QString& answer) {
                   const QString heading = trimSpacesAndTabs(answer);
                   if (heading.isEmpty() || !showsOpenProfile())
                       return;
                   m_library.setHeading(heading, m_selected);
               });
}

void TagProfilesModel::removeFromHeading()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    // No heading value at all, rather than an empty name, is what takes the tags out of their
    // heading.
    m_library.setHeading(std::nullopt, m_selected);
}

void TagProfilesModel::deleteTags()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    QStringList names = m_selected;
    std::sort(names.begin(), names.end());
    // Adds up tag by tag: counts of 3 and 2 give 5, with no allowance for anything counted under
    // both.
    int total = 0;
    for (const QString& name : names)
        total += m_library.tagCounts().value(name);
    confirm(deleteTagsConfirmation(names, total), [this, names] {
        if (!showsOpenProfile())
            return;
        // One undo for the whole action: every name comes back with it.
        m_library.deleteTags(names);
        setSelection({});
        refreshPlayer();
    });
}

void TagProfilesModel::undo()
{
    // The library's answer decides here, not canUndo, so a failed undo leaves the selection and
    // the rows alone.
    if (!m_library.undoLastChange()) {
        setNotice(QStringLiteral("Nothing to undo"), QStringLiteral("No destructive change is on record."));
        return;
    }
    setSelection({});
    refreshPlayer();
    reloadTags();
}

void TagProfilesModel::clearOrphans()
{
    confirm({QStringLiteral("Clear tags whose videos have gone?"),
             clearOrphansInformative(int(m_orphans.size())), QStringLiteral("Clear")},
            [this] {
                // The answers may come after this object is destroyed. The guarded pointer is then
                // null, and each callback checks it before touching a member.
                QPointer<TagProfilesModel> self(this);
                m_library.clearOrphanedTags([self](int dropped) {
                    if (!self)
                        return;
                    // Searches again after the clearing instead of just emptying the set, so the
                    // marks show what the library holds now. The notice waits for this second
                    // answer and carries the number from the first.
                    self->m_library.findOrphanedTags([self, dropped](const QStringList& tags) {
                        if (!self)
                            return;
                        self->m_orphans = QSet<QString>(tags.begin(), tags.end());
                        self->rebuildTagRows();
                        self->setNotice(QStringLiteral("Cleaned up"), clearedDetail(dropped));
                    });
                });
            });
}

void TagProfilesModel::publishNow()
{
    QPointer<TagProfilesModel> self(this);
    // Three steps in a fixed order, each started from the answer to the one before: the folders,
    // then the tags published, then the people read again. That last read follows whatever the
    // result was.
    m_shares.createShareFolders([self](const QStringList&) {
        if (!self)
            return;
        self->m_shares.publishShareTags([self](const PublishResult& result) {
            if (!self)
                return;
            const auto [title, detail] = publishNotice(result);
            self->setNotice(title, detail);
            self->readSharedPeople();
        });
    });
}

} // namespace brc
