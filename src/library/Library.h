#pragma once
// The one model of everything the user keeps about videos, and of every setting.
//
// Library lives on the GUI thread for the whole run. It owns state.json (settings, folders,
// resume positions, the hidden set), the open profile's tags, headings and readings in its
// bundle folder, and the undo snapshot of the last bulk change. Its own files are small or
// local and are written synchronously; a failed save is never reported: the model in memory
// stays authoritative and the next save writes it again.
//
// Tags are keyed by video key (see VolumeMap.h); resume positions and folder lists by full path.
// Tags are compared ignoring case; a tag's identity for counts and headings is its lower-cased
// text.

#include "MetadataFacts.h"
#include "PersistedState.h"
#include "PrintEntry.h"
#include "TagProvenance.h"
#include "TagStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <utility>

namespace brc {

// The snapshot taken before a bulk change of tags or readings.
struct UndoSnapshot {
    QString label;
    TagStore tags;
    QHash<QString, QStringList> facts;
};

// A tag and its number of videos.
using TagCount = std::pair<QString, int>;

// Count descending, ties by the text in ascending code-point order (case-sensitive).
void sortByCountThenName(QList<TagCount>& pairs);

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

public:
    static constexpr auto tagsFileName = "tags.json";
    static constexpr auto headingsFileName = "headings.json";
    static constexpr auto legacyHeadingsFileName = "tag-groups.json";
    static constexpr auto undoTagsFileName = "tags.previous.json";
    static constexpr auto undoReadingsFileName = "metadata.previous.json";
    static constexpr int progressCap = 500;

    // Loads the library kept in `supportFolder`: state.json, the bundle migration, and the open
    // profile's tags, headings and readings.
    explicit Library(QString supportFolder, QObject* parent = nullptr);
    ~Library() override;

    const QString& support() const { return m_support; }
    QString statePath() const;
    // The open profile's bundle folder.
    QString bundle() const;

    // ---- state.json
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
    void setPublishing(bool isPublishing, bool publishedClean, double lastPublishedAt);
    bool tagsDirty() const { return m_tagsDirty; }
    void setTagsDirty(bool value) { m_tagsDirty = value; }
    const QUuid& profileContext() const { return m_profileContext; }

    // The writer that publishes the open profile's tags to the shares; the sharing subsystem
    // installs it. Without one nothing is published.
    using PublishHook = std::function<void(Library&)>;
    void setPublishHook(PublishHook hook) { m_publishHook = std::move(hook); }
    // (Re)starts the 8-second quiet period after which changed tags are published.
    void scheduleAutoPublish();
    // Publishes when there are unpublished changes and a profile is open.
    void publishIfDirty();
    bool autoPublishPending() const { return m_autoPublish.isActive(); }

    // ---- other saved state
    const QHash<QString, QString>& discardFolders() const { return m_discardFolders; }
    void setDiscardFolders(const QHash<QString, QString>& value) { m_discardFolders = value; }
    const QSet<QString>& sparedDupes() const { return m_sparedDupes; }
    void setSparedDupes(const QSet<QString>& value) { m_sparedDupes = value; }
    const QSet<QString>& hidden() const { return m_hidden; }
    void setHidden(const QSet<QString>& value);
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
    const QHash<QString, PrintEntry>& prints() const { return m_prints; }
    bool savesSuspended() const { return m_suspendSaves; }

    // ---- tags of the open profile
    const TagStore& tags() const { return m_tags; }
    // Replaces the whole store (profile operations, merges from the shares).
    void replaceTags(TagStore value);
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
    // Returns the number of videos changed; saves when above 0.
    int addTag(const QString& tag, const QStringList& paths);
    int removeTag(const QString& tag, const QStringList& paths);
    // Carries a video's tags and readings to its new path.
    bool moveVideoData(const QString& oldPath, const QString& newPath);
    // Drops a deleted video's tags and readings.
    bool forgetVideo(const QString& path);
    void renameTag(const QString& oldTag, const QString& newTag);
    void deleteTag(const QString& tag);
    int mergeTags(const QStringList& sources, const QString& target);

    // Writes tags.json, marks the profile unpublished and schedules publishing.
    void saveTags();
    void recountTags();
    // Loads the profile named `name` at start-up.
    void loadInitialProfile(const QString& name);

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
    const MetadataFacts& facts() const { return m_facts; }
    void setFacts(MetadataFacts value);
    const QHash<QString, int>& factCounts() const { return m_factCounts; }
    const QStringList& sortedFacts() const { return m_sortedFacts; }
    void saveReadings();
    void recountReadings();
    bool moveReadings(const QString& oldPath, const QString& newPath);
    bool forgetReadings(const QString& path);

    // ---- undo
    const std::optional<UndoSnapshot>& undoable() const { return m_undoable; }
    QString undoLabel() const { return m_undoable ? m_undoable->label : QString(); }
    // Records the snapshot of tags and readings before a bulk change.
    void recordUndo(const QString& label);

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
    void tagsChanged();
    void groupsChanged();
    void factsChanged();
    void undoableChanged();

private:
    QString bundleTagsPath() const;
    void noteUnreadable(const QString& path, bool unreadable);
    void keepAsideBeforeReplacing(const QString& path);

    QString m_support;

    TagStore m_tags;
    TagProvenance m_provenance;
    MetadataFacts m_facts;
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
    QList<DupeScan> m_scans;
    std::optional<QString> m_scanId;
    QHash<QString, QString> m_groups;
    bool m_favoritesMigrated = false;
    bool m_metadataSeparated = false;
    QHash<QString, PrintEntry> m_prints;
    bool m_tagsDirty = false;
    QTimer m_autoPublish;
    PublishHook m_publishHook;
    QUuid m_profileContext = QUuid::createUuid();
    bool m_suspendSaves = true;

    // Files that existed but did not decode when they were loaded; each is kept aside under a
    // dated name before the first save replaces it.
    QSet<QString> m_unreadable;
};

} // namespace brc
