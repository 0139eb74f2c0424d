#pragma once
// The one model of everything the user keeps about videos, and of every setting.
//
// Library lives on the GUI thread for the whole run. It owns state.json (settings, folders,
// resume positions, the hidden set), the open profile's tags, headings and readings in its
// bundle folder, and the undo snapshot of the last bulk change. Its own files are small or
// local and are written synchronously, except tags.json, which grows with the library: the GUI
// thread hands a snapshot of the store to one writer thread (TagStoreWriter), which starts at
// once and folds the edits made meanwhile into its next write; waitForSaves and the destructor
// wait for it. A failed save leaves the model in memory authoritative
// and the next save writes it again; it is reported as a trouble (see takeTroubles), as is a
// file that could not be read in full, which is kept aside before anything replaces it.
//
// Tags are keyed by video key (see VolumeMap.h); resume positions and folder lists by full path.
// Tags are compared ignoring case; a tag's identity for counts and headings is its lower-cased
// text.

#include "FileOutcome.h"
#include "HiddenLock.h"
#include "MetadataFacts.h"
#include "MetadataSplit.h"
#include "PersistedState.h"
#include "PrintEntry.h"
#include "ProfileFiles.h"
#include "ReadingsText.h"
#include "SharePublisher.h"
#include "StorageTrouble.h"
#include "TagCounts.h"
#include "TagKinds.h"
#include "TagProvenance.h"
#include "TagStore.h"
#include "TagStoreWriter.h"
#include "TagTable.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brc {

// The snapshot taken before a bulk change of tags or readings.
struct UndoSnapshot {
    QString label;
    TagTable tags;
    QHash<QString, QStringList> facts;
    // The videos the change touched, known once it is done; undo puts back only these, so that
    // edits made since on other videos stay. None while the change runs.
    std::optional<QSet<QString>> videos;
    QString id; // ties the snapshot files together
};

// A tag and its number of videos.
using TagCount = std::pair<QString, int>;

// Count descending, ties by the text in ascending code-point order (case-sensitive).
void sortByCountThenName(QList<TagCount>& pairs);

// Returns the list with the element at `source` moved to `target` (counted after the removal,
// clamped); an out-of-range source leaves the list unchanged.
QStringList moveItem(QStringList list, int source, int target);

// With onlyHidden false the paths whose video key is not hidden, with true only the hidden
// ones; order kept.
QStringList filterHiddenPaths(const QStringList& paths, const QSet<QString>& hidden, bool onlyHidden);

// How many hidden video keys are the folder's own key or lie below it.
int countHiddenUnder(const QString& folder, const QSet<QString>& hidden);

// This computer's identity (the machine id), or the empty text when it cannot be read.
QString hostIdentifier();

// A new device id: 8 lower-case hexadecimal digits.
QString newDeviceId();

class Library final : public QObject {
    Q_OBJECT
    // Settings whose every change is written to state.json at once.
    Q_PROPERTY(brc::PlayOrder order READ order WRITE setOrder NOTIFY orderChanged)
    Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY speedChanged)
    Q_PROPERTY(int skipSeconds READ skipSeconds WRITE setSkipSeconds NOTIFY skipSecondsChanged)
    Q_PROPERTY(bool resumeEnabled READ resumeEnabled WRITE setResumeEnabled NOTIFY resumeEnabledChanged)
    Q_PROPERTY(int recentLimit READ recentLimit WRITE setRecentLimit NOTIFY recentLimitChanged)
    Q_PROPERTY(bool askProfileAtStartup READ askProfileAtStartup WRITE setAskProfileAtStartup NOTIFY
                   askProfileAtStartupChanged)
    Q_PROPERTY(bool showThumbnails READ showThumbnails WRITE setShowThumbnails NOTIFY showThumbnailsChanged)
    Q_PROPERTY(brc::PlaylistStyle playlistStyle READ playlistStyle WRITE setPlaylistStyle NOTIFY
                   playlistStyleChanged)
    Q_PROPERTY(
        brc::PlaylistSort playlistSort READ playlistSort WRITE setPlaylistSort NOTIFY playlistSortChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending WRITE setSortDescending NOTIFY sortDescendingChanged)
    Q_PROPERTY(bool watchDupes READ watchDupes WRITE setWatchDupes NOTIFY watchDupesChanged)
    Q_PROPERTY(bool facesEnabled READ facesEnabled WRITE setFacesEnabled NOTIFY facesEnabledChanged)
    Q_PROPERTY(bool classifyWhilePlaying READ classifyWhilePlaying WRITE setClassifyWhilePlaying NOTIFY
                   classifyWhilePlayingChanged)
    Q_PROPERTY(bool verifyDupes READ verifyDupes WRITE setVerifyDupes NOTIFY verifyDupesChanged)
    // Fields that reach state.json with the next save.
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(double playlistWidth READ playlistWidth WRITE setPlaylistWidth NOTIFY playlistWidthChanged)
    Q_PROPERTY(QStringList recent READ recent WRITE setRecent NOTIFY recentChanged)
    Q_PROPERTY(QStringList pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY deviceChanged)
    // The open profile.
    Q_PROPERTY(QString person READ person WRITE setPerson NOTIFY personChanged)
    Q_PROPERTY(QStringList profiles READ profiles WRITE setProfiles NOTIFY profilesChanged)
    Q_PROPERTY(bool profileOpen READ profileOpen NOTIFY profileOpenChanged)
    Q_PROPERTY(double lastPublishedAt READ lastPublishedAt NOTIFY publishingChanged)
    Q_PROPERTY(bool publishedClean READ publishedClean NOTIFY publishingChanged)
    Q_PROPERTY(bool isPublishing READ isPublishing NOTIFY publishingChanged)
    Q_PROPERTY(QVariantMap tagCounts READ tagCountsMap NOTIFY tagsChanged)
    Q_PROPERTY(QStringList popular READ popular NOTIFY tagsChanged)
    Q_PROPERTY(QStringList sortedTags READ sortedTags NOTIFY tagsChanged)
    Q_PROPERTY(QVariantMap groups READ groupsMap NOTIFY groupsChanged)
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY undoableChanged)
    Q_PROPERTY(int indexRevision READ indexRevision NOTIFY indexRevisionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(brc::HiddenLock* lock READ lock CONSTANT)

public:
    static constexpr auto tagsFileName = "tags.json";
    static constexpr auto headingsFileName = "headings.json";
    static constexpr auto legacyHeadingsFileName = "tag-groups.json";
    static constexpr auto undoTagsFileName = "tags.previous.json";
    static constexpr auto undoReadingsFileName = "metadata.previous.json";
    // Beside the two snapshot files: the change's label and the videos it touched.
    static constexpr auto undoRecordFileName = "undo.previous.json";
    static constexpr auto favoritesFileName = "favorites.json";
    // In a profile bundle: the metadata separation is done for that profile.
    static constexpr auto separationMarkerName = ".metadata-separated.json";
    static constexpr int progressCap = 500;

    // Loads the library kept in `supportFolder`: state.json, the bundle migration, and the open
    // profile's tags, headings and readings.
    // How the open profile's tags and readings come in at start-up: read before the constructor
    // returns, or on a worker while the window comes up. Until they are in, `loading` is true,
    // the views see an empty library, and anything that reads the whole store or changes it
    // waits for the read to finish first, so nothing done meanwhile is lost.
    enum class Loading { now, inBackground };
    explicit Library(QString supportFolder, QObject* parent = nullptr, Loading loading = Loading::now);
    ~Library() override;

    const QString& support() const { return m_support; }
    QString statePath() const;
    // The open profile's bundle folder.
    QString bundle() const;

    // ---- trouble with the library's own files
    // What went wrong with the library's files since the last call, oldest first: files that
    // could not be read in full (each kept aside first), saves that failed. A trouble is reported
    // once, and again only after the file was written well in between.
    QList<StorageTrouble> takeTroubles();
    // Trouble with a file another part of the program keeps (the analysis records, the video
    // lengths): told as the library's own are, once and in the same notices.
    void reportTrouble(StorageTrouble trouble) { report(std::move(trouble)); }
    // A save of such a file ended with `failure` (none: it succeeded): a failure is told as the
    // library's own are, once until the file is saved well again. Returns whether it was saved.
    bool reportSaveOutcome(const QString& path, const std::optional<QString>& failure)
    {
        return noteSaveOutcome(path, failure);
    }

    // ---- state.json
    // Reads state.json field by field: a value of the wrong form takes its default and every
    // other value is kept. A damaged file is kept aside at once. What a damaged file no longer
    // tells (the whole file, the hidden set, the one-time flags) is taken from the newest
    // kept-aside copy that still tells it; a flag nothing tells counts as done.
    void loadState();
    // Writes state.json; does nothing while saves are suspended (during loading).
    void saveState();

    // ---- settings
    PlayOrder order() const { return m_order; }
    void setOrder(PlayOrder value);
    double speed() const { return m_speed; }
    void setSpeed(double value);
    int skipSeconds() const { return m_skipSeconds; }
    void setSkipSeconds(int value);
    bool resumeEnabled() const { return m_resumeEnabled; }
    void setResumeEnabled(bool value);
    int recentLimit() const { return m_recentLimit; }
    void setRecentLimit(int value);
    bool askProfileAtStartup() const { return m_askProfileAtStartup; }
    void setAskProfileAtStartup(bool value);
    bool showThumbnails() const { return m_showThumbnails; }
    void setShowThumbnails(bool value);
    PlaylistStyle playlistStyle() const { return m_playlistStyle; }
    void setPlaylistStyle(PlaylistStyle value);
    PlaylistSort playlistSort() const { return m_playlistSort; }
    void setPlaylistSort(PlaylistSort value);
    bool sortDescending() const { return m_sortDescending; }
    void setSortDescending(bool value);
    bool watchDupes() const { return m_watchDupes; }
    void setWatchDupes(bool value);
    bool facesEnabled() const { return m_facesEnabled; }
    void setFacesEnabled(bool value);
    bool classifyWhilePlaying() const { return m_classifyWhilePlaying; }
    void setClassifyWhilePlaying(bool value);
    bool verifyDupes() const { return m_verifyDupes; }
    void setVerifyDupes(bool value);

    int volume() const { return m_volume; }
    void setVolume(int value);
    double playlistWidth() const { return m_playlistWidth; }
    void setPlaylistWidth(double value);
    std::optional<double> librarySidebarWidth() const { return m_librarySidebarWidth; }
    void setLibrarySidebarWidth(std::optional<double> value);
    double lastMerge() const { return m_lastMerge; }
    void setLastMerge(double value) { m_lastMerge = value; }
    const QString& device() const { return m_device; }
    void setDevice(const QString& value);
    const QString& deviceHost() const { return m_deviceHost; }

    // ---- folders, positions, session
    const QStringList& recent() const { return m_recent; }
    void setRecent(const QStringList& value);
    const QStringList& pinned() const { return m_pinned; }
    void setPinned(const QStringList& value);
    const PathLists& pinnedByProfile() const { return m_pinnedByProfile; }
    const PathLists& recentByProfile() const { return m_recentByProfile; }
    void setPinnedByProfile(const PathLists& value) { m_pinnedByProfile = value; }
    void setRecentByProfile(const PathLists& value) { m_recentByProfile = value; }
    const QHash<QString, double>& progress() const { return m_progress; }
    void setProgress(const QHash<QString, double>& value);
    const QHash<QString, double>& progressSeen() const { return m_progressSeen; }
    void setProgressSeen(const QHash<QString, double>& value) { m_progressSeen = value; }
    const std::optional<Session>& session() const { return m_session; }
    void setSession(const std::optional<Session>& value);

    // Records the resume position of a video, or forgets it when it lies in the first or last
    // 30 seconds or resuming is off. Does not write state.json.
    void saveProgress(const QString& path, double position, double duration);
    // Puts a folder at the top of the recent list (at most 8; pinned folders are left out) and
    // writes state.json.
    void noteRecentFolder(const QString& folder);
    // Pins a folder (newest first) and takes it out of the recent list; writes state.json.
    void pinFolder(const QString& folder);

    // ---- file details and playlist order (dates and sizes are read off the GUI thread)
    const QHash<QString, double>& addedDates() const { return m_addedDates; }
    const QHash<QString, qint64>& fileSizes() const { return m_fileSizes; }
    // Stores one file's date and size together, as a read of its attributes does.
    void setFileDetails(const QString& path, double date, qint64 size);
    // The date and size texts of one video, handed to `done` on the GUI thread.
    void loadFileInfo(const QString& path,
                      std::function<void(const QString& date, const QString& size)> done);
    // Reads the missing dates and sizes of the paths (at most 8 at a time) and then calls `done`
    // on the GUI thread; at once when nothing is missing.
    void loadFileStats(const QStringList& paths, std::function<void()> done);
    // (path, date) of every known date above 0 whose video is not hidden.
    QList<std::pair<QString, double>> listAddedDates() const;
    // The paths in the order of playlistSort and sortDescending; reads only the caches.
    QStringList sortPlaylist(const QStringList& paths) const;

    // ---- profiles and publishing
    const QString& person() const { return m_person; }
    // Also runs the profile-change step (applyPersonChange).
    void setPerson(const QString& value);
    void applyPersonChange();
    const QStringList& profiles() const { return m_profiles; }
    void setProfiles(const QStringList& value);
    const QStringList& recentProfiles() const { return m_recentProfiles; }
    void setRecentProfiles(const QStringList& value) { m_recentProfiles = value; }
    const QSet<QString>& hiddenProfiles() const { return m_hiddenProfiles; }
    void setHiddenProfiles(const QSet<QString>& value) { m_hiddenProfiles = value; }
    bool profileOpen() const { return m_profileOpen; }
    void setProfileOpen(bool value);
    double lastPublishedAt() const { return m_lastPublishedAt; }
    bool publishedClean() const { return m_publishedClean; }
    bool isPublishing() const { return m_isPublishing; }
    // The open profile's status line against the clock `now` (seconds since 1970); empty when no
    // profile is open. It tells of unpublished changes only while the shares miss something of
    // the profile (see showsUnpublished).
    Q_INVOKABLE QString profileStatus(double now) const;
    // Whether the open profile has changes that are not on the shares: not published cleanly,
    // and either published before or holding tags of videos on a volume. A profile never
    // published whose tags all lie on this computer has nothing that belongs on a share.
    bool showsUnpublished() const;
    void setPublishing(bool isPublishing, bool publishedClean, double lastPublishedAt);
    bool tagsDirty() const { return m_tagsDirty; }
    void setTagsDirty(bool value) { m_tagsDirty = value; }
    const QUuid& profileContext() const { return m_profileContext; }
    // When the application last caught up with the shares (seconds since 1970).
    double lastCatchUp() const { return m_lastCatchUp; }
    void setLastCatchUp(double value) { m_lastCatchUp = value; }

    // The writer of the share tag files; the profiles subsystem installs it. Without one nothing
    // is published and changed tags stay unpublished.
    void setSharePublisher(std::shared_ptr<SharePublisher> publisher) { m_publisher = std::move(publisher); }
    // Hands this device's tags to the writer on a worker thread, after any publish already
    // running, and calls `done` with its result on the GUI thread. When it wrote at least one
    // share: lastPublishedAt = now and publishedClean = (same profile still open, tags unchanged,
    // no notes), in the library (while the same profile is open) and in the published profile's
    // manifest. With no profile open `done` gets two empty lists at once.
    void publishShareTags(std::function<void(const PublishResult&)> done);
    // (Re)starts the quiet period (8 s) after which changed tags are published.
    void scheduleAutoPublish();
    // Publishes when there are unpublished changes and a profile is open; the changes count as
    // published only when the result comes back for the same profile, wrote at least one share,
    // has no notes and left publishedClean true. Returns at once.
    void publishIfDirty();
    bool autoPublishPending() const { return m_autoPublish.isActive(); }
    // The quiet period in milliseconds; tests shorten it.
    int autoPublishInterval() const { return m_autoPublish.interval(); }
    void setAutoPublishInterval(int msecs) { m_autoPublish.setInterval(msecs); }
    struct ProfileTagFile {
        QString slug;
        QString path;
        bool operator==(const ProfileTagFile&) const = default;
    };
    // The tags.json of every profile bundle except the open profile's, in bundle order; the
    // files may not exist.
    QList<ProfileTagFile> otherProfileTagFiles() const;
    // Stops the pending automatic publish (a profile that closes publishes nothing more).
    void cancelAutoPublish() { m_autoPublish.stop(); }
    // Forgets the undo snapshot, in memory and its two files (another profile takes over).
    void dropUndo();
    // Writes the open profile's tags.json and readings.json as they are in memory, without
    // marking anything for publishing (a profile that another one replaces).
    void writeProfileFiles();

    // ---- other saved state
    const QHash<QString, QString>& discardFolders() const { return m_discardFolders; }
    void setDiscardFolders(const QHash<QString, QString>& value) { m_discardFolders = value; }
    const QSet<QString>& sparedDupes() const { return m_sparedDupes; }
    void setSparedDupes(const QSet<QString>& value) { m_sparedDupes = value; }
    const QSet<QString>& hidden() const { return m_hidden; }
    void setHidden(const QSet<QString>& value);

    // ---- hidden videos
    // The password lock of the hidden list, made on the support folder with the library.
    HiddenLock* lock() const { return m_lock; }
    // Puts the videos' keys on the hidden set; returns how many were not hidden before. When
    // above 0 the tags are recounted and state.json is written; otherwise nothing changes.
    int hideVideos(const QStringList& paths);
    // Takes the videos' keys off the hidden set; returns how many were hidden. Saves as above.
    int unhideVideos(const QStringList& paths);
    // The video to offer for resuming the session: none when there is no session, it has no
    // path, it played the hidden list, or its video is hidden now.
    std::optional<QString> getResumePath(const std::optional<Session>& session) const;
    const QList<DupeScan>& scans() const { return m_scans; }
    void setScans(const QList<DupeScan>& value) { m_scans = value; }
    const std::optional<QString>& scanId() const { return m_scanId; }
    void setScanId(const std::optional<QString>& value) { m_scanId = value; }
    const QHash<QString, int>& legacyRatings() const { return m_legacyRatings; }
    void setLegacyRatings(const QHash<QString, int>& value) { m_legacyRatings = value; }
    bool favoritesMigrated() const { return m_favoritesMigrated; }
    void setFavoritesMigrated(bool value) { m_favoritesMigrated = value; }
    bool metadataSeparated() const { return m_metadataSeparated; }
    void setMetadataSeparated(bool value) { m_metadataSeparated = value; }
    // The fingerprint index; waits for the start-up read of fingerprints.json when it is still
    // running.
    const QHash<QString, PrintEntry>& prints() const;
    bool savesSuspended() const { return m_suspendSaves; }

    // ---- fingerprint index and duplicate scans
    // fingerprints.json in the support folder: read on a worker when the library is made, so the
    // duplicate sets found before a relaunch are there again; written after every scan. Whatever
    // reads, replaces or saves the index before the read has come in waits for it, so a save never
    // writes over entries still being read.
    static constexpr auto printsFileName = "fingerprints.json";
    // The most entries fingerprints.json holds; the least recently seen go first.
    static constexpr int printsCap = 40000;
    // Replaces the index (the duplicate finder, at the end of a scan); drops no cache and saves
    // nothing, the caller does both.
    void setPrints(QHash<QString, PrintEntry> value);
    // Marks the index changed and writes it 4 seconds after the last such call.
    void schedulePrintsSave();
    bool printsSavePending() const;
    // Writes the index now when it changed (cutting it to printsCap entries, in memory too), and
    // cancels the pending write either way. A failed write is not reported.
    void savePrints();
    // Drops the duplicate caches; call after every change of prints or sparedDupes.
    void invalidateDupeCaches();
    // Grows with every invalidation; views compare it to know when to rederive.
    int indexRevision() const { return m_indexRevision; }
    // The duplicate groups of the index (all copies, verified or not).
    const QList<QStringList>& dupeGroups() const;
    // How many duplicate groups there are; spared videos still count.
    int countDupeGroups() const;
    // For every copy, the other copies of its group, spared videos left out.
    const QHash<QString, QStringList>& dupeIndex() const;
    // The video keys of the other copies of the video at `path`; empty when it has none.
    QStringList listDuplicatesOf(const QString& path) const;
    // Creates a scan of the folders (named after them unless a name is given), selects it, writes
    // state.json and returns it.
    DupeScan addScan(const QStringList& folders, const std::optional<QString>& name = std::nullopt);
    // Deletes a scan, selecting the built-in scan when it was selected; the built-in scan stays.
    void removeScan(const QString& id);
    // Replaces the stored scan with the same id; does nothing when there is none.
    void updateScan(const DupeScan& scan);
    // The selected scan; none when scanId names no scan.
    std::optional<DupeScan> currentScan() const;

    // ---- file operations
    // Each works through its files one by one on the GUI thread, records undo first, carries or
    // drops what the library knows about each file, and reports every file in the outcome.
    // Destination names never replace a file: a taken name gets " (2)", " (3)" ….

    // Asks the user for a folder on `volumeRoot` to receive deleted videos, because its Trash
    // refused one for `reason`; none when the user cancels. The app shell installs it; without
    // one, such a delete fails with the Trash's reason.
    using TrashFallbackQuestion =
        std::function<std::optional<QString>(const QString& volumeRoot, const QString& reason)>;
    void setAskForTrashFallbackFolder(TrashFallbackQuestion ask)
    {
        m_askForTrashFallbackFolder = std::move(ask);
    }
    // Moves the files into the folder; done holds their new paths.
    FileOutcome moveVideos(const QStringList& paths, const QString& folder);
    // Gives the file a new name in its folder (a bare name keeps the old extension).
    FileOutcome renameVideo(const QString& path, const QString& newName);
    // Moves the files to the Trash and forgets their tags, readings and positions. A volume
    // without a Trash sends them to the folder remembered for it in discardFolders, asking for
    // one while none is remembered.
    FileOutcome trashVideos(const QStringList& paths);
    // Makes a folder named after the tag (see gatherFolderName) in `parent` and moves every
    // visible video carrying the tag into it.
    FileOutcome gatherTag(const QString& tag, const QString& parent);
    // Carries tags, readings, resume position and recent-list entries of a moved file.
    void carryVideoState(const QString& oldPath, const QString& newPath);

    // ---- tags of the open profile
    const TagTable& tags() const
    {
        const_cast<Library*>(this)->ensureLoaded();
        return m_tags;
    }
    // The store as the views show it: empty while the start-up read runs (tagsChanged follows).
    // For what is only shown; whatever acts on the tags reads tags().
    const TagTable& shownTags() const { return m_tags; }
    // The keys of `tags` on a network volume (see volumeKeysOf), kept as the tags change: what
    // sharing follows without a pass over every video.
    const QSet<QString>& volumeKeys() const
    {
        const_cast<Library*>(this)->ensureLoaded();
        return m_volumeKeys;
    }
    bool loading() const { return m_loading; }
    // Takes in the start-up read of the open profile now, waiting for it if it is not done.
    void ensureLoaded();
    // Replaces the whole store (profile operations, merges from the shares).
    void replaceTags(TagTable value);
    const TagProvenance& provenance() const { return m_provenance; }
    const QHash<QString, int>& tagCounts() const { return m_tagCounts; }
    const QHash<QString, QString>& tagDisplay() const { return m_tagDisplay; }
    const QStringList& popular() const { return m_popular; }
    const QStringList& sortedTags() const { return m_sortedTags; }
    QVariantMap tagCountsMap() const;

    QStringList getTags(const QString& path) const;
    bool hasTag(const QString& path, const QString& tag) const;
    bool isVisibleWithTag(const QString& key, const QStringList& list, const QString& tag) const;
    // Every visible video holding the tag, as full paths in natural order.
    QStringList listVideosWithTag(const QString& tag) const;
    // Videos holding the name as a tag or as a reading, as full paths in natural order.
    QStringList findVideos(const QString& name) const;
    int countVideos(const QString& name) const;
    // sortedTags without the star labels.
    QStringList plainTags() const;
    // plainTags without tags that came from file metadata.
    QStringList userTags() const;

    // Stores the list as given (no cleaning); an empty list removes the video. Does not save.
    void setTags(const QStringList& list, const QString& path);
    // Adds the tag to each video lacking it; returns the number of videos changed and saves when
    // above 0. Every single tag a person adds comes in here: a tag longer than maxTagLength is
    // refused, and so is a video that already holds maxTagsPerVideo tags, each told once in
    // tagRefused.
    int addTag(const QString& tag, const QStringList& paths);
    // addTag that also says how many of the videos were refused (the tag too long, or the video
    // full), so that a caller's summary can count them apart from the videos that already had it.
    struct TagAdding {
        int added = 0;
        int refused = 0;
    };
    TagAdding addTagCounting(const QString& tag, const QStringList& paths);
    int removeTag(const QString& tag, const QStringList& paths);
    // Carries a video's tags and readings to its new path.
    bool moveVideoData(const QString& oldPath, const QString& newPath);
    // Gives the video at `toPath` the tags of `fromPath` it lacks, as many as maxTagsPerVideo
    // leaves room for, and clears `fromPath`'s list. The video keeps every tag it had; the ones
    // that found no room are told in tagRefused. Does not save.
    void carryTags(const QString& fromPath, const QString& toPath);
    // Drops a deleted video's tags and readings.
    bool forgetVideo(const QString& path);
    void renameTag(const QString& oldTag, const QString& newTag);
    void deleteTag(const QString& tag);
    // Deletes the tags in one change, with one undo snapshot that brings them all back.
    void deleteTags(const QStringList& tags);
    int mergeTags(const QStringList& sources, const QString& target);

    // Hands tags.json to the writer thread, marks the profile unpublished and schedules
    // publishing. The file is written soon after; a failure is reported as any save's is.
    void saveTags();
    // saveTags for the tags of a profile just opened, as its own files gave them: nothing the
    // shares hold changed, so the published state stays as the profile's manifest tells it.
    void saveOpenedTags();
    // Blocks until tags.json holds every save handed over, and takes in how they ended (a failure
    // becomes a trouble at once). Anything that reads or moves the bundle's files calls it first.
    void waitForSaves();
    // Whether the last save of the open profile's tags.json that ended failed (after waitForSaves:
    // the last one handed over); the file then lacks what the store holds until a save succeeds.
    bool tagsSaveFailed() const;
    // Whether a save of tags.json handed over has not ended yet (or its outcome is not taken in).
    bool tagsSaving() const;
    // Calls `done` on the GUI thread once every save of tags.json handed over until now has
    // ended and its outcome is taken in (a failure told, tagsSaveFailed up to date); at once when
    // none is on the way. The GUI thread does not wait meanwhile. `done` is dropped with the
    // library.
    void whenTagsSaved(std::function<void()> done);
    // Counts and orders the tags of the videos that are not hidden (the readings count apart, in
    // recountReadings: a tag edit leaves them as they are).
    void recountTags();
    // Loads the profile named `name` at start-up.
    void loadInitialProfile(const QString& name);
    // Reads the profile's files on a worker and takes them in when done.
    void startLoadingProfile(const QString& name);

    // ---- ratings and headings
    int getRating(const QString& path) const;
    void setRating(int rating, const QStringList& paths);
    const QHash<QString, QString>& groups() const { return m_groups; }
    void setGroups(const QHash<QString, QString>& value);
    QVariantMap groupsMap() const;
    void loadHeadings(const std::optional<QString>& name = std::nullopt);
    void saveHeadings(const std::optional<QString>& name = std::nullopt);
    void setHeading(const std::optional<QString>& heading, const QStringList& tags);
    QStringList headingNames() const;
    struct HeadingSection {
        std::optional<QString> heading;
        QStringList tags;
        bool operator==(const HeadingSection&) const = default;
    };
    QList<HeadingSection> tagsByHeading() const;

    // ---- readings
    const MetadataFacts& facts() const
    {
        const_cast<Library*>(this)->ensureLoaded();
        return m_facts;
    }
    void setFacts(MetadataFacts value);
    // setFacts with the readings' text made beforehand, which the next saveReadings writes while
    // the readings are still these.
    void setFacts(RenderedReadings value);
    // The file the open profile's readings are saved in, for RenderedReadings to stage them beside.
    QString readingsFile() const;
    const QHash<QString, int>& factCounts() const { return m_factCounts; }
    const QStringList& sortedFacts() const { return m_sortedFacts; }
    void saveReadings();
    void recountReadings();
    bool moveReadings(const QString& oldPath, const QString& newPath);
    bool forgetReadings(const QString& path);
    // The reading names grouped into "Date", "Camera & Quality" and "Place".
    QList<ReadingSection> readingSections() const;
    // The result of the one-time metadata separation (metadata-separation.json).
    const std::optional<MetadataSplit::Summary>& separationReport() const { return m_separationReport; }
    // Moves metadata-like tags of every profile into readings, once per support folder.
    void separateMetadata();
    // Copies the file beside itself as "<path>.bak.yyyyMMddHHmm" ("-2", "-3" … when taken);
    // returns the copy's path, none when there was nothing to copy or the copy failed.
    static std::optional<QString> backUpFile(const QString& path);

    // ---- one-time migrations
    // Tags the videos of the legacy favorites.json "Favorite"; done once a profile was open to
    // receive them.
    void migrateFavorites();
    // Turns the legacy per-video ratings of state.json into rating tags.
    void migrateLegacyRatings();

    // ---- undo
    const std::optional<UndoSnapshot>& undoable() const { return m_undoable; }
    // The label of the change undo would revert, also after a relaunch; empty when there is none.
    QString undoLabel() const;
    // Records the snapshot of tags and readings before a bulk change.
    void recordUndo(const QString& label);
    // Ends the bulk change begun by recordUndo: notes the videos it touched (and writes them
    // beside the snapshot), so that undo puts back only those. Every bulk change calls it when it
    // is done; undo calls it for a change that did not.
    void finishUndoRecord();
    // saveReadings, then finishUndoRecord, with the record's file made and flushed to the disk
    // while the readings' file is; the record still lands only after the readings have.
    void saveReadingsAndFinishUndoRecord();
    // Puts the videos the last bulk change touched back as they were, in memory or, after a
    // relaunch, from tags.previous.json and metadata.previous.json; false when there is nothing
    // to undo. Snapshot files of an older version, without the record of touched videos, put the
    // whole store back.
    bool undoLastChange();
    // The tags in use (sortedTags) whose every video file is gone, handed to `done` on the GUI
    // thread; the files are checked on worker threads. Videos on a volume that is not mounted
    // are not known to be gone and keep their tags live.
    void findOrphanedTags(std::function<void(const QStringList& tags)> done);
    // Removes the tag entries of every video whose file is gone (videos on volumes that are not
    // mounted are left alone), recording undo just before and saving, and hands the number of
    // entries removed to `done` on the GUI thread. Finding nothing gone records no undo, so the
    // undo of an earlier change stays.
    void clearOrphanedTags(std::function<void(int removed)> done);

    // Holds back the saves of tags and readings, and the signals that they changed, while a bulk
    // change runs, and makes them once when the outermost batch ends: moving a hundred files
    // writes tags.json once, not a hundred times.
    class SaveBatch {
    public:
        explicit SaveBatch(Library& library);
        ~SaveBatch();
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        Library& m_library;
    };

signals:
    void orderChanged();
    void speedChanged();
    void skipSecondsChanged();
    void resumeEnabledChanged();
    void recentLimitChanged();
    void askProfileAtStartupChanged();
    void showThumbnailsChanged();
    void playlistStyleChanged();
    void playlistSortChanged();
    void sortDescendingChanged();
    void watchDupesChanged();
    void facesEnabledChanged();
    void classifyWhilePlayingChanged();
    void verifyDupesChanged();
    void volumeChanged();
    void playlistWidthChanged();
    void librarySidebarWidthChanged();
    void recentChanged();
    void pinnedChanged();
    void progressChanged();
    void sessionChanged();
    void deviceChanged();
    void personChanged();
    void profilesChanged();
    void profileOpenChanged();
    void publishingChanged();
    void hiddenChanged();
    // The lock announced a change (password, unlocked or trouble).
    void lockChanged();
    void tagsChanged();
    // The counts of the tags were taken anew (tagCounts and the sorted lists); tagsChanged follows.
    void tagCountsChanged();
    void groupsChanged();
    void factsChanged();
    void undoableChanged();
    void printsChanged();
    void indexRevisionChanged();
    void loadingChanged();
    void scansChanged();
    void separationReportChanged();
    // A publish came back (on the GUI thread); `accepted` when it cleared tagsDirty.
    void publishFinished(bool accepted);
    // New trouble waits in takeTroubles().
    void troubleReported();
    // A tag was not added (see addTag); the title and detail of the notice that tells why.
    void tagRefused(const QString& title, const QString& detail);

private:
    QString bundleTagsPath() const;
    // Takes over the folder an earlier version made for the profile, when it is surely its own;
    // true when it did.
    bool adoptFormerBundle(const QString& name);
    // A file that was read with damage: kept aside at once (or, when that fails, before anything
    // replaces it) and reported, with `consequence` after the damage when given; the same damage
    // found again at a later start is not reported again.
    void noteDamaged(const QString& path, const Damage& damage, const QString& consequence = {});
    // Keeps a damaged file aside when it still needs it; false when it could not be kept.
    bool keepAsideBeforeReplacing(const QString& path);
    // Writes a file of the library with `write`: not over a damaged file that could not be kept
    // aside. A failure is reported (once); returns whether the file now holds the new content.
    bool saveFile(const QString& path, const std::function<std::optional<QString>()>& write);
    void report(StorageTrouble trouble);
    // Clears what saves killed in an earlier run left in the library's folders, putting back a
    // file whose overwrite in place was cut short.
    void recoverInterruptedSaves();
    QString printsPath() const;
    // Starts reading fingerprints.json on a worker; the index comes in with takePrintsRead.
    void startReadingPrints();
    // Takes the start-up read of fingerprints.json into the index, waiting for it when it is still
    // running: an entry of the wrong form is left out, a damaged file is kept aside and reported.
    // Views hear of the new index at once, or, when `tellNow` is false (a getter asked), from the
    // event loop. Nothing when it has been taken already.
    void takePrintsRead(bool tellNow);
    // The same for the const getters: the index is the file's from the start as far as any caller
    // can tell, so taking the read in is no change of the library's state.
    void takePrintsReadForGetter() const;
    // Drops a deleted file's tags, readings and resume position.
    void forgetDeletedFile(const QString& path);
    QString supportFile(const char* name) const;
    void deleteUndoFiles();
    // The label of a snapshot on disk whose files belong together; empty when there is none.
    QString readUndoLabel() const;
    // An undo record that does not read (cut short, not JSON) is kept aside and told: the change
    // it was for can no longer be undone.
    void checkUndoRecord();
    void startPublish(std::function<void(const PublishResult&)> done);
    void finishPublish(const PublishResult& result, const QUuid& context, quint64 generation,
                       const QString& profile, const QString& device,
                       std::function<void(const PublishResult&)> done);
    // Runs the one-time steps of start-up that follow the profile load.
    void runOneTimeMigrations();
    void finishStartUp();
    // Opens the profile (headings, folder lists); false when there is none to read files for.
    bool prepareProfile(const QString& name);
    void applyProfileFiles(const QString& name, ProfileFiles files);
    void setLoading(bool value);
    // Every edit of one video's tags goes through these, which keep m_spellingCounts up to date
    // (an empty list removes the video).
    void putTags(const QString& key, QStringList list);
    // The tags of `fromKey` join `toKey`'s list as far as the per-video limit allows and leave
    // `fromKey`; what found no room is told in tagRefused, naming `toPath`.
    void joinTags(const QString& fromKey, const QString& toKey, const QString& toPath);
    // Every change of m_tags calls one of these: the file no longer holds the store, and the next
    // save hands the writer the entries edited, or the whole store after a replace.
    void tagsEdited(const QString& key);
    void tagsReplaced();
    // Tells the status line (publishingChanged) when the store comes to hold, or stops holding,
    // tags of videos on a volume.
    void noteVolumeKeys();
    // saveTags without the marks: recounts and hands tags.json to the writer.
    void writeTags();
    // Takes in the writer's finished saves (on the GUI thread).
    void takeSaveOutcomes();
    // Calls the waiters of whenTagsSaved whose saves have all ended.
    void runSaveWaiters();
    // A save of `path` ended with `failure` (none: it succeeded): reports it, or clears an
    // earlier report so that a later failure is news again. Returns whether it succeeded.
    bool noteSaveOutcome(const QString& path, const std::optional<QString>& failure);
    // Notes the videos the bulk change begun by recordUndo touched; whether a record is to be
    // written beside the snapshot (not when the change was already finished or its snapshot is not
    // on disk).
    bool closeUndoRecord();
    void countSpellings(const QString& key, const QStringList& list, int change);
    // Takes in the tags as the views list them and tells the views.
    void takeTally(TagTally tally);
    void rebuildSpellingCounts();

    QString m_support;

    // The start-up read of the open profile's files while it runs.
    struct PendingLoad {
        QString name;
        std::promise<ProfileFiles> promise;
        std::future<ProfileFiles> files; // taken (moved) once, by ensureLoaded
    };
    std::shared_ptr<PendingLoad> m_pendingLoad;
    bool m_loading = false;
    TagTable m_tags;
    QSet<QString> m_volumeKeys;
    // Whether m_volumeKeys was empty when the status line was last told (noteVolumeKeys).
    bool m_statusSawVolumeKeys = false;
    // tags.json as last written or read whole while m_tags has not changed since: the undo
    // snapshot is then a copy of that file, not a second encoding of the store.
    std::optional<FileStamp> m_tagsFileStamp;
    // Counts the changes of m_tags: a save that ends tells which state of the store it wrote.
    quint64 m_tagsGeneration = 0;
    // What changed since the last save handed to the writer, which holds the store of
    // m_writerStorePath as it was then.
    QSet<QString> m_unsavedKeys;
    bool m_unsavedWhole = true;
    QString m_writerStorePath;
    QString m_failedTagsSave; // the tags.json whose last save failed; empty when none
    quint64 m_tagsHanded = 0; // the writer's ticket of the last save handed over
    quint64 m_tagsTaken = 0;  // every save up to this ticket has ended and been taken in
    std::vector<std::pair<quint64, std::function<void()>>> m_saveWaiters; // see whenTagsSaved
    // How many videos that are not hidden carry each spelling of a tag, kept up to date by every
    // edit so that a tag change recounts what it changed, not the whole library. Rebuilt from
    // m_tags after a whole-store replace or a change of the hidden set.
    QHash<QString, int> m_spellingCounts;
    bool m_spellingCountsValid = false;
    QHash<QString, QString> m_spellingIdentity; // tagIdentity of each spelling seen
    TagProvenance m_provenance;
    MetadataFacts m_facts;
    // The text of readings that setFacts was handed with it; dropped once saved.
    std::optional<RenderedReadings> m_renderedFacts;
    QHash<QString, int> m_tagCounts;
    QHash<QString, QString> m_tagDisplay;
    QStringList m_popular;
    QStringList m_sortedTags;
    QHash<QString, int> m_factCounts;
    QStringList m_sortedFacts;
    QStringList m_recent;
    QHash<QString, double> m_progress;
    QHash<QString, double> m_progressSeen;
    std::optional<Session> m_session;
    PlayOrder m_order = PlayOrder::all;
    double m_speed = 1.0;
    int m_skipSeconds = 15;
    bool m_resumeEnabled = true;
    int m_recentLimit = 8;
    QString m_person;
    QStringList m_profiles;
    QSet<QString> m_hiddenProfiles;
    QStringList m_recentProfiles;
    bool m_profileOpen = true;
    double m_lastPublishedAt = 0;
    bool m_publishedClean = true;
    bool m_isPublishing = false;
    std::optional<UndoSnapshot> m_undoable;
    bool m_undoFilesWritten = false; // the snapshot files of m_undoable are on disk
    // What the open SaveBatch holds back.
    int m_batchDepth = 0;
    bool m_batchSavesTags = false;
    bool m_batchSavesReadings = false;
    bool m_batchTagsChanged = false;
    bool m_batchFactsChanged = false;
    QString m_diskUndoLabel; // the label of a snapshot left on disk by an earlier run
    bool m_askProfileAtStartup = true;
    QString m_device;
    QString m_deviceHost;
    double m_lastMerge = 0;
    bool m_showThumbnails = true;
    PlaylistStyle m_playlistStyle = PlaylistStyle::list;
    double m_playlistWidth = 320;
    std::optional<double> m_librarySidebarWidth;
    PlaylistSort m_playlistSort = PlaylistSort::folder;
    bool m_sortDescending = false;
    int m_volume = 100;
    QStringList m_pinned;
    PathLists m_pinnedByProfile;
    PathLists m_recentByProfile;
    QHash<QString, QString> m_discardFolders;
    bool m_watchDupes = false;
    bool m_facesEnabled = true;
    bool m_classifyWhilePlaying = true;
    bool m_verifyDupes = true;
    QHash<QString, int> m_legacyRatings;
    QSet<QString> m_sparedDupes;
    QSet<QString> m_hidden;
    HiddenLock* m_lock = nullptr; // a child of the library
    QList<DupeScan> m_scans;
    std::optional<QString> m_scanId;
    QHash<QString, QString> m_groups;
    bool m_favoritesMigrated = false;
    bool m_metadataSeparated = false;
    QHash<QString, PrintEntry> m_prints;
    // fingerprints.json while its start-up read runs.
    struct PendingPrints {
        std::promise<PrintsFile> promise;
        std::future<PrintsFile> file; // taken (moved) once, by takePrintsRead
    };
    std::shared_ptr<PendingPrints> m_pendingPrints;
    bool m_printsDirty = false;
    QTimer* m_printsSave = nullptr; // made on first use, a child of the library
    int m_indexRevision = 0;
    // Duplicate caches, filled by the first reader after an invalidation.
    mutable std::optional<QList<QStringList>> m_dupeGroupsCache;
    mutable int m_dupeGroupsRevision = -1;
    mutable int m_dupeGroupCount = 0;
    mutable bool m_dupeGroupCountKnown = false;
    mutable std::optional<QHash<QString, QStringList>> m_dupeCache;
    TrashFallbackQuestion m_askForTrashFallbackFolder;
    QHash<QString, double> m_addedDates;
    QHash<QString, qint64> m_fileSizes;
    bool m_tagsDirty = false;
    QTimer m_autoPublish;
    std::shared_ptr<SharePublisher> m_publisher;
    bool m_publishRunning = false; // a publish of any profile is running (the queue's own flag)
    bool m_publishAgain = false;   // publishIfDirty was called while a publish ran
    std::vector<std::function<void(const PublishResult&)>> m_queuedPublishes;
    std::optional<MetadataSplit::Summary> m_separationReport;
    QUuid m_profileContext = QUuid::createUuid();
    double m_lastCatchUp = 0;
    bool m_suspendSaves = true;

    // Files that existed but did not decode in full when they were loaded, and could not yet be
    // kept aside; nothing replaces them until a copy is made.
    QSet<QString> m_unreadable;
    QList<StorageTrouble> m_troubles;
    QSet<QString> m_reported; // kind, path and reason of the troubles reported and not yet over
    QString m_keptCopySeen;   // see PersistedState::keptCopySeen
    // Last: made when everything its outcomes reach exists, gone (after its last write) first.
    std::unique_ptr<TagStoreWriter> m_tagsWriter;
};

} // namespace brc
