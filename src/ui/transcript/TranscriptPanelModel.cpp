/*
 * Decides which transcript rows the panel shows and makes the player follow a chosen row. The
 * attached player names the current video, loadLines reads its transcript from the journal's store
 * into m_lines, and runSearch fills m_hits while text is typed. Both end in showRows, which hands
 * one of the two lists to the row model. Player, journal and library can be attached in any order,
 * since each setter loads or searches again and a missing one is treated as having nothing to
 * give.
 */
#include "TranscriptPanelModel.h"

#include "evidence/EvidenceJournal.h"
#include "evidence/SpeechPass.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"

#include <QLocale>
#include <cmath>

namespace brc {

// Infinity would have no clock reading, so it is shown as zero.
QString transcriptTimeText(double seconds)
{
    return clockText(std::isinf(seconds) ? 0 : seconds);
}

// The row list is a child of this object, and Qt deletes it along with the panel model.
TranscriptPanelModel::TranscriptPanelModel(QObject* parent)
    : QObject(parent), m_rows(new TranscriptLineList(this))
{
}

QObject* TranscriptPanelModel::playerObject() const
{
    return m_player.data();
}

void TranscriptPanelModel::setPlayerObject(QObject* player)
{
    if (m_player == player)
        return;
    // The playhead is a separate sender, so it needs its own disconnect, or the old player's
    // position would still be reported. That also drops a seek which seekWhenLoaded left waiting
    // there.
    if (m_player) {
        disconnect(m_player, nullptr, this, nullptr);
        disconnect(m_player->head(), nullptr, this, nullptr);
    }
    // An object of another type casts to null and leaves the panel without a player; loadLines
    // then empties the rows.
    m_player = qobject_cast<PlaybackController*>(player);
    if (m_player) {
        connect(m_player, &PlaybackController::currentChanged, this, [this] {
            // A video that starts over (a looping playlist, a replay) keeps its rows: read again,
            // they would be made anew under the pointer, the focus and a click on its way.
            if (currentPath() != m_linesPath)
                loadLines();
            emit stateChanged();
        });
        connect(m_player->head(), &Playhead::positionChanged, this, &TranscriptPanelModel::positionChanged);
    }
    emit attached();
    loadLines();
}

QObject* TranscriptPanelModel::journalObject() const
{
    return m_journal.data();
}

void TranscriptPanelModel::setJournalObject(QObject* journal)
{
    if (m_journal == journal)
        return;
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    m_journal = qobject_cast<EvidenceJournal*>(journal);
    if (m_journal)
        connect(m_journal, &EvidenceJournal::storeChanged, this, &TranscriptPanelModel::loadLines);
    emit attached();
    loadLines();
}

QObject* TranscriptPanelModel::libraryObject() const
{
    return m_library.data();
}

void TranscriptPanelModel::setLibraryObject(QObject* library)
{
    if (m_library == library)
        return;
    if (m_library) {
        disconnect(m_library, nullptr, this, nullptr);
        disconnect(m_library->lock(), nullptr, this, nullptr);
    }
    m_library = qobject_cast<Library*>(library);
    if (m_library) {
        // What a locked list keeps out of the search follows the list and its lock.
        connect(m_library, &Library::hiddenChanged, this, &TranscriptPanelModel::runSearch);
        connect(m_library->lock(), &HiddenLock::isUnlockedChanged, this, &TranscriptPanelModel::runSearch);
    }
    emit attached();
    // Only the search is run again, because the current video's own lines are not filtered by the
    // hidden list.
    runSearch();
}

void TranscriptPanelModel::setTyped(const QString& text)
{
    if (m_typed == text)
        return;
    // The text is kept as typed; searching() and the query trim it, so blanks alone count as no
    // search.
    m_typed = text;
    emit typedChanged();
    runSearch();
}

void TranscriptPanelModel::setTranscribingPath(const QString& path)
{
    if (m_transcribingPath == path)
        return;
    m_transcribingPath = path;
    emit stateChanged();
}

void TranscriptPanelModel::setProgressText(const QString& text)
{
    if (m_progressText == text)
        return;
    m_progressText = text;
    emit stateChanged();
}

void TranscriptPanelModel::setLineCounts(const QVariantMap& counts)
{
    // Has to be worked out before the flag and the map change. The first counts handed in trigger
    // no read, while a later difference, such as a video going from 40 lines to 41, reads the
    // transcript again.
    const bool reload = m_lineCountsSet && counts != m_lineCounts;
    m_lineCountsSet = true;
    if (counts == m_lineCounts)
        return;
    m_lineCounts = counts;
    if (reload)
        loadLines();
    emit stateChanged();
}

void TranscriptPanelModel::setOutcomePath(const QString& path)
{
    if (m_outcomePath == path)
        return;
    m_outcomePath = path;
    emit stateChanged();
}

void TranscriptPanelModel::setOutcomeText(const QString& text)
{
    if (m_outcomeText == text)
        return;
    m_outcomeText = text;
    emit stateChanged();
}

// The outcome belongs to one video: it disappears when another plays and is back when that video
// returns. The test for an empty path keeps an unset outcome path from matching when nothing
// plays.
QString TranscriptPanelModel::noticeText() const
{
    const QString path = currentPath();
    return !path.isEmpty() && path == m_outcomePath ? m_outcomeText : QString();
}

QString TranscriptPanelModel::currentPath() const
{
    return m_player ? m_player->currentPathText() : QString();
}

bool TranscriptPanelModel::searching() const
{
    return !m_typed.trimmed().isEmpty();
}

bool TranscriptPanelModel::transcribingThis() const
{
    const QString current = currentPath();
    return !current.isEmpty() && current == m_transcribingPath;
}

// One transcription at a time: while any path is being transcribed, the answer is no for every
// video.
bool TranscriptPanelModel::canTranscribe() const
{
    return !currentPath().isEmpty() && m_transcribingPath.isEmpty();
}

QString TranscriptPanelModel::transcribeTitle() const
{
    const auto count = m_lineCounts.constFind(currentPath());
    if (currentPath().isEmpty() || count == m_lineCounts.constEnd())
        return QStringLiteral("Transcribe");
    return QStringLiteral("Transcribed · ") + QLocale().toString(count->toLongLong()) + u' ' +
           countWord(count->toLongLong(), QStringLiteral("line"), QStringLiteral("lines"));
}

// Progress on the current video goes before the line count. The count is that of the video's own
// lines, also while search results are listed.
QString TranscriptPanelModel::statusText() const
{
    if (transcribingThis() && !m_progressText.isEmpty())
        return m_progressText;
    if (!m_lines.isEmpty())
        return QString::number(m_lines.size()) + u' ' +
               countWord(m_lines.size(), QStringLiteral("line"), QStringLiteral("lines"));
    return {};
}

QString TranscriptPanelModel::emptyText() const
{
    if (searching())
        return QStringLiteral("Nothing matches “") + m_typed.trimmed() + QStringLiteral("”.");
    if (transcribingThis())
        return QStringLiteral("Transcribing this video — lines appear as they are written.");
    return QStringLiteral("No transcript for this video yet. Press Transcribe above to make one.");
}

double TranscriptPanelModel::position() const
{
    return m_player ? m_player->head()->position() : 0;
}

void TranscriptPanelModel::loadLines()
{
    const QString current = currentPath();
    // Recorded before the read, so that the player's currentChanged handler can tell a replay of
    // the same video from a new one.
    m_linesPath = current;
    if (current.isEmpty()) {
        m_lines.clear();
        m_hits.clear();
        showRows();
        emit stateChanged();
        return;
    }
    const std::shared_ptr<EvidenceStore> store = m_journal ? m_journal->store() : nullptr;
    // A default-made std::expected holds an empty list, so having no store ends the same way as a
    // failed read: no lines.
    const auto read =
        store ? store->readTranscript(current) : std::expected<QList<TranscriptLine>, EvidenceError>();
    m_lines = read ? *read : QList<TranscriptLine>();
    // runSearch shows the rows and emits stateChanged itself, hence the return. The lines read
    // above are kept for when the search text is cleared.
    if (searching()) {
        runSearch();
        return;
    }
    m_hits.clear();
    showRows();
    emit stateChanged();
}

// Lists the paths a search must leave out. The list is empty without a library or when the lock is
// open.
QStringList TranscriptPanelModel::excludedPaths() const
{
    QStringList paths;
    if (!m_library || m_library->lock()->isUnlocked())
        return paths;
    for (const QString& key : m_library->hidden()) {
        paths.append(pathFromVideoKey(key));
        // A key that is itself an absolute path is added as well when the mapping changed it, so
        // both forms are left out.
        if (key.startsWith(QLatin1Char('/')) && paths.last() != key)
            paths.append(key);
    }
    return paths;
}

void TranscriptPanelModel::runSearch()
{
    if (!searching()) {
        // Without search text the old hits are dropped, and showRows goes back to the video's own
        // lines.
        m_hits.clear();
    } else {
        const std::shared_ptr<EvidenceStore> store = m_journal ? m_journal->store() : nullptr;
        const auto found = store ? store->searchTranscripts(m_typed.trimmed(), searchLimit, excludedPaths())
                                 : std::expected<QList<TranscriptLine>, EvidenceError>();
        m_hits = found ? *found : QList<TranscriptLine>();
        // A key whose volume is not mounted maps to a path the store may not hold: check each hit.
        if (m_library && !m_library->lock()->isUnlocked() && !m_library->hidden().isEmpty())
            m_hits.removeIf([this](const TranscriptLine& hit) {
                return m_library->hidden().contains(videoKey(hit.path));
            });
    }
    showRows();
    emit stateChanged();
}

void TranscriptPanelModel::showRows()
{
    m_rows->setLines(searching() ? m_hits : m_lines, currentPath());
}

void TranscriptPanelModel::playFrom(int row)
{
    if (!m_player || row < 0 || row >= m_rows->count())
        return;
    // A copy, because starting another video can lead to loadLines, which replaces the list a
    // reference would point into.
    const TranscriptLine line = m_rows->lines()[row];
    const QString current = currentPath();
    // A line without a path counts as one of the current video.
    if (line.path == current || line.path.isEmpty()) {
        if (current.isEmpty())
            return;
        m_player->engine().seek(line.start);
        // position() reads the playhead, not the engine, so the playhead is moved along with the
        // seek.
        m_player->head()->setPosition(line.start);
        return;
    }
    // A search result of another video: that video plays from the line.
    if (m_player->playlist().contains(line.path))
        m_player->playPath(line.path);
    else
        m_player->preview(line.path);
    seekWhenLoaded(line.path, line.start);
}

void TranscriptPanelModel::seekWhenLoaded(const QString& path, double seconds)
{
    // Drops a seek still waiting from an earlier click, so that the last chosen line wins.
    disconnect(m_pendingSeek);
    // The engine knows the new video's length once it plays it; a seek before that is lost.
    m_pendingSeek = connect(m_player->head(), &Playhead::positionChanged, this, [this, path, seconds] {
        // Another video has taken over in the meantime, so the seek is given up instead of landing
        // in the wrong one.
        if (!m_player || currentPath() != path) {
            disconnect(m_pendingSeek);
            return;
        }
        // Stays connected and tries again at the next position change: with a length of 0 twice
        // and then 90, the third call does the seek.
        if (m_player->engine().duration() <= 0)
            return;
        // Disconnected before the playhead is moved, since setPosition can emit positionChanged
        // and would call this handler again.
        disconnect(m_pendingSeek);
        m_player->engine().seek(seconds);
        m_player->head()->setPosition(seconds);
    });
}

// Starts no work itself but sends out a request; the state shown changes when setTranscribingPath
// and setProgressText are called.
void TranscriptPanelModel::transcribe()
{
    const QString current = currentPath();
    if (!current.isEmpty())
        emit Notifications::instance().transcribeRequested(current);
}

void TranscriptPanelModel::cancelTranscription()
{
    emit Notifications::instance().transcribeCancelled();
}

} // namespace brc

#include "moc_TranscriptPanelModel.cpp"
