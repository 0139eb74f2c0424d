// Transcriptions asked for by the panels: one at a time, into the open profile's evidence
// store through the journal, with its progress and outcome on the app model and the speech
// models unloaded after every run.

#include "AppModel.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/SpeechModel.h"
#include "evidence/SpeechTranscriber.h"
#include "library/BackgroundWork.h"
#include "modelpacks/AICapability.h"

namespace brc {

void AppModel::attachJournal(EvidenceJournal& journal)
{
    m_journal = &journal;
}

QVariantMap AppModel::transcriptLinesMap() const
{
    QVariantMap map;
    for (auto it = m_transcriptLines.constBegin(); it != m_transcriptLines.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void AppModel::setJobNotice(const std::optional<QString>& text)
{
    if (m_jobNotice == text)
        return;
    m_jobNotice = text;
    emit jobNoticeChanged();
}

void AppModel::startTranscription(const QString& path)
{
    if (m_transcribingPath || !m_journal || path.isEmpty())
        return;
    // The model packs' own test of an installed speech model: its folder with every part.
    if (!AICapability::hasSpeechModel(m_journal->root())) {
        setJobNotice(QStringLiteral("The speech model is not installed. Install it in Settings → AI."));
        return;
    }
    const QString models = speechModelFolder(m_journal->root());
    m_transcribing = m_makeTranscriber
                         ? m_makeTranscriber(models)
                         : std::make_shared<SpeechTranscriber>(models, SpeechTranscriber::defaultSource);
    m_transcribingPath = path;
    const quint64 run = ++m_transcriptionRun;
    m_transcribeProgress = SpeechProgress{QLatin1String(SpeechProgress::readingStage), 0, 0, 0};
    emit transcriptionChanged();
    m_journal->transcribe(
        path, m_transcribing,
        [self = QPointer<AppModel>(this), run](const SpeechProgress& progress) {
            postToGui(self, [progress, run](AppModel& app) { app.reportTranscribeProgress(progress, run); });
        },
        [self = QPointer<AppModel>(this), path](EvidenceJournal::TranscribeResult result) {
            if (self)
                self->finishTranscription(result, path);
        });
}

void AppModel::reportTranscribeProgress(const SpeechProgress& progress, quint64 run)
{
    // Reports are posted from the speech threads and may arrive after their run ended, even
    // after the next run started: only the running transcription's own reports count.
    if (!m_transcribingPath || run != m_transcriptionRun)
        return;
    m_transcribeProgress = progress;
    emit transcriptionChanged();
}

void AppModel::cancelTranscription()
{
    if (m_transcribing)
        m_transcribing->cancelFlag()->raise();
}

void AppModel::finishTranscription(const std::expected<SpeechPassResult, SpeechPassFailure>& result,
                                   const QString& path)
{
    if (result) {
        m_transcriptLines.insert(path, result->lines);
        emit transcriptLinesChanged();
        setJobNotice(QStringLiteral("Transcribed ") + QString::number(result->lines) +
                     QStringLiteral(" lines."));
    } else if (std::holds_alternative<SpeechCancelled>(result.error())) {
        setJobNotice(QStringLiteral("Transcribing was cancelled."));
    } else if (const auto* refusal = std::get_if<SpeechPassRefusal>(&result.error())) {
        setJobNotice(refusal->message());
    } else {
        setJobNotice(QStringLiteral("Transcribing stopped: ") +
                     std::get<SpeechError>(result.error()).description() +
                     QStringLiteral(". If the speech model is missing, install it in Settings → AI."));
    }
    if (m_transcribing)
        m_transcribing->unloadModel();
    m_transcribing.reset();
    m_transcribingPath.reset();
    m_transcribeProgress.reset();
    emit transcriptionChanged();
}

} // namespace brc
