// Where a playlist comes from: a folder, dropped files, a tag, the hidden set or the saved
// session, each listed off the GUI thread under a generation of its own, and what keeps the
// playlist in step with the disk (refresh, rescan, relocation) and with the session.

#include "PlaybackController.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/PlaylistPaths.h"
#include "playback/VideoFolderListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace brc {

quint64 PlaybackController::nextGeneration()
{
    // Whatever an older generation still lists is moot: stop it, and its result is dropped.
    if (m_listingCancel)
        m_listingCancel->store(true);
    m_listingCancel.reset();
    return ++m_generation;
}

void PlaybackController::replaceSource()
{
    m_opening.reset();
    setScanning(false);
    nextGeneration();
}

void PlaybackController::listInBackground(const QString& folder, quint64 generation,
                                          std::function<void(QStringList)> apply)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_listingCancel = cancel;
    QPointer<PlaybackController> self(this);
    runDiskWork(DiskWork::folderListing, [self, folder, cancel, generation, apply = std::move(apply)] {
        QStringList videos = listVideos(folder, cancel.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, apply, videos = std::move(videos)] {
                if (!self || generation != self->m_generation)
                    return;
                apply(videos);
            },
            Qt::QueuedConnection);
    });
}

void PlaybackController::openFolder(const QString& folder, const std::optional<QString>& start)
{
    m_library.noteRecentFolder(folder);
    setTrouble(std::nullopt);
    m_opening = Opening{folder, start};
    setScanning(true);
    listPendingFolder();
}

void PlaybackController::listPendingFolder()
{
    const Opening opening = *m_opening;
    listInBackground(opening.folder, nextGeneration(), [this, opening](const QStringList& videos) {
        m_opening.reset();
        setScanning(false);
        if (!videos.isEmpty()) {
            loadPlaylist(videos, PlayMode::folder, opening.folder, opening.start);
            return;
        }
        setTrouble(QStringLiteral("No videos in “") + fileName(QDir::cleanPath(opening.folder)) +
                   QStringLiteral("”."));
        setPlaylist({});
        rebuildRows();
    });
}

void PlaybackController::openPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (paths.size() == 1 && networkVolumeOf(paths.first())) {
        // Whether it is a folder is asked on the share's own workers, as its listing is: a share
        // that stopped answering would hold the window. A source asked for meanwhile wins.
        const quint64 generation = nextGeneration();
        const QString path = paths.first();
        runDiskWork(DiskWork::fileChecks, path,
                    [self = QPointer<PlaybackController>(this), generation, path] {
                        const bool folder = QFileInfo(path).isDir();
                        postToGui(self, [generation, path, folder](PlaybackController& player) {
                            if (generation != player.m_generation)
                                return;
                            if (folder)
                                player.openFolder(path);
                            else
                                player.openFiles({path});
                        });
                    });
        return;
    }
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir()) {
        openFolder(paths.first());
        return;
    }
    openFiles(paths);
}

void PlaybackController::openFiles(const QStringList& paths)
{
    QStringList kept;
    for (const QString& path : paths)
        if (isVideoPath(path))
            kept.append(path);
    if (kept.isEmpty()) {
        setTrouble(paths.size() == 1 ? QStringLiteral("“") + fileName(paths.first()) +
                                           QStringLiteral("” is not a video this app plays.")
                                     : QStringLiteral("Nothing dropped there was a video this app plays."));
        return;
    }
    QSet<QString> parents;
    for (const QString& path : std::as_const(kept))
        parents.insert(parentFolder(path));
    std::optional<QString> root;
    if (parents.size() == 1) {
        root = *parents.begin();
        m_library.noteRecentFolder(*root);
    }
    loadPlaylist(kept, PlayMode::folder, root, std::nullopt);
    if (kept.size() < paths.size())
        setTrouble(QStringLiteral("Playing %1 of %2 — the rest were not videos.")
                       .arg(kept.size())
                       .arg(paths.size()));
}

QStringList PlaybackController::hiddenPathsInOrder() const
{
    QStringList paths;
    for (const QString& key : m_library.hidden())
        paths.append(pathFromVideoKey(key));
    std::vector<std::pair<NaturalKey, QString>> rows;
    for (const QString& path : std::as_const(paths))
        rows.emplace_back(naturalSortKey(path), path);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return naturalOrder(a.first, b.first); });
    paths.clear();
    for (auto& row : rows)
        paths.append(std::move(row.second));
    return paths;
}

void PlaybackController::openHiddenVideos(const std::optional<QString>& start)
{
    const QStringList paths = hiddenPathsInOrder();
    if (paths.isEmpty()) {
        setTrouble(QStringLiteral("No videos are hidden."));
        return;
    }
    loadPlaylist(paths, PlayMode::hidden, std::nullopt, start);
}

void PlaybackController::openTag(const QString& tag)
{
    m_tagName = tag;
    loadPlaylist(m_library.findVideos(tag), PlayMode::tag, std::nullopt, std::nullopt);
}

void PlaybackController::loadPlaylist(const QStringList& paths, PlayMode mode,
                                      const std::optional<QString>& root, const std::optional<QString>& start)
{
    replaceSource();
    setPlaylist(
        m_library.sortPlaylist(filterHiddenPaths(paths, m_library.hidden(), mode == PlayMode::hidden)));
    setMode(mode);
    m_root = root;
    if (mode != PlayMode::tag)
        m_tagName = std::nullopt;
    m_failures = 0;
    setNameFilter(QString());
    m_tagFilter.clear();
    m_tagExcluded.clear();
    emit tagFilterChanged();
    emit sourceReplaced();
    rebuildRows();
    reshuffle(-1);
    // A shuffled playlist without a start begins with a random pick, whatever position the
    // previous playlist was at.
    const std::optional<QString> shuffledFirst = m_library.order() == PlayOrder::shuffle && !m_bag.isEmpty()
                                                     ? std::optional(m_bag.first())
                                                     : std::nullopt;
    sortPlaylist();

    if (m_playlist.isEmpty()) {
        // Every video of the new source is hidden: what played before is gone with its playlist.
        releaseEngine();
        emit currentChanged();
    } else if (start && m_playlist.contains(*start)) {
        playAt(int(m_playlist.indexOf(*start)));
    } else {
        const qsizetype first = shuffledFirst ? m_playlist.indexOf(*shuffledFirst) : 0;
        playAt(int(std::max<qsizetype>(first, 0)));
    }
    if (m_library.order() == PlayOrder::shuffle)
        reshuffle(m_index);
    saveSession();
}

bool PlaybackController::resumeSession()
{
    const auto session = m_library.session();
    if (!session || session->path.isEmpty())
        return false;
    switch (playModeFromText(session->mode).value_or(PlayMode::folder)) {
    case PlayMode::folder:
        if (!session->root)
            return false;
        openFolder(*session->root, session->path);
        return true;
    case PlayMode::tag:
        if (!session->tag || m_library.listVideosWithTag(*session->tag).isEmpty())
            return false;
        m_tagName = session->tag;
        loadPlaylist(m_library.findVideos(*session->tag), PlayMode::tag, std::nullopt, session->path);
        return true;
    case PlayMode::favorites:
    case PlayMode::hidden:
        return false;
    }
    return false;
}

void PlaybackController::saveSession()
{
    const auto path = currentPath();
    if (!path)
        return;
    m_library.setSession(Session{rawText(m_mode), m_root, *path, m_tagName, std::nullopt});
    m_library.saveState();
}

void PlaybackController::closePlaylist()
{
    replaceSource(); // a listing still running must not reopen what was closed
    stop();
    m_engine->unload();
    m_enginePath.clear();
    m_engineOnPreview = false;
    setPreviewPath(std::nullopt);
    setPlaylist({});
    setIndex(0);
    setMode(PlayMode::folder);
    m_root = std::nullopt;
    m_tagName = std::nullopt;
    setNameFilter(QString());
    m_tagFilter.clear();
    m_tagExcluded.clear();
    emit tagFilterChanged();
    setTrouble(std::nullopt);
    m_head.setPosition(0);
    m_head.setDuration(0);
    m_head.setPlaying(false);
    emit sourceReplaced();
    rebuildRows();
    m_library.setSession(std::nullopt);
    m_library.saveState();
}

void PlaybackController::sortPlaylist()
{
    if (m_playlist.isEmpty())
        return;
    const PlaylistSort sort = m_library.playlistSort();
    if (sort == PlaylistSort::date || sort == PlaylistSort::size) {
        QPointer<PlaybackController> self(this);
        m_library.loadFileStats(m_playlist, [self] {
            if (self)
                self->reorderPlaylist();
        });
        return;
    }
    reorderPlaylist();
}

void PlaybackController::reorderPlaylist()
{
    const auto current = currentPath();
    setPlaylist(m_library.sortPlaylist(m_playlist));
    if (current && m_playlist.contains(*current) && !m_previewPath)
        setIndex(int(m_playlist.indexOf(*current)));
    rebuildRows();
}

void PlaybackController::relocateCurrent(const std::optional<QString>& path)
{
    if (path && m_playlist.contains(*path))
        setIndex(int(m_playlist.indexOf(*path)));
    else
        setIndex(std::min(m_index, std::max(int(m_playlist.size()) - 1, 0)));
    // The last video left the playlist (hidden, moved away): the player lets go of it, so the
    // bar does not go on playing and counting what the stage no longer shows.
    if (m_playlist.isEmpty() && !m_engineOnPreview)
        releaseEngine();
    emit currentChanged();
    followCurrent();
    rebuildRows();
}

void PlaybackController::releaseEngine()
{
    if (m_enginePath.isEmpty())
        return;
    m_engine->unload();
    m_enginePath.clear();
    m_head.setPosition(0);
    m_head.setDuration(0);
    m_head.setPlaying(false);
}

void PlaybackController::followCurrent()
{
    if (m_engineOnPreview || m_previewPath || m_enginePath.isEmpty() || m_playlist.isEmpty() ||
        m_playlist.contains(m_enginePath))
        return;
    const bool paused = !m_engine->isPlaying();
    playAt(m_index);
    if (paused)
        pauseHere();
}

void PlaybackController::refreshPlaylist()
{
    const std::optional<QString> current =
        m_index >= 0 && m_index < m_playlist.size() ? std::optional(m_playlist[m_index]) : std::nullopt;
    switch (m_mode) {
    case PlayMode::tag:
        if (!m_tagName) {
            rebuildRows();
            return;
        }
        setPlaylist(m_library.sortPlaylist(m_library.findVideos(*m_tagName)));
        break;
    case PlayMode::hidden:
        setPlaylist(m_library.sortPlaylist(hiddenPathsInOrder()));
        break;
    case PlayMode::favorites:
        break;
    case PlayMode::folder:
        setPlaylist(filterHiddenPaths(m_playlist, m_library.hidden(), false));
        break;
    }
    relocateCurrent(current);
}

void PlaybackController::reloadPlaylistSource()
{
    const std::optional<QString> current =
        m_index >= 0 && m_index < m_playlist.size() ? std::optional(m_playlist[m_index]) : std::nullopt;
    switch (m_mode) {
    case PlayMode::tag:
        if (!m_tagName)
            return;
        setPlaylist(m_library.findVideos(*m_tagName));
        break;
    case PlayMode::hidden:
        setPlaylist(m_library.sortPlaylist(hiddenPathsInOrder()));
        break;
    case PlayMode::favorites:
        break;
    case PlayMode::folder:
        rebuildRows();
        return;
    }
    relocateCurrent(current);
}

void PlaybackController::rescanPlaylist()
{
    // The folder being opened is newer than the playlist on show: list it again instead, as the
    // files may have changed after its listing began.
    if (m_opening) {
        listPendingFolder();
        return;
    }
    const auto current = currentPath();
    const quint64 generation = nextGeneration();
    switch (m_mode) {
    case PlayMode::tag:
        if (!m_tagName)
            return;
        setPlaylist(m_library.findVideos(*m_tagName));
        relocateCurrent(current);
        return;
    case PlayMode::hidden:
        setPlaylist(m_library.sortPlaylist(hiddenPathsInOrder()));
        relocateCurrent(current);
        return;
    case PlayMode::favorites:
        return;
    case PlayMode::folder:
        break;
    }
    if (!m_root)
        return;
    listInBackground(*m_root, generation, [this, current](const QStringList& videos) {
        setPlaylist(m_library.sortPlaylist(filterHiddenPaths(videos, m_library.hidden(), false)));
        relocateCurrent(current);
    });
}

QString PlaybackController::playlistTitle() const
{
    QString title;
    switch (m_mode) {
    case PlayMode::tag:
        title = m_tagName.value_or(QStringLiteral("Tag"));
        break;
    case PlayMode::favorites:
        title = QStringLiteral("Favorites");
        break;
    case PlayMode::hidden:
        title = QStringLiteral("Hidden");
        break;
    case PlayMode::folder:
        title = m_root ? fileName(QDir::cleanPath(*m_root)) : QStringLiteral("Brindlecast");
        break;
    }
    if (!m_playlist.isEmpty())
        title += QStringLiteral(" (%1)").arg(m_playlist.size());
    return title;
}

} // namespace brc
