#include "PlaybackController.h"

#include "library/Library.h"
#include "library/Support.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/MediaCache.h"
#include "playback/VideoFolderListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <random>

namespace brc {

namespace {

// What follows the last slash (all of a path without one).
QString fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
}

} // namespace

// ---- Playhead

void Playhead::setPosition(double value)
{
    if (m_position != value) {
        m_position = value;
        emit positionChanged();
    }
}

void Playhead::setDuration(double value)
{
    if (m_duration != value) {
        m_duration = value;
        emit durationChanged();
    }
}

void Playhead::setPlaying(bool value)
{
    if (m_playing != value) {
        m_playing = value;
        emit playingChanged();
    }
}

// ---- creation

PlaybackController::PlaybackController(Library& library, MediaCache& media,
                                       std::unique_ptr<PlayerEngine> engine, QObject* parent)
    : QObject(parent), m_library(library), m_media(media), m_engine(std::move(engine))
{
    m_engine->setVolume(m_library.volume());
    m_engine->setRate(m_library.speed());
    m_engine->onEnded = [this] { handleEnded(); };
    m_engine->onTime = [this](double seconds) { handleTime(seconds); };
    m_engine->onFailed = [this](const QString& reason) { handleFailure(reason); };

    m_filterWork.setSingleShot(true);
    m_filterWork.setInterval(nameFilterDelayMs);
    connect(&m_filterWork, &QTimer::timeout, this, &PlaybackController::rebuildRows);

    m_progressTimer.setInterval(positionTickMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &PlaybackController::tick);
    m_progressTimer.start();
}

PlaybackController::~PlaybackController()
{
    nextGeneration();
    // The engine may report while it is torn down; nothing of this controller is left to hear it.
    m_engine->onEnded = nullptr;
    m_engine->onTime = nullptr;
    m_engine->onFailed = nullptr;
}

// ---- small setters

void PlaybackController::setPlaylist(QStringList playlist)
{
    m_playlist = std::move(playlist);
    emit playlistChanged();
    emit currentChanged();
}

void PlaybackController::setMode(PlayMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void PlaybackController::setIndex(int index)
{
    if (m_index == index)
        return;
    m_index = index;
    emit indexChanged();
    emit currentChanged();
}

void PlaybackController::setTrouble(const std::optional<QString>& text)
{
    if (m_trouble == text)
        return;
    m_trouble = text;
    emit troubleChanged();
}

void PlaybackController::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
}

void PlaybackController::setPreviewPath(const std::optional<QString>& path)
{
    if (m_previewPath == path)
        return;
    m_previewPath = path;
    emit previewChanged();
    emit currentChanged();
}

void PlaybackController::clearProblem(const QString& path)
{
    if (m_problems.remove(path))
        emit problemsChanged();
}

std::optional<QString> PlaybackController::currentPath() const
{
    if (m_previewPath)
        return m_previewPath;
    if (m_index >= 0 && m_index < m_playlist.size())
        return m_playlist[m_index];
    return std::nullopt;
}

// ---- playing

void PlaybackController::tick()
{
    savePosition();
    if (++m_ticks % 6 == 0)
        m_library.saveState();
}

void PlaybackController::savePosition()
{
    // The head shows what the engine plays; while that is a preview (or a preview that ended and
    // was not replaced) its position is no playlist video's.
    const auto path = currentPath();
    if (!path || m_engineOnPreview || *path != m_enginePath)
        return;
    if (m_head.position() > 0)
        m_library.saveProgress(*path, m_head.position(), m_head.duration());
}

void PlaybackController::startEngine(const QString& path, bool preview)
{
    setTrouble(std::nullopt);
    clearProblem(path);
    m_head.setPosition(0);
    m_head.setDuration(m_media.findDuration(path).value_or(0));
    m_engine->setRate(m_library.speed());
    m_engine->setVolume(m_library.volume());
    m_enginePath = path;
    m_engineOnPreview = preview;
    m_engine->load(path, m_library.progress().value(path, 0));
    m_engine->play();
    m_head.setPlaying(true);
}

void PlaybackController::playAt(int i)
{
    if (m_playlist.isEmpty())
        return;
    setPreviewPath(std::nullopt);
    savePosition();
    const int n = int(m_playlist.size());
    setIndex(((i % n) + n) % n);
    emit currentChanged();
    startEngine(m_playlist[m_index], false);
    saveSession();
}

void PlaybackController::playPath(const QString& path)
{
    const qsizetype at = m_playlist.indexOf(path);
    if (at >= 0)
        playAt(int(at));
}

void PlaybackController::preview(const QString& path)
{
    savePosition();
    setPreviewPath(path);
    startEngine(path, true);
}

void PlaybackController::pauseHere()
{
    m_engine->pause();
    m_head.setPlaying(false);
}

void PlaybackController::handleTime(double seconds)
{
    m_head.setPosition(seconds);
    m_head.setDuration(m_engine->duration());
    m_head.setPlaying(m_engine->isPlaying());
    // A preview's length is not learned: the preview plays outside the playlist.
    const auto path = currentPath();
    if (path && !m_engineOnPreview && *path == m_enginePath && m_head.duration() > 0 &&
        !m_media.findDuration(*path))
        m_media.recordDuration(*path, m_head.duration());
}

void PlaybackController::handleEnded()
{
    if (m_tagPanelOpen) {
        m_heldAdvance = true;
        pauseHere();
        return;
    }
    if (m_previewPath) {
        // Back to the playlist's entry, which is not reloaded: the ended preview stays paused.
        setPreviewPath(std::nullopt);
        pauseHere();
        return;
    }
    if (const auto next = indexAfterEnd())
        playAt(*next);
    else
        pauseHere();
}

std::optional<int> PlaybackController::indexAfterEnd()
{
    switch (m_library.order()) {
    case PlayOrder::once:
        if (m_index + 1 < m_playlist.size())
            return m_index + 1;
        return std::nullopt;
    case PlayOrder::one:
        return m_index;
    case PlayOrder::all:
    case PlayOrder::shuffle:
        return stepIndex(1);
    }
    return std::nullopt;
}

int PlaybackController::stepIndex(int delta)
{
    const int n = int(m_playlist.size());
    if (n == 0)
        return 0;
    const bool shuffled = m_library.order() == PlayOrder::shuffle;
    const QStringList sequence = shuffled ? m_bag : visibleVideos();
    const auto current = currentPath();
    const qsizetype at = current ? sequence.indexOf(*current) : -1;
    if (!sequence.isEmpty() && at >= 0) {
        const int m = int(sequence.size());
        const int k = ((int(at) + delta) % m + m) % m;
        QString target = sequence[k];
        if (shuffled && delta > 0 && k == 0) {
            // A forward wrap past the end of the bag: a fresh order begins with the video that
            // plays now, so the wrap lands on the one after it.
            reshuffle(m_index);
            if (m_bag.size() > 1)
                target = m_bag[1];
            else if (!m_bag.isEmpty())
                target = m_bag[0];
        }
        const qsizetype position = m_playlist.indexOf(target);
        return position >= 0 ? int(position) : m_index;
    }
    return ((m_index + delta) % n + n) % n;
}

void PlaybackController::reshuffle(int index)
{
    QStringList bag = visibleVideos();
    std::shuffle(bag.begin(), bag.end(), *QRandomGenerator::global());
    if (index >= 0 && index < m_playlist.size()) {
        const QString first = m_playlist[index];
        bag.removeAll(first);
        bag.prepend(first);
    }
    m_bag = bag;
}

void PlaybackController::skip(double seconds)
{
    double t = std::max(0.0, m_head.position() + seconds);
    if (m_head.duration() > 0)
        t = std::min(t, m_head.duration());
    m_engine->seek(t);
    m_head.setPosition(t);
}

void PlaybackController::stop()
{
    if (const auto path = currentPath()) {
        QHash<QString, double> progress = m_library.progress();
        QHash<QString, double> seen = m_library.progressSeen();
        progress.remove(*path);
        seen.remove(*path);
        m_library.setProgress(progress);
        m_library.setProgressSeen(seen);
        m_library.saveState();
    }
    m_engine->seek(0);
    m_engine->pause();
    m_head.setPosition(0);
    m_head.setPlaying(false);
}

void PlaybackController::togglePlayPause()
{
    if (m_engine->isPlaying()) {
        m_engine->pause();
    } else if (m_heldAdvance) {
        m_heldAdvance = false;
        if (const auto next = indexAfterEnd())
            playAt(*next);
        return;
    } else {
        m_engine->play();
    }
    m_head.setPlaying(m_engine->isPlaying());
}

void PlaybackController::setTagPanelOpen(bool open)
{
    if (m_tagPanelOpen != open) {
        m_tagPanelOpen = open;
        emit tagPanelOpenChanged();
    }
    if (!open && m_heldAdvance) {
        m_heldAdvance = false;
        if (const auto next = indexAfterEnd())
            playAt(*next);
    }
}

void PlaybackController::handleFailure(const QString& reason)
{
    const auto path = currentPath();
    if (!path)
        return;
    setTrouble(QStringLiteral("“") + fileName(*path) + QStringLiteral("” could not be played — ") + reason);
    // Nothing plays until the next file starts: the bar must offer Play, not Pause.
    m_head.setPlaying(false);
    recordFileProblem(*path);
    ++m_failures;
    if (m_previewPath)
        return; // a failed preview never advances
    if (m_failures < std::min(int(m_playlist.size()), failureLimit))
        QTimer::singleShot(advanceAfterFailureMs, this, &PlaybackController::advanceAfterFailure);
}

void PlaybackController::recordFileProblem(const QString& path)
{
    QPointer<PlaybackController> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        const bool exists = QFileInfo::exists(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, exists] {
                if (!self)
                    return;
                self->m_problems.insert(path, exists ? FileProblem::corrupted : FileProblem::missing);
                emit self->problemsChanged();
            },
            Qt::QueuedConnection);
    });
}

void PlaybackController::advanceAfterFailure()
{
    if (!m_trouble)
        return;
    if (const auto next = indexAfterEnd())
        playAt(*next);
}

// ---- rows and filters

QList<PlaylistRow> folderRows(const QStringList& paths, const QString& root)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const auto headingOf = [&](const QString& path) {
        const QString folder = parentFolder(path);
        if (folder == root || folder + QLatin1Char('/') == prefix)
            return fileName(QDir::cleanPath(root));
        if (folder.startsWith(prefix))
            return folder.mid(prefix.size());
        return fileName(folder);
    };
    QStringList headings;
    QHash<QString, QStringList> videosUnder;
    for (const QString& path : paths) {
        const QString heading = headingOf(path);
        auto found = videosUnder.find(heading);
        if (found == videosUnder.end()) {
            headings.append(heading);
            found = videosUnder.insert(heading, {});
        }
        found->append(path);
    }
    QList<PlaylistRow> rows;
    rows.reserve(paths.size() + headings.size());
    for (const QString& heading : std::as_const(headings)) {
        rows.append(PlaylistRow::heading(heading));
        for (const QString& path : std::as_const(videosUnder[heading]))
            rows.append(PlaylistRow::video(path));
    }
    return rows;
}

QList<PlaylistRow> PlaybackController::buildRows() const
{
    const QString query = m_nameFilter.trimmed().toLower();
    const QStringList paths = filterHiddenPaths(m_playlist, m_library.hidden(), m_mode == PlayMode::hidden);
    const bool tagFiltered = !m_tagFilter.isEmpty() || !m_tagExcluded.isEmpty();

    QStringList kept;
    for (const QString& path : paths) {
        if (!query.isEmpty() && !fileName(path).toLower().contains(query))
            continue;
        if (tagFiltered) {
            const QStringList tags = m_library.getTags(path);
            if (std::any_of(m_tagExcluded.begin(), m_tagExcluded.end(),
                            [&](const QString& tag) { return containsIgnoringCase(tags, tag); }))
                continue;
            if (!m_tagFilter.isEmpty()) {
                auto has = [&](const QString& tag) { return containsIgnoringCase(tags, tag); };
                const bool wanted = m_tagFilterMode == TagFilterMode::all
                                        ? std::all_of(m_tagFilter.begin(), m_tagFilter.end(), has)
                                        : std::any_of(m_tagFilter.begin(), m_tagFilter.end(), has);
                if (!wanted)
                    continue;
            }
        }
        kept.append(path);
    }

    QList<PlaylistRow> rows;
    const bool headings =
        m_library.playlistSort() == PlaylistSort::folder && m_root && m_mode == PlayMode::folder;
    if (!headings) {
        for (const QString& path : std::as_const(kept))
            rows.append(PlaylistRow::video(path));
        return rows;
    }
    return folderRows(kept, *m_root);
}

void PlaybackController::rebuildRows()
{
    pruneTagFilter();
    m_rows = buildRows();
    emit rowsChanged();
    if (m_library.order() == PlayOrder::shuffle)
        reshuffle(m_index);
}

QStringList PlaybackController::visibleVideos() const
{
    QStringList videos;
    for (const PlaylistRow& row : m_rows)
        if (row.kind == PlaylistRow::Kind::video)
            videos.append(row.text);
    return videos;
}

void PlaybackController::setNameFilter(const QString& text)
{
    if (m_nameFilter != text) {
        m_nameFilter = text;
        emit nameFilterChanged();
    }
    m_filterWork.start(); // restarting cancels the pending rebuild
}

void PlaybackController::setTagFilterMode(TagFilterMode mode)
{
    m_tagFilterMode = mode;
    emit tagFilterChanged();
    rebuildRows();
}

QList<std::pair<QString, int>> PlaybackController::countPlaylistTags() const
{
    // Counted by exact spelling first (the same few spellings recur on every video), then folded
    // by case: the chip shows the spelling met first in playlist order.
    struct Seen {
        int count = 0;
        qsizetype first = 0;
    };
    QHash<QString, Seen> exact;
    qsizetype met = 0;
    const TagStore& tags = m_library.shownTags();
    for (const QString& path : m_playlist) {
        const auto found = tags.constFind(videoKey(path));
        if (found == tags.cend())
            continue;
        for (const QString& tag : *found) {
            auto at = exact.find(tag);
            if (at == exact.end())
                at = exact.insert(tag, {0, met});
            ++at->count;
            ++met;
        }
    }
    QHash<QString, int> counts;
    QHash<QString, std::pair<qsizetype, QString>> spelling; // lower case -> (first met, spelling)
    for (auto it = exact.cbegin(); it != exact.cend(); ++it) {
        const QString low = it.key().toLower();
        counts[low] += it->count;
        const auto at = spelling.constFind(low);
        if (at == spelling.cend() || it->first < at->first)
            spelling.insert(low, {it->first, it.key()});
    }
    QList<TagCount> pairs;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        pairs.append({it.key(), it.value()});
    sortByCountThenName(pairs);
    QList<std::pair<QString, int>> result;
    for (const auto& [low, count] : std::as_const(pairs))
        result.append({spelling.value(low).second, count});
    return result;
}

bool PlaybackController::isTagWanted(const QString& tag) const
{
    return containsIgnoringCase(m_tagFilter, tag);
}

bool PlaybackController::isTagExcluded(const QString& tag) const
{
    return containsIgnoringCase(m_tagExcluded, tag);
}

void PlaybackController::cycleTagFilter(const QString& tag)
{
    auto find = [&](const QStringList& list) {
        return std::find_if(list.begin(), list.end(), [&](const QString& entry) {
            return entry.compare(tag, Qt::CaseInsensitive) == 0;
        });
    };
    if (auto wanted = find(m_tagFilter); wanted != m_tagFilter.end()) {
        const QString stored = *wanted;
        m_tagFilter.removeAll(stored);
        m_tagExcluded.append(stored);
    } else if (auto excluded = find(m_tagExcluded); excluded != m_tagExcluded.end()) {
        m_tagExcluded.removeAll(QString(*excluded));
    } else {
        m_tagFilter.append(tag);
    }
    emit tagFilterChanged();
    rebuildRows();
}

void PlaybackController::clearTagFilter()
{
    if (m_tagFilter.isEmpty() && m_tagExcluded.isEmpty())
        return;
    m_tagFilter.clear();
    m_tagExcluded.clear();
    emit tagFilterChanged();
    rebuildRows();
}

void PlaybackController::pruneTagFilter()
{
    // While the library is read at start-up every tag would look absent: the filter stays.
    if ((m_tagFilter.isEmpty() && m_tagExcluded.isEmpty()) || m_library.loading())
        return;
    // Only the filter's own tags are looked for, and the walk ends once every one was met.
    QStringList missing = m_tagFilter + m_tagExcluded;
    const TagStore& tags = m_library.tags();
    for (const QString& path : std::as_const(m_playlist)) {
        const auto found = tags.constFind(videoKey(path));
        if (found == tags.cend())
            continue;
        for (const QString& tag : *found)
            missing.removeIf(
                [&](const QString& wanted) { return wanted.compare(tag, Qt::CaseInsensitive) == 0; });
        if (missing.isEmpty())
            break;
    }
    auto absent = [&](const QString& tag) { return containsIgnoringCase(missing, tag); };
    const qsizetype removed = m_tagFilter.removeIf(absent) + m_tagExcluded.removeIf(absent);
    if (removed > 0)
        emit tagFilterChanged();
}

// ---- playlist sources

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
    QThreadPool::globalInstance()->start([self, folder, cancel, generation, apply = std::move(apply)] {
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
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir()) {
        openFolder(paths.first());
        return;
    }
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

    if (start && m_playlist.contains(*start)) {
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
    if (m_playlist.isEmpty() && !m_enginePath.isEmpty() && !m_engineOnPreview) {
        // The last video left the playlist (hidden, moved away): the player lets go of it, so the
        // bar does not go on playing and counting what the stage no longer shows.
        m_engine->unload();
        m_enginePath.clear();
        m_head.setPosition(0);
        m_head.setDuration(0);
        m_head.setPlaying(false);
    }
    emit currentChanged();
    rebuildRows();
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

#include "moc_PlaybackController.cpp"
