#pragma once
// How devices exchange a profile's tags through network shares: every share holds the hidden
// folder ".Brindlecast", in it one folder per profile (named by the profile's slug), and in that
// one tags file per device, "tags-<device slug>.json": a JSON object from a path inside the share
// to the video's list of tags. Pure functions; any thread.

#include "library/TagLimits.h"
#include "library/TagStore.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace brc::share {

inline constexpr auto hiddenFolderName = ".Brindlecast";
// The single tags file per share of the older layout: only ever deleted.
inline constexpr auto legacyTagsFileName = "tags.json";
// In a profile folder: {"name": <profile name>}, written by the first device that publishes there.
// Names that differ can share a slug ("a/b", "a-b"): a profile of another name neither writes into
// the folder nor collects from it.
inline constexpr auto profileFileName = "profile.json";
inline constexpr auto tagsFilePrefix = "tags-";
inline constexpr auto tagsFileSuffix = ".json";
// Beside each tags file, the same lists with when and where each was last changed (ShareStamps.h).
inline constexpr auto stampsFilePrefix = "stamps-";
// A tags file larger than this is not read: no real profile comes near it, and reading it would
// take the memory of the whole program.
inline constexpr qint64 maxTagsFileBytes = qint64(64) << 20;
// What another device's file may hold, checked while it is read: no person types a longer tag or
// sets more tags on one video, and no library holds more videos on one share. A list beyond these
// is left out, and so never taken in or published again; a file with more videos is skipped. The
// number of videos stays well under what this device's own files could carry back under
// maxTagsFileBytes: a million taken in were published again as files every device then skipped
// whole, with this device's own edits in them.
inline constexpr qsizetype maxTagLength = brc::maxTagLength;
inline constexpr qsizetype maxTagsPerVideo = brc::maxTagsPerVideo;
inline constexpr qsizetype maxEntriesPerFile = 500'000;

// Paths inside one share, keyed by share name: share → (path inside the share → tags).
using ShareGrouping = QHash<QString, TagStore>;

// ".Brindlecast/<slug of the profile name>"
QString profileFolder(const QString& profile);

// "tags-<slug of the device name>.json"
QString tagsFileName(const QString& device);

// This device's tags file relative to a share root: ".Brindlecast/<profile slug>/tags-<device
// slug>.json".
QString shareTagsPath(const QString& profile, const QString& device);

// "stamps-<device slug>.json" beside the tags file of that name.
QString stampsFileFor(const QString& tagsFileName);

// The device slug a tags file name carries.
QString deviceOfTagsFile(const QString& tagsFileName);

// Whether a file name inside a profile folder names a tags file.
bool isTagsFileName(const QString& name);

// Whether a member of a tags file may stand for a video inside the share: a relative path of
// non-empty components, none of them "." or "..", without NUL or other control characters.
// Anything else could point outside the share once the share's name is put in front.
bool isSafeMemberPath(QStringView path);

// The tags whose video key names a share, grouped by share: the key's first component is the
// share, the rest the path inside it. Local keys (beginning with "/"), keys without a path and
// keys whose path is not safe are left out; lists are taken unchanged.
ShareGrouping groupTagsByShare(const TagStore& tags);

// The share names of groupTagsByShare, sorted by code point.
QStringList sharesOf(const TagStore& tags);
// The same from the store's volume keys (Library::volumeKeys), without a pass over the others.
QStringList sharesOf(const QSet<QString>& volumeKeys);

// The video key of a path inside a share.
inline QString videoKeyOnShare(const QString& share, const QString& path)
{
    return share + QLatin1Char('/') + path;
}

// Takes NUL and the other control characters out of a tag read from another device; true when
// there were any.
bool dropControlCharacters(QString& tag);

// A tag list as a file gives it, cleaned as a typed list is: trimmed, inner white space
// collapsed, empty items and repeats that differ only in letter case dropped.
QStringList cleanTagList(const QStringList& tags);

// Counts every tag of the map case-insensitively: (the first spelling met, uses), sorted by the
// lower-cased text in code-point order.
QList<std::pair<QString, int>> sortedTagCounts(const TagStore& tags);

} // namespace brc::share
