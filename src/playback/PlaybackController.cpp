/*
 * Turns playlist steps, previews and the engine's reports into one playback state. Every start
 * passes through startEngine, which resets the playhead and hands the engine a file; the engine
 * then answers through callbacks for time, end, failure and an abandoned share. The preview path
 * overrides the playlist index as the current video, while m_enginePath and m_engineOnPreview
 * remember what the engine was last given, and the two can differ once a preview has ended.
 * Positions must therefore be saved before the current video changes, or they no longer match the
 * engine's file.
 */
#include "PlaybackController.h"

#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/MediaCache.h"
#include "playback/PlaylistPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace brc {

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
    m_engine->onAbandoned = [this](const QString& path) { handleAbandoned(path); };

    m_filterWork.setSingleShot(true);
    // Starting a single-shot timer again while it waits pushes its timeout back, so a burst of
    // starts ends in one rebuild.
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
    m_names.reset();
    emit playlistChanged();
    // The index stays as it was, but the entry behind it may now be another video.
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

// A preview wins over the playlist entry. An index outside the list, as after the list has shrunk,
// yields nothing rather than a bad access.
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
    // The position is handed to the library on every tick, but the state is saved only on ticks 6,
    // 12, 18 and so on.
    if (++m_ticks % 6 == 0)
        m_library.saveState();
}

void PlaybackController::savePosition()
{
    // The head shows what the engine plays; while that is a preview (or a preview that ended and
    // was not replaced) its position is no playlist video's.
    const auto path = currentPath();
    // The flag catches what comparing paths cannot: a preview of the very file that is also the
    // current entry.
    if (!path || m_engineOnPreview || *path != m_enginePath)
        return;
    // startEngine sets the head to 0 before the engine has reported anything; saving that 0 would
    // overwrite the position the file is about to resume from.
    if (m_head.position() > 0)
        m_library.saveProgress(*path, m_head.position(), m_head.duration());
}

// Callers save the old position first, because the head and m_enginePath are overwritten here.
void PlaybackController::startEngine(const QString& path, bool preview)
{
    setTrouble(std::nullopt);
    clearProblem(path);
    m_head.setPosition(0);
    // A length already known shows at once; otherwise 0 stands for unknown until the engine
    // reports one.
    m_head.setDuration(m_media.findDuration(path).value_or(0));
    m_engine->setRate(m_library.speed());
    m_engine->setVolume(m_library.volume());
    m_enginePath = path;
    m_engineOnPreview = preview;
    m_engine->load(path, m_library.progress().value(path, 0));
    m_engine->play();
    m_head.setPlaying(true);
}

// Any index is accepted and wrapped: with 5 entries, 5 becomes 0 and -1 becomes 4.
void PlaybackController::playAt(int i)
{
    if (m_playlist.isEmpty())
        return;
    setPreviewPath(std::nullopt);
    // Must run before setIndex: afterwards the current path would be the new entry, no longer
    // match the engine's file, and the old position would be dropped.
    savePosition();
    const int n = int(m_playlist.size());
    setIndex(((i % n) + n) % n);
    // setIndex is silent when the same entry plays again, so the change is announced here as well.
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
    // Saved while the playlist entry is still the current path. m_index is left alone, so the
    // entry is there to return to when the preview ends.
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
    // Recorded only while no length is known for the file, so the frequent time reports do not
    // write it again and again.
    if (path && !m_engineOnPreview && *path == m_enginePath && m_head.duration() > 0 &&
        !m_media.findDuration(*path))
        m_media.recordDuration(*path, m_head.duration());
}

void PlaybackController::handleEnded()
{
    if (m_tagPanelOpen) {
        // The move to the next video waits until the panel closes or the user presses play,
        // whichever comes first.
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
        // With 5 entries, index 4 gives 5 < 5, so playback ends there instead of wrapping.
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

// Returns an index into the playlist, though the step is taken in the bag or the visible videos.
// For a playlist a, b, c, d with the sequence a, c, d, a step of 1 from a lands on c and returns
// 2; a step of -1 from a wraps to d and returns 3.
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
        // A video in the sequence that is no longer in the playlist leaves the index where it is.
        return position >= 0 ? int(position) : m_index;
    }
    // Reached when the current video is not in the sequence, or there is none: the step then runs
    // through the whole playlist.
    return ((m_index + delta) % n + n) % n;
}

void PlaybackController::reshuffle(int index)
{
    QStringList bag = visibleVideos();
    std::shuffle(bag.begin(), bag.end(), *QRandomGenerator::global());
    // The given entry is moved to the front, where stepIndex relies on finding it, and appears
    // only once. An index outside the playlist leaves a plain shuffle.
    if (index >= 0 && index < m_playlist.size()) {
        const QString first = m_playlist[index];
        bag.removeAll(first);
        bag.prepend(first);
    }
    m_bag = bag;
}

void PlaybackController::skip(double seconds)
{
    // The target is kept within the file: 5 seconds minus 10 gives 0, and 95 plus 10 in a file of
    // 100 gives 100. While the length is unknown only the lower bound applies.
    double t = std::max(0.0, m_head.position() + seconds);
    if (m_head.duration() > 0)
        t = std::min(t, m_head.duration());
    m_engine->seek(t);
    // Shown at once, so a second skip made before the engine's next report adds to this target and
    // not to the old position.
    m_head.setPosition(t);
}

void PlaybackController::stop()
{
    if (const auto path = currentPath()) {
        QHash<QString, double> progress = m_library.progress();
        QHash<QString, double> seen = m_library.progressSeen();
        // Forgetting the saved position makes the next start begin at 0. The head is zeroed below,
        // which also keeps the next tick from saving the old position again.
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
        // Cleared before advancing, so that closing the panel later does not advance a second
        // time.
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
    // The count bounds the chain of advances, so a list of unplayable files does not cycle
    // forever. With a single entry the limit is 1, so the failed file is not tried again.
    if (m_failures < std::min(int(m_playlist.size()), failureLimit))
        QTimer::singleShot(advanceAfterFailureMs, this, &PlaybackController::advanceAfterFailure);
}

void PlaybackController::handleAbandoned(const QString& path)
{
    const QString key = videoKey(path);
    const qsizetype slash = key.indexOf(u'/');
    // The share is the key's first part: “Films/a.mp4” gives “Films”. A key that starts with a
    // slash or has none names no share, and the notice leaves it out.
    const QString share = key.startsWith(u'/') || slash <= 0 ? QString() : key.first(slash);
    emit notice(QStringLiteral("A share did not answer"),
                QStringLiteral("“") + fileName(path) + QStringLiteral("”") +
                    (share.isEmpty() ? QString() : QStringLiteral(" on “") + share + QStringLiteral("”")) +
                    QStringLiteral(" did not answer, so the player went on without it. It plays again once "
                                   "the share answers."));
}

void PlaybackController::recordFileProblem(const QString& path)
{
    // The controller may be gone before the check is done. The answer is therefore queued to the
    // application object, and the guarded pointer is tested only there.
    QPointer<PlaybackController> self(this);
    runDiskWork(DiskWork::fileChecks, path, [self, path] {
        const bool exists = QFileInfo::exists(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, exists] {
                if (!self)
                    return;
                // A file that exists yet failed to play counts as corrupted; one that is not found
                // counts as missing.
                self->m_problems.insert(path, exists ? FileProblem::corrupted : FileProblem::missing);
                emit self->problemsChanged();
            },
            Qt::QueuedConnection);
    });
}

void PlaybackController::advanceAfterFailure()
{
    // A file started during the delay has cleared the trouble in startEngine, and the timer must
    // not jump away from it.
    if (!m_trouble)
        return;
    if (const auto next = indexAfterEnd())
        playAt(*next);
}

} // namespace brc

#include "moc_PlaybackController.cpp"
