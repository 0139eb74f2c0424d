#pragma once
// The file work of the share exchange: writing this device's tags files, reading the other
// devices', listing the people on the shares, and making, moving and removing profile folders.
// Synchronous, for share threads (ShareWork.h); nothing here touches the library. The volumes
// come in as values, so that one process can act as two devices in a test.

#include "ShareLayout.h"
#include "ShareMarks.h"
#include "SharePerson.h"
#include "ShareStamps.h"
#include "library/SharePublisher.h"
#include "library/TagStore.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace brc {

class MountTable;

struct ShareVolume {
    QString name;
    QString root; // the mount point
    bool network = false;
    bool operator==(const ShareVolume&) const = default;
};
// Sorted by name.
using ShareVolumes = QList<ShareVolume>;

// The volumes of the table that are there (their mount point is a folder), the first of each
// name, sorted by name.
ShareVolumes presentVolumes(const MountTable& table);
ShareVolumes networkVolumes(const ShareVolumes& volumes);
QStringList volumeNames(const ShareVolumes& volumes);
// The root of the named share: its mount point, else "/Volumes/<name>" (how a key of a volume
// that is not mounted here reads as a path).
QString shareRoot(const ShareVolumes& volumes, const QString& share);

// ---- this device's tags files (publishing)

// What this device last wrote into its tags files, with the time and size each file had then, so
// that the next publish need not read a file back to learn which videos it named. Any thread.
class WrittenShareFiles {
public:
    // The file as written, when the file at `path` still has that time and size.
    std::optional<TagStore> unchanged(const QString& path, const ShareMarks::FileMark& now) const;
    void remember(const QString& path, const ShareMarks::FileMark& mark, const TagStore& file);

private:
    mutable QMutex m_mutex;
    QHash<QString, std::pair<ShareMarks::FileMark, TagStore>> m_files;
};

struct ShareWrite {
    PublishResult result;
    // Per share written: whether its file now names at least one tagged video.
    QHash<QString, bool> holding;
    // Per share whose file would have named more videos than a file may: how many were left out.
    QList<std::pair<QString, qsizetype>> leftOut;
};

// Writes this device's file (`relativePath` under each share root) on every share of `byShare`
// (share → its videos by whole video key, as the library groups them), whole, pretty-printed with
// sorted members; keys whose path inside the share is not safe are left out. A path this device's previous
// file on that share gave a list and that has no tags now is written with an empty list, which tells the
// other devices that its tags were taken off. Shares in `revisit`, and mounted volumes where this device's
// file still names tagged videos, are written too (with those empty lists) though no tagged video names them
// any more. Per share written: the number of tagged videos; per share not written: "not mounted", or why the
// write failed and the file's path. After a successful write the older single tags file of that share is
// removed. With `written`, a file this device wrote before and that nothing changed since is not read back.
// Beside each tags file the stamps file is written first, each list with its stamp from `stamps` (a
// list changed since its stamp was taken is written as the stamp has it; a video with no stamp gets
// the unknown one); every removal in `stamps` (those kept here took off a list this device held) is
// written with an empty list.
// With `profile`, a share whose profile folder belongs to a profile of another name is not written,
// with a note naming both, nor one whose profile file cannot be read; a folder that is nobody's yet is
// claimed first.
// A file that would name more than `maxEntries` videos (which every reader skips) names the
// `maxEntries` whose lists were changed last, by their stamps; how many were left out is in
// `leftOut`.
ShareWrite writeShareTagsNow(const QHash<QString, TagStore>& byShare, const QString& relativePath,
                             const QSet<QString>& revisit, const ShareVolumes& volumes,
                             WrittenShareFiles* written = nullptr, const StampedStore& stamps = {},
                             const QString& profile = {}, qsizetype maxEntries = share::maxEntriesPerFile);
// What the publishing device is told of a share whose file left videos out: "Media: a share
// file may name at most 500,000 videos and this device's would name 612,000 there; the 112,000
// changed longest ago were left out of it."
QString leftOutOfShareText(const QString& share, qsizetype leftOut,
                           qsizetype maxEntries = share::maxEntriesPerFile);

// Deletes what killed writes of the named files (this device's) left in the folder; never the
// leftovers of this process's own writes, nor another device's. With `onlyOfEndedProcesses`, also
// never those of another process of this computer that still runs.
void removeOwnLeftovers(const QString& folder, const QStringList& ownNames,
                        bool onlyOfEndedProcesses = false);

// Deletes ".Brindlecast/tags.json" under the root when this device's file is there too.
void removeLegacyShareTags(const QString& root, const QString& relativePath);

// ---- whose a profile folder is

// Whose a profile folder is, by the profile file in it: the name it gives; none when there is no
// such file; why not when there is one that cannot be read as one (any name could be in it).
using FolderClaim = std::expected<std::optional<QString>, QString>;
FolderClaim profileNamedIn(const QString& folder);
// The claim that stands on the folder: its profile file's, else `profile`'s, which is then written
// there (when two devices claim it at once, the first file made stays). None when no file is there
// and none could be made: then the folder is taken to be nobody's yet.
FolderClaim claimProfileFolder(const QString& folder, const QString& profile);
// Why `profile` passes over a profile folder with that claim: it belongs to a profile of another
// name, or its profile file cannot be read and so counts as another's until it can; none when the
// folder is the profile's or nobody's.
std::optional<QString> passedOverText(const FolderClaim& claim, const QString& profileFolder,
                                      const QString& profile);
// Why a profile folder that belongs to `owner` is passed over by `profile`.
QString foreignFolderText(const QString& profileFolder, const QString& owner, const QString& profile);

// ---- the other devices' files (collecting)

struct CollectedEntry {
    QString key;      // share, "/", path inside the share
    QStringList tags; // cleaned; empty means the video's tags were taken off
    // From a file without stamps: the time of the file and the device it names, which the list is
    // kept with once taken in.
    ListStamp stamp;
    // From a stamps file: taken only when newer than the list held here. Otherwise the list
    // replaces this device's, but:
    bool stamped = false;
    // From a share this profile was never merged from, or from a file that appeared there with
    // an older time than what was merged already: it may only fill in videos that have no tags
    // here, never replace tags.
    bool fillOnly = false;
    // Of a stamped entry: its stamps file as notes name it ("Media: .Brindlecast/anna/stamps-den.json
    // (device den)"), and whether the stamp is of an edit that file's own device made, not one it
    // carries on from another.
    QString from;
    bool ownEdit = false;
    bool operator==(const CollectedEntry&) const = default;
};

struct CollectRead {
    QList<CollectedEntry> entries; // in reading order: a later entry for a video wins
    // The marks of every share whose profile folder could be listed.
    ShareMarks::MergeMarks marks;
    QStringList notes; // files skipped and members refused, one line each
    double newest = 0; // newest modification time of the files taken in
};

// Reads the tags files of the profile folder (".Brindlecast/<slug>") on each share, in the given
// order (each through its stamps file when that is there and not older than the tags file), skipping the
// files named in `ownFiles` (this device's, under its name now and its former names) and the files whose time
// and size are as `marks` recorded them. A file larger than the cap or that does not decode is skipped whole
// with a note, as is a file that names more than `maxEntries` videos; a member that is not a safe path
// inside the share is left out with a note. With `profile`, a share whose profile folder belongs to a
// profile of another name is not read, with a note naming both, nor one whose profile file cannot be
// read, with a note saying why. Only regular files are opened: a
// symbolic link, FIFO, socket or device is passed over with a note, once until it changes. An entry
// stamped past the year 3000 is left out with a note.
CollectRead collectChangedShareTags(const QStringList& shares, const QString& profileFolder,
                                    const QSet<QString>& ownFiles, const ShareMarks::MergeMarks& marks,
                                    const ShareVolumes& volumes, const QString& profile = {},
                                    qsizetype maxEntries = share::maxEntriesPerFile);

// What a collect may not take of the stamped entries it read, and what it tells of them. A stamp
// past latestLeadingStampAt is taken only as the follow-up of another (at most followUpSeconds
// after the stamp `heldAt` gives for the video, or after another stamp of it taken with it); the
// others are refused, told once per file. A stamp that a file's own device made more than
// farAheadSeconds ahead of `clock` (this device's, seconds since 1970) is told once per file,
// unless it follows by at most that long the stamp held here or one read with it: the edits that
// other devices make after a far-ahead one are stamped just after it, and their devices are not
// the ones to name. Pure.
struct StampReview {
    QSet<qsizetype> refused; // indexes into the entries
    QStringList notes;
};
StampReview reviewStamps(const QList<CollectedEntry>& entries,
                         const std::function<std::optional<double>(const QString& key)>& heldAt,
                         double clock);

// This device's stamps file beside its tags file (`relativePath` under the volume's root), by video
// key: empty when there is none or it does not decode; none when the profile folder is not there.
std::optional<StampedStore> readOwnStamps(const ShareVolume& volume, const QString& relativePath);

// Every device's tags of a profile folder on every volume, merged: within a volume the file whose
// name sorts last wins; lists as read (empty ones included). Unsafe members and unreadable files
// are left out, with a note; with `profile`, so is a folder that belongs to a profile of another
// name or whose profile file cannot be read.
struct SharedTags {
    TagStore tags;
    QStringList notes;
};
SharedTags readTagsOnShares(const QString& profileFolder, const ShareVolumes& volumes,
                            const QString& profile = {});

// ---- people, folders

// The profiles published on the given shares (the folders of ".Brindlecast" that hold a tags
// file), by name.
QList<SharePerson> scanSharePeople(const QStringList& shares, const ShareVolumes& volumes);

// Makes the folder (relative to each share root) on every given share; answers the shares where
// it exists afterwards.
QStringList createFoldersOnShares(const QString& folder, const ShareVolumes& volumes);

// Moves the folder `from` to `to` on every volume where `from` is a folder and `to` does not
// exist; answers those volumes. With `newName`, a profile file in a moved folder names it after.
QStringList moveFolderOnShares(const QString& from, const QString& to, const ShareVolumes& volumes,
                               const QString& newName = {});

struct FolderRemoval {
    QStringList removed;
    QList<std::pair<QString, QString>> refusals; // (volume, why)
    bool operator==(const FolderRemoval&) const = default;
};
// Deletes the folder outright on every volume that has it.
FolderRemoval removeFolderOnShares(const QString& folder, const ShareVolumes& volumes);

// What killed publishes of this device left on the shares: in every profile folder of every
// volume, removeOwnLeftovers of the named files (this device's tags and stamps files) for processes
// that have ended.
void clearOwnLeftoversOnShares(const QStringList& ownNames, const ShareVolumes& volumes);

// Renames this device's tags file from `from` to `to` (file names), with its stamps file, in every
// profile folder of every volume where `to` is not taken; answers "<volume>/<profile slug>" of each
// file moved.
QStringList renameDeviceFiles(const QString& from, const QString& to, const ShareVolumes& volumes);

} // namespace brc
