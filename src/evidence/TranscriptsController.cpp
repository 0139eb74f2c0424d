/*
 * Runs a transcription through the journal and keeps the state that views read. startTranscription
 * fills that state, numbers the run and hands the pass over with two callbacks. Progress is posted
 * to the GUI thread and lands in reportTranscribeProgress; the result goes to finishTranscription,
 * which tells the outcome and empties the running state. A set m_transcribingPath is the busy mark
 * that starts and reports both test.
 */
#include "TranscriptsController.h"

#include "SpeechModel.h"
#include "SpeechTranscriber.h"
#include "library/BackgroundWork.h"
#include "library/TextFormat.h"
#include "modelpacks/AICapability.h"

namespace brc {

TranscriptsController::TranscriptsController(EvidenceJournal& journal, StatusSink tellStatus, QObject* parent)
    : QObject(parent), m_journal(&journal), m_tellStatus(std::move(tellStatus))
{
}

TranscriptsController::~TranscriptsController() = default;

QString TranscriptsController::transcribeProgressText() const
{
    return m_transcribeProgress ? m_transcribeProgress->text() : QString();
}

QVariantMap TranscriptsController::transcriptLinesMap() const
{
    QVariantMap map;
    for (auto it = m_transcriptLines.constBegin(); it != m_transcriptLines.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void TranscriptsController::startTranscription(const QString& path)
{
    // A destroyed journal leaves the QPointer null; such a request, like one made during a run,
    // ends without an outcome told.
    if (m_transcribingPath || !m_journal || path.isEmpty())
        return;
    // The model packs' own test of an installed speech model: its folder with every part.
    if (!AICapability::hasSpeechModel(m_journal->root())) {
        tell(path, QStringLiteral("The speech model is not installed. Install it in Settings → AI."));
        return;
    }
    const QString models = speechModelFolder(m_journal->root());
    m_transcribing = m_makeTranscriber
                         ? m_makeTranscriber(models)
                         : std::make_shared<SpeechTranscriber>(models, SpeechTranscriber::defaultSource);
    m_transcribingPath = path;
    // The progress callback carries its own copy: a report left over from run 1 that arrives
    // during run 2 brings 1 against a counter of 2.
    const quint64 run = ++m_transcriptionRun;
    m_transcribeProgress = SpeechProgress{QLatin1String(SpeechProgress::readingStage), 0, 0, 0};
    emit transcriptionChanged();
    if (!m_outcomePath.isEmpty() || !m_outcomeText.isEmpty()) {
        m_outcomePath.clear();
        m_outcomeText.clear();
        emit outcomeChanged();
    }
    m_journal->transcribe(
        path, m_transcribing,
        [self = QPointer<TranscriptsController>(this), run](const SpeechProgress& progress) {
            postToGui(self, [progress, run](TranscriptsController& controller) {
                controller.reportTranscribeProgress(progress, run);
            });
        },
        [self = QPointer<TranscriptsController>(this), path](EvidenceJournal::TranscribeResult result) {
            if (self)
                self->finishTranscription(result, path);
        });
}

void TranscriptsController::reportTranscribeProgress(const SpeechProgress& progress, quint64 run)
{
    // Reports are posted from the speech threads and may arrive after their run ended, even
    // after the next run started: only the running transcription's own reports count.
    if (!m_transcribingPath || run != m_transcriptionRun)
        return;
    m_transcribeProgress = progress;
    emit transcriptionChanged();
}

void TranscriptsController::cancelTranscription()
{
    // The path stays set after this, so a new start is still dropped until the result arrives and
    // finishTranscription clears it.
    if (m_transcribing)
        m_transcribing->cancelFlag()->raise();
}

void TranscriptsController::finishTranscription(const EvidenceJournal::TranscribeResult& result,
                                                const QString& path)
{
    if (result) {
        m_transcriptLines.insert(path, result->lines);
        emit transcriptLinesChanged();
        tell(path, QStringLiteral("Transcribed ") + QString::number(result->lines) + u' ' +
                       countWord(result->lines, QStringLiteral("line."), QStringLiteral("lines.")));
    } else if (std::holds_alternative<SpeechCancelled>(result.error())) {
        tell(path, QStringLiteral("Transcribing was cancelled."));
    } else if (const auto* refusal = std::get_if<SpeechPassRefusal>(&result.error())) {
        tell(path, refusal->message());
    } else {
        // std::get throws on any other type, so a further kind of error needs its own branch
        // above.
        tell(path, QStringLiteral("Transcribing stopped: ") +
                       std::get<SpeechError>(result.error()).description() +
                       QStringLiteral(". If the speech model is missing, install it in Settings → AI."));
    }
    // transcribing() hands out the shared pointer, so the reset below may not destroy the
    // transcriber; unloading does not wait for its last holder.
    if (m_transcribing)
        m_transcribing->unloadModel();
    m_transcribing.reset();
    // Cleared after tell(): a direct listener of the outcome that starts another run at once is
    // turned away.
    m_transcribingPath.reset();
    m_transcribeProgress.reset();
    emit transcriptionChanged();
}

void TranscriptsController::tell(const QString& path, const QString& text)
{
    // Set before the signal and the sink, so whoever they call reads the new pair.
    m_outcomePath = path;
    m_outcomeText = text;
    emit outcomeChanged();
    m_tellStatus(text);
}

} // namespace brc

#include "moc_TranscriptsController.cpp"
