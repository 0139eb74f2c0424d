#pragma once
// The one player model: the playlist, the video that plays, the play mode, the filters and the
// rows of the playlist sidebar. It drives one player engine, records resume positions, steps
// past files that fail, and turns folders, dropped files, tags, the hidden set and the saved
// session into playlists. Lives on the GUI thread; folder listings and file checks run on
// worker threads and post their results back.

#include "library/PersistedState.h"
#include "playback/PlayerEngine.h"
#include "playback/PlaylistNames.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

namespace brc {

class Library;
class MediaCache;

// The playing position, length and running state; the transport bar observes it.
class Playhead final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
public:
    using QObject::QObject;
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    bool playing() const { return m_playing; }
    void setPosition(double value);
    void setDuration(double value);
    void setPlaying(bool value);

signals:
    void positionChanged();
    void durationChanged();
    void playingChanged();

private:
    double m_position = 0;
    double m_duration = 0;
    bool m_playing = false;
};

// One row of the playlist sidebar: a folder heading, or a video by its full path.
struct PlaylistRow {
    enum class Kind { heading, video };
    Kind kind = Kind::video;
    QString text;

    static PlaylistRow heading(const QString& text) { return {Kind::heading, text}; }
    static PlaylistRow video(const QString& path) { return {Kind::video, path}; }
    // "#" + text for a heading (a path always begins with "/", so ids never collide).
    QString id() const { return kind == Kind::heading ? QLatin1Char('#') + text : text; }
    bool operator==(const PlaylistRow&) const = default;
};

// The rows of a folder playlist in folder order: each folder's videos together under one heading
// (the root's own name for its own videos, the path below the root for a subfolder's, a folder
// outside the root by its name). Folders come in the order their first video has in `paths`, and
// the videos of a folder keep their order. A listing in natural order of the whole path can put
// a subfolder between two of the root's videos; grouping keeps the list from naming a folder
// twice.
QList<PlaylistRow> folderRows(const QStringList& paths, const QString& root);

class PlaybackController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList playlist READ playlist NOTIFY playlistChanged)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(QString currentPath READ currentPathText NOTIFY currentChanged)
    Q_PROPERTY(QString trouble READ troubleText NOTIFY troubleChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(QString nameFilter READ nameFilter WRITE setNameFilter NOTIFY nameFilterChanged)
    Q_PROPERTY(bool tagPanelOpen READ tagPanelOpen WRITE setTagPanelOpen NOTIFY tagPanelOpenChanged)
    Q_PROPERTY(QString title READ playlistTitle NOTIFY playlistChanged)
    Q_PROPERTY(QString mode READ modeText NOTIFY modeChanged)
    Q_PROPERTY(brc::Playhead* head READ head CONSTANT)
    Q_PROPERTY(QObject* engineObject READ engineObject CONSTANT)

public:
    enum class FileProblem { missing, corrupted };
    enum class TagFilterMode { all, any };

    static constexpr int positionTickMs = 5000;
    static constexpr int advanceAfterFailureMs = 1500;
    static constexpr int nameFilterDelayMs = 120;
    static constexpr int failureLimit = 10;

    // Takes the engine it drives; applies the library's volume and speed to it and starts the
    // 5-second position timer.
    PlaybackController(Library& library, MediaCache& media, std::unique_ptr<PlayerEngine> engine,
                       QObject* parent = nullptr);
    ~PlaybackController() override;

    PlayerEngine& engine() { return *m_engine; }
    // The engine as an object, for the video surface (none for an engine that is not one).
    QObject* engineObject() const { return dynamic_cast<QObject*>(m_engine.get()); }
    Playhead* head() { return &m_head; }

    const QStringList& playlist() const { return m_playlist; }
    int index() const { return m_index; }
    PlayMode mode() const { return m_mode; }
    QString modeText() const { return rawText(m_mode); }
    const std::optional<QString>& root() const { return m_root; }
    const std::optional<QString>& tagName() const { return m_tagName; }
    void setTagName(const std::optional<QString>& tag) { m_tagName = tag; }
    const std::optional<QString>& trouble() const { return m_trouble; }
    QString troubleText() const { return m_trouble.value_or(QString()); }
    bool scanning() const { return m_scanning; }
    const std::optional<QString>& previewPath() const { return m_previewPath; }
    const QHash<QString, FileProblem>& problems() const { return m_problems; }
    const QStringList& bag() const { return m_bag; }

    // The previewed video while a preview plays, else the playlist entry at index.
    std::optional<QString> currentPath() const;
    QString currentPathText() const { return currentPath().value_or(QString()); }

    // ---- playing
    // Plays the entry at i, taken modulo the playlist length (-1 is the last).
    void playAt(int i);
    // Plays the first entry equal to the path; nothing when it is absent.
    void playPath(const QString& path);
    // Plays a video outside the playlist without touching the playlist, the session, resume
    // positions or the known lengths.
    void preview(const QString& path);
    Q_INVOKABLE void togglePlayPause();
    // The playlist index `delta` steps away in play order (the visible rows, or the shuffle bag).
    int stepIndex(int delta);
    // What follows the current video by the play order; none at the end of a play-once list.
    std::optional<int> indexAfterEnd();
    // A new shuffle bag of the visible videos with the entry at `index` first.
    void reshuffle(int index);
    void skip(double seconds);
    // Forgets the current video's resume position, seeks to 0 and pauses.
    void stop();
    void savePosition();
    bool tagPanelOpen() const { return m_tagPanelOpen; }
    // Closing the panel goes on past a video that ended while it was open.
    void setTagPanelOpen(bool open);

    // ---- rows and filters
    const QList<PlaylistRow>& rows() const { return m_rows; }
    QList<PlaylistRow> buildRows() const;
    void rebuildRows();
    QStringList visibleVideos() const;
    const QString& nameFilter() const { return m_nameFilter; }
    // Rebuilds the rows 0.12 s after the last change.
    void setNameFilter(const QString& text);
    const QStringList& tagFilter() const { return m_tagFilter; }
    const QStringList& tagExcluded() const { return m_tagExcluded; }
    TagFilterMode tagFilterMode() const { return m_tagFilterMode; }
    void setTagFilterMode(TagFilterMode mode);
    // The tags of the playlist's videos with their counts, most used first.
    QList<std::pair<QString, int>> countPlaylistTags() const;
    bool isTagWanted(const QString& tag) const;
    bool isTagExcluded(const QString& tag) const;
    // neutral → wanted → ruled out → neutral
    void cycleTagFilter(const QString& tag);
    void clearTagFilter();
    void pruneTagFilter();

    // ---- playlist sources and session
    // Every request for a new source (a folder, dropped files, a tag, the hidden list, a rescan,
    // closing) takes the next generation; a result that comes back from an older one is dropped,
    // so the latest request always wins.
    quint64 sourceGeneration() const { return m_generation; }
    // Notes the folder as recent, lists it in the background and plays it.
    void openFolder(const QString& folder, const std::optional<QString>& start = std::nullopt);
    // Dropped or handed-over paths: one folder, or the videos among the paths.
    Q_INVOKABLE void openPaths(const QStringList& paths);
    void openHiddenVideos(const std::optional<QString>& start = std::nullopt);
    // Opens the videos carrying a tag or reading of that name.
    void openTag(const QString& tag);
    void loadPlaylist(const QStringList& paths, PlayMode mode, const std::optional<QString>& root,
                      const std::optional<QString>& start);
    // Reopens the saved session; true when a playlist is being opened.
    bool resumeSession();
    void saveSession();
    void closePlaylist();
    void sortPlaylist();
    void reorderPlaylist();
    void refreshPlaylist();
    void reloadPlaylistSource();
    // Lists the folder again (or re-reads a tag or the hidden set). A folder opening that is still
    // being listed is listed again instead, so a rescan never drops a newer request.
    void rescanPlaylist();
    void relocateCurrent(const std::optional<QString>& path);
    QString playlistTitle() const;

signals:
    void playlistChanged();
    // The playlist was replaced by another source (or closed): what was picked in the old one
    // means nothing in the new one.
    void sourceReplaced();
    void modeChanged();
    void indexChanged();
    void currentChanged();
    void troubleChanged();
    void scanningChanged();
    void nameFilterChanged();
    void tagFilterChanged();
    void tagPanelOpenChanged();
    void rowsChanged();
    void problemsChanged();
    void previewChanged();
    // Something the user must hear of that is no trouble of the current video: a video left
    // behind because its share did not answer.
    void notice(const QString& title, const QString& detail);

private:
    void handleTime(double seconds);
    void handleEnded();
    void handleFailure(const QString& reason);
    void handleAbandoned(const QString& path);
    void recordFileProblem(const QString& path);
    void advanceAfterFailure();
    void tick();
    void pauseHere();
    void startEngine(const QString& path, bool preview);
    // The engine lets go of what it plays and the bar stops counting: nothing of the playlist is
    // left to show.
    void releaseEngine();
    // When the video the engine plays has left the playlist, the one now current takes its place
    // (paused when it was paused), so the picture and the list's current row agree.
    void followCurrent();
    void setPlaylist(QStringList playlist);
    void setMode(PlayMode mode);
    void setIndex(int index);
    void setTrouble(const std::optional<QString>& text);
    void setScanning(bool scanning);
    void setPreviewPath(const std::optional<QString>& path);
    void clearProblem(const QString& path);
    // Takes the next source generation: every listing still running is stopped and its result
    // will be dropped.
    quint64 nextGeneration();
    // A new source replaces whatever was asked for before, a folder still being listed included.
    void replaceSource();
    // Lists the folder of the pending opening (again) and loads it when it comes back.
    void listPendingFolder();
    // Runs a folder listing on a worker thread and hands the result to `apply` on the GUI
    // thread, unless another generation was taken meanwhile.
    void listInBackground(const QString& folder, quint64 generation, std::function<void(QStringList)> apply);
    QStringList hiddenPathsInOrder() const;
    // Plays the videos among the paths (none of them a folder).
    void openFiles(const QStringList& paths);

    Library& m_library;
    MediaCache& m_media;
    std::unique_ptr<PlayerEngine> m_engine;
    QStringList m_playlist; // set only by setPlaylist, which drops m_names
    // The lowered file names of m_playlist, made by the first name filter that needs them.
    mutable std::optional<PlaylistNames> m_names;
    int m_index = 0;
    PlayMode m_mode = PlayMode::folder;
    std::optional<QString> m_root;
    std::optional<QString> m_tagName;
    Playhead m_head;
    QList<PlaylistRow> m_rows;
    QString m_nameFilter;
    QStringList m_tagFilter;
    QStringList m_tagExcluded;
    TagFilterMode m_tagFilterMode = TagFilterMode::all;
    QTimer m_filterWork;
    std::optional<QString> m_trouble;
    QHash<QString, FileProblem> m_problems;
    bool m_scanning = false;
    bool m_tagPanelOpen = false;
    QStringList m_bag;
    bool m_heldAdvance = false;
    int m_failures = 0;
    int m_ticks = 0;
    QTimer m_progressTimer;
    std::optional<QString> m_previewPath;
    // What the engine was last given, and whether that was a preview: positions and lengths
    // the engine reports belong to that file only.
    QString m_enginePath;
    bool m_engineOnPreview = false;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_listingCancel;
    // A folder asked for and still being listed.
    struct Opening {
        QString folder;
        std::optional<QString> start;
    };
    std::optional<Opening> m_opening;
};

} // namespace brc
