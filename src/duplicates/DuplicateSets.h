#pragma once
// The sets of identical copies the duplicates window shows, which copy of each set stays, and
// the filter over them. Pure functions on copied values, callable from any thread.

#include "Fingerprints.h"
#include "library/PrintEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace brc {

// One set of identical copies, each named by its video key (a key without a leading "/" lies on
// a mounted volume).
struct DupeGroup {
    QString id = {};       // the first key; the set's identity for a keeper choice
    QStringList keys = {}; // two or more, in code-point order
    QString keeper = {};   // the copy that stays
    QString why = {};      // why it stays
    std::int64_t size = 0;
    QStringList doomed = {}; // every key but the keeper, in key order
    std::int64_t reclaim = 0;
    bool verified = false; // every copy was read end to end and found equal
    bool operator==(const DupeGroup&) const = default;
};

// The keep policies the window offers, in this order.
enum class KeepPolicy { taggedCopy, oldestCopy, shortestPath };
QString keepPolicyTitle(KeepPolicy policy);

namespace keepReason {
inline const QString hasTags = QStringLiteral("has tags");
inline const QString oldest = QStringLiteral("oldest");
inline const QString oldestOfTagged = QStringLiteral("oldest of the tagged");
inline const QString shortestPath = QStringLiteral("shortest path");
inline const QString yourChoice = QStringLiteral("your choice");
} // namespace keepReason

struct Keeper {
    QString key;
    QString why;
};

// Tags of a video key (empty when it has none).
using TagsOf = std::function<QStringList(const QString& key)>;

// The automatic keeper of a set: its only tagged copy; else the oldest of the tagged copies (or
// of all when fewer than two are tagged), where copies within 2 seconds of the oldest tie and
// the shortest key among them wins (equal lengths: the key that sorts first).
Keeper pickKeeper(const QStringList& keys, const TagsOf& tagsOf, const QHash<QString, PrintEntry>& prints);

// The keeper a policy gives a set.
QString policyKeeper(KeepPolicy policy, const QStringList& keys, const TagsOf& tagsOf,
                     const QHash<QString, PrintEntry>& prints);

// The set with `keeper` kept: doomed and reclaim follow.
void keepCopy(DupeGroup& group, const QString& keeper, const QString& why);

// Whether a full path lies in the folder: it is the folder or begins with the folder and "/".
bool pathIsUnder(const QString& path, const QString& folder);

// What the refresh takes from the library and the finder at its start.
struct RefreshInput {
    QList<QStringList> groups; // the library's duplicate sets
    QStringList folders;       // the selected scan's folders (empty: every set)
    QHash<QString, PrintEntry> prints;
    QSet<QString> spared;
    QSet<QString> hidden;
    // With full verification on, only copies read end to end count as copies.
    bool verifiedOnly = false;
};

// The shown sets before the keepers are chosen: spared, hidden and vanished copies left out, a
// second path of a file already in the set left out (a folder reached twice through a link or a
// bind mount), sets outside the scan's folders dropped, largest reclaim first. `pathOf` turns a
// key into its full path; `facts` reads the file (none: gone).
QList<DupeGroup> deriveGroups(const RefreshInput& input, const std::function<QString(const QString&)>& pathOf,
                              const std::function<std::optional<FileFacts>(const QString&)>& facts);

// The sets whose copies' full paths contain the filter (trimmed of spaces and tabs, ignoring
// case); every set for an empty filter.
QList<DupeGroup> filterGroups(const QList<DupeGroup>& groups, const QString& filter,
                              const std::function<QString(const QString&)>& pathOf);

} // namespace brc
