/*
 * Turns plain values into the texts, orderings and small result structs of a window for profiles
 * and tags. None of the functions keeps state between calls or changes its arguments. The profile
 * texts find a profile's counterpart on the shares through one slug comparison, so the row detail
 * and the place text agree on who is meant. The merge functions form a chain: the order decides
 * how names are offered, the folds leave out the chosen survivor, and the confirmation counts and
 * lists those folds. Tag readiness likewise takes two steps, from counts per tag to the marks
 * shown beside it.
 */
#include "TagProfilesRules.h"

#include "library/TagKinds.h"
#include "library/TextFormat.h"

#include <QCollator>
#include <algorithm>

namespace brc {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

bool isBlankName(const QString& name)
{
    return name.trimmed().isEmpty();
}

// The two lists are joined, not made unique: a name present in both gives two rows, so the caller
// must keep local profiles out of foundOnShares.
QStringList profileListRows(const QStringList& profiles, const QStringList& foundOnShares)
{
    QStringList rows = profiles + foundOnShares;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stability matters for names that differ only in case: if the collator finds a local "anna"
    // and a shared "Anna" equal, the local one stays first, where a plain sort could swap them.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return rows;
}

// The result points into `shared`, so it is valid only while that list lives and is not modified.
// Names spelled differently still match when their slugs are equal.
const SharePerson* sharedPersonOf(const QString& name, const QList<SharePerson>& shared)
{
    const QString slug = slugify(name);
    for (const SharePerson& person : shared)
        if (slugify(person.name) == slug)
            return &person;
    return nullptr;
}

QString profileRowDetail(const QString& name, bool open, int openTagCount, const QList<SharePerson>& shared,
                         double now)
{
    // Blankness is tested before `open`, so a nameless profile asks for a name even while it is
    // the open one.
    if (isBlankName(name))
        return QStringLiteral("no name — name it or delete it");
    if (open)
        return QString::number(openTagCount) + u' ' +
               countWord(openTagCount, QStringLiteral("tag"), QStringLiteral("tags")) + QStringLiteral(" · this device");
    const SharePerson* person = sharedPersonOf(name, shared);
    if (!person)
        return QStringLiteral("on this computer only");
    // Two devices and 14 videos with no change time read "2 devices · 14 videos".
    QString text = person->devices == 1 ? QStringLiteral("1 device")
                                        : QString::number(person->devices) + QStringLiteral(" devices");
    text += QStringLiteral(" · ") + QString::number(person->videos.size()) + QStringLiteral(" videos");
    // A change time of zero or below counts as unknown and adds no third part.
    if (person->changed > 0)
        text += QStringLiteral(" · ") + formatRelativeTime(person->changed, now);
    return text;
}

QString newProfileInformative(int openTagCount, const QString& person)
{
    QString text =
        QStringLiteral("Tags are kept per profile, so two people sharing this computer never write "
                       "over each other. A new profile starts empty.");
    // Only an open profile with tags needs the reassurance; with 12 tags and the name Anna it
    // begins "Your 12 tags stay with “Anna”".
    if (openTagCount > 0)
        text += QStringLiteral(" Your ") + QString::number(openTagCount) +
                QStringLiteral(" tags stay with ") + quoted(person) +
                QStringLiteral(" and come back when you choose it again.");
    return text;
}

QString profilePlaceText(const QString& name, const QList<SharePerson>& shared)
{
    const SharePerson* person = sharedPersonOf(name, shared);
    // A match that lists no shares reads the same as no match at all. With the shares NAS and
    // Media the text is "this computer and NAS, Media".
    if (person && !person->shares.isEmpty())
        return QStringLiteral("this computer and ") + person->shares.join(QStringLiteral(", "));
    return QStringLiteral("this computer");
}

// Shares that gave up the folder are listed first, then the refusals with their reasons. A single
// refusal replaces the title, however many shares succeeded.
std::pair<QString, QString> profileDeletedNotice(const QString& name, const FolderRemoval& removal)
{
    QStringList lines;
    for (const QString& share : removal.removed)
        lines.append(QStringLiteral("✓ ") + share);
    for (const auto& [share, why] : removal.refusals)
        lines.append(QStringLiteral("✗ ") + share + QStringLiteral(": ") + why);
    QString title = quoted(name) + QStringLiteral(" deleted");
    if (!removal.refusals.isEmpty()) {
        // The leading line break adds to the one from the join below, so a blank line separates
        // this advice from the list of shares.
        lines.append(QStringLiteral("\nA share that refused still holds the folder. Deleting it in the file "
                                    "manager needs Shift+Delete, since a NAS share usually has no Trash to "
                                    "move it to."));
        title = QStringLiteral("Deleted here, but a share refused");
    }
    // No lines means neither a removal nor a refusal, so no share was involved.
    return {title, lines.isEmpty() ? QStringLiteral("It was only on this computer.")
                                   : lines.join(QLatin1Char('\n'))};
}

// Each written share gives a line with its video count and each note a line with a cross; one note
// is enough to change the title.
std::pair<QString, QString> publishNotice(const PublishResult& result)
{
    QStringList lines;
    for (const auto& [share, count] : result.written)
        lines.append(QStringLiteral("✓ ") + share + QStringLiteral(": ") + QString::number(count) +
                     QStringLiteral(" videos"));
    for (const auto& [share, note] : result.notes)
        lines.append(QStringLiteral("✗ ") + share + QStringLiteral(": ") + note);
    const QString title = result.notes.isEmpty() ? QStringLiteral("Tags published")
                                                 : QStringLiteral("Some shares were not written");
    const QString detail = lines.isEmpty()
                               ? QStringLiteral("This profile has no tags on any mounted share, so "
                                                "there was nothing to publish.")
                               : lines.join(QStringLiteral("\n\n"));
    return {title, detail};
}

// A name without a count is taken as 0 and so comes last. Counts of Alps 9, city 5 and beach 5
// give Alps, beach, city; the comparison of names settles ties, so the result does not depend on
// the picked order.
QStringList mergeOrder(const QStringList& picked, const QHash<QString, int>& counts)
{
    QStringList ordered = picked;
    std::sort(ordered.begin(), ordered.end(), [&](const QString& a, const QString& b) {
        const int ca = counts.value(a), cb = counts.value(b);
        return ca != cb ? ca > cb : a < b;
    });
    return ordered;
}

// With the survivor "Beach", both "Beach" and "beach" are left out and only names such as
// "Seaside" remain; the given order is kept.
QStringList mergeFolds(const QStringList& ordered, const QString& survivor)
{
    QStringList folds;
    for (const QString& name : ordered)
        if (!sameIgnoringCase(name, survivor))
            folds.append(name);
    return folds;
}

Confirmation mergeConfirmation(const QStringList& folds, const QString& survivor)
{
    // The number counts the folds without the survivor: folding Sea and Shore into Beach asks to
    // merge 2 tags.
    return {QStringLiteral("Merge ") + QString::number(folds.size()) + QStringLiteral(" tags into ") +
                quoted(survivor) + QStringLiteral("?"),
            folds.join(QStringLiteral(", ")) + QStringLiteral("\n\nEvery video carrying those gets ") +
                quoted(survivor) +
                QStringLiteral(" instead. A video that already has it keeps just the one. The videos "
                               "themselves are untouched, and this can be undone."),
            QStringLiteral("Merge")};
}

QString mergedDetail(int videos, const QString& survivor)
{
    return QString::number(videos) + QStringLiteral(" videos now carry ") + quoted(survivor) +
           QStringLiteral(".");
}

// A single name stands in the question itself, so the informative text omits it; several names are
// listed there instead. The first name is read only when there is exactly one, so an empty list is
// never dereferenced.
Confirmation deleteTagsConfirmation(const QStringList& names, int total)
{
    const bool one = names.size() == 1;
    QString informative = one ? QString() : names.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
    informative += total == 1 ? QStringLiteral("It comes off 1 video. The video itself is untouched.")
                              : QStringLiteral("They come off ") + QString::number(total) +
                                    QStringLiteral(" videos. The videos themselves are untouched.");
    return {one ? QStringLiteral("Delete the tag ") + quoted(names.first()) + QStringLiteral("?")
                : QStringLiteral("Delete ") + QString::number(names.size()) + QStringLiteral(" tags?"),
            informative, one ? QStringLiteral("Delete Tag") : QStringLiteral("Delete Tags")};
}

QString clearOrphansInformative(int orphans)
{
    if (orphans <= 0)
        return QStringLiteral("Every entry whose file is missing is dropped. Nothing on disk is touched.");
    return QString::number(orphans) +
           QStringLiteral(
               " tags have nothing left behind them. Every entry whose file is missing is dropped. "
               "Nothing on disk is touched — but a drive that is merely unplugged looks exactly "
               "like one whose files have gone, so do this with your shares mounted.");
}

QString clearedDetail(int dropped)
{
    return dropped > 0 ? QStringLiteral("Dropped ") + QString::number(dropped) +
                             QStringLiteral(" entries whose video has gone.")
                       : QStringLiteral("Every tagged video is still where it was.");
}

QList<GroupProposal> headingProposals(const QStringList& plainTags, const QHash<QString, QString>& groups,
                                      const QHash<QString, int>& counts, const QSet<QString>& people)
{
    // Tags already filed as places are collected in a pass of their own, so that the sorter knows
    // all of them whatever the order of plainTags. They are lower-cased, as the names in `people`
    // are.
    QSet<QString> places;
    for (const QString& tag : plainTags)
        if (groups.value(tagIdentity(tag)) == TagKind::place)
            places.insert(tag.toLower());
    QList<GroupProposal> proposals;
    for (const QString& tag : plainTags) {
        // Having an entry is what counts: a tag that has one is never proposed again, whatever
        // heading it holds.
        if (groups.contains(tagIdentity(tag)))
            continue;
        const std::optional<QString> kind = tagKind(tag, people, places);
        if (!kind)
            continue;
        proposals.append({tag, *kind, counts.value(tag), true});
    }
    // Date with 7 videos, Person with 2 and Date with 1 become Date 1, Date 7, Person 2. Equal
    // headings and counts keep the order of plainTags.
    std::stable_sort(proposals.begin(), proposals.end(), [](const GroupProposal& a, const GroupProposal& b) {
        return a.group != b.group ? a.group < b.group : a.count < b.count;
    });
    return proposals;
}

QString filedDetail(int filed)
{
    return filed == 1 ? QStringLiteral("1 tag now has a heading.")
                      : QString::number(filed) + QStringLiteral(" tags now have headings.");
}

QHash<QString, TagHealth> readinessMap(const QStringList& plainTags, const QHash<QString, int>& counts,
                                       const std::vector<std::tuple<QString, int, int>>& verdictCounts)
{
    QHash<QString, TagHealth> map;
    // Leads from a lower-cased name back to the spelling used as key in the result. When two plain
    // tags differ only in case, the later one takes the entry and receives the rejections.
    QHash<QString, QString> byLower;
    for (const QString& name : plainTags) {
        map.insert(name, TagHealth{counts.value(name, 0), 0});
        byLower.insert(name.toLower(), name);
    }
    for (const auto& [tag, accepted, rejected] : verdictCounts) {
        const auto name = byLower.constFind(tag.toLower());
        // Verdicts on names that are not plain tags are dropped. The accepted number goes unused,
        // because the yes side comes from the video counts.
        if (name != byLower.cend())
            map[name.value()].rejections = rejected;
    }
    return map;
}

// With 4 examples needed, 1 positive and 4 rejections give "1✓ 4✗", the need "3 more yes" and not
// ready. Readiness is derived from the list of needs, so the two cannot disagree.
ReadinessMarks readinessMarks(const TagHealth& health)
{
    ReadinessMarks marks;
    marks.examples = QString::number(health.positives) + QStringLiteral("✓ ") +
                     QString::number(health.rejections) + QStringLiteral("✗");
    QStringList needs;
    if (health.positives < headExamples)
        needs.append(QString::number(headExamples - health.positives) + QStringLiteral(" more yes"));
    if (health.rejections < headExamples)
        needs.append(QString::number(headExamples - health.rejections) + QStringLiteral(" more no"));
    marks.needs = needs.join(QStringLiteral(", "));
    marks.ready = needs.isEmpty();
    return marks;
}

} // namespace brc
