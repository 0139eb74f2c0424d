#pragma once
// The rules of the Tag Profiles window that depend on nothing but their inputs: the rows of the
// profile list and their second lines, the texts of its questions and outcomes, the order in
// which a merge offers its names, and the headings proposed for tags that have none.

#include "library/SharePublisher.h"
#include "sharing/ShareFiles.h"
#include "sharing/SharePerson.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <tuple>
#include <utility>
#include <vector>

namespace brc {

// The text between curly quotes, as the window's texts name a profile or a tag.
QString quoted(const QString& text);

// Blank: nothing left after trimming white space and line breaks.
bool isBlankName(const QString& name);

// The rows of the profile list: the local profiles in stored order, then those found only on the
// shares, the whole list sorted case-insensitively in the user's locale; names that compare
// equal keep that order.
QStringList profileListRows(const QStringList& profiles, const QStringList& foundOnShares);

// The first person on the shares whose name has the slug of `name`; none when there is none.
const SharePerson* sharedPersonOf(const QString& name, const QList<SharePerson>& shared);

// The second line of a profile row: the nameless row asks for a name, the open profile counts its
// tags, a profile the shares do not hold is "on this Mac only", and one they hold counts its
// devices and videos and says when it last changed (relative to `now`).
QString profileRowDetail(const QString& name, bool open, int openTagCount, const QList<SharePerson>& shared,
                         double now);

// The informative text of "New Profile…": what a profile is, and where the open profile's tags
// stay.
QString newProfileInformative(int openTagCount, const QString& person);

// Where a profile's files live, for the delete confirmation: "this Mac", or "this Mac and " and
// the shares that hold it.
QString profilePlaceText(const QString& name, const QList<SharePerson>& shared);

// The outcome of deleting a profile: its title and detail.
std::pair<QString, QString> profileDeletedNotice(const QString& name, const FolderRemoval& removal);

// The outcome of publishing now: its title and detail.
std::pair<QString, QString> publishNotice(const PublishResult& result);

// A question that needs the user's yes: message, informative text and the confirming button.
struct Confirmation {
    QString message;
    QString informative;
    QString button;
    bool operator==(const Confirmation&) const = default;
};

// The picked names in the order a merge offers them: most videos first, equal counts in plain
// text order.
QStringList mergeOrder(const QStringList& picked, const QHash<QString, int>& counts);
// The names a merge folds into `survivor`: all those not equal to it ignoring case.
QStringList mergeFolds(const QStringList& ordered, const QString& survivor);
Confirmation mergeConfirmation(const QStringList& folds, const QString& survivor);
QString mergedDetail(int videos, const QString& survivor);

// The confirmation of deleting tags (`names` in plain text order) carried by `total` videos.
Confirmation deleteTagsConfirmation(const QStringList& names, int total);

// The informative text of clearing orphans when `orphans` tags have nothing left.
QString clearOrphansInformative(int orphans);
QString clearedDetail(int dropped);

// One proposed heading for a tag.
struct GroupProposal {
    QString tag;   // as the library spells it
    QString group; // "Date", "Person", "Place", "Event" or "Camera & Quality"
    int count = 0; // videos carrying the tag
    bool accepted = true;
    bool operator==(const GroupProposal&) const = default;
};

// A heading for every tag without one that the tag-kind sorter recognises, by heading in plain
// text order and within one heading the tags with the fewest videos first. `groups` maps a tag's
// identity to its heading; `people` holds lower-cased names of known people.
QList<GroupProposal> headingProposals(const QStringList& plainTags, const QHash<QString, QString>& groups,
                                      const QHash<QString, int>& counts, const QSet<QString>& people);

// "1 tag now has a heading." or "n tags now have headings."
QString filedDetail(int filed);

// How close a tag is to a trained head: the videos carrying it (yes examples) and its rejected
// suggestions (no examples).
struct TagHealth {
    int positives = 0;
    int rejections = 0;
    bool operator==(const TagHealth&) const = default;
};
// The examples a head needs on each side.
inline constexpr int headExamples = 4;

// The readiness of every plain tag: its count of videos, and the rejections the verdict counts
// (tag, accepted, rejected) give for it ignoring letter case, the last spelling in their order
// winning.
QHash<QString, TagHealth> readinessMap(const QStringList& plainTags, const QHash<QString, int>& counts,
                                       const std::vector<std::tuple<QString, int, int>>& verdictCounts);

// The marks beside a tag: "5✓ 2✗", and either what it still needs ("3 more yes, 1 more no") or,
// once both sides have enough, that it is ready.
struct ReadinessMarks {
    QString examples;
    QString needs; // empty when ready
    bool ready = false;
    bool operator==(const ReadinessMarks&) const = default;
};
ReadinessMarks readinessMarks(const TagHealth& health);
inline constexpr auto needsHelp = "A tag needs 4 yes and 4 no before a head can be fitted";
inline constexpr auto readyHelp = "Enough examples — the next training pass will fit a head for this tag";

} // namespace brc
