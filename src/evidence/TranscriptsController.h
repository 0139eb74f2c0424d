#pragma once
// The transcriptions the panels ask for: one at a time, into the open profile's evidence store
// through the journal, with the running video, its progress and the line counts of finished runs
// for the views to show. The outcome of each run is told as a one-line status through the
// function the program hands in. The speech models are unloaded after every run.
// Lives on the GUI thread; the speech pass itself runs on the journal's worker.

#include "EvidenceJournal.h"
#include "SpeechPass.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace brc {

class SpeechTranscriber;

class TranscriptsController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString transcribingPath READ transcribingPathText NOTIFY transcriptionChanged)
    Q_PROPERTY(QString transcribeProgressText READ transcribeProgressText NOTIFY transcriptionChanged)
    Q_PROPERTY(QVariantMap transcriptLines READ transcriptLinesMap NOTIFY transcriptLinesChanged)
    Q_PROPERTY(QString outcomePath READ outcomePath NOTIFY outcomeChanged)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY outcomeChanged)

public:
    // Where the outcome of a run (or why it did not start) is told.
    using StatusSink = std::function<void(const QString& text)>;
    // Makes the transcriber of one run on the speech model folder; tests hand in their own.
    using TranscriberFactory = std::function<std::shared_ptr<SpeechTranscriber>(const QString& modelsRoot)>;

    TranscriptsController(EvidenceJournal& journal, StatusSink tellStatus, QObject* parent = nullptr);
    ~TranscriptsController() override;

    void setTranscriberFactory(TranscriberFactory factory) { m_makeTranscriber = std::move(factory); }

    // The video being transcribed; none when no transcription runs.
    const std::optional<QString>& transcribingPath() const { return m_transcribingPath; }
    QString transcribingPathText() const { return m_transcribingPath.value_or(QString()); }
    const std::shared_ptr<SpeechTranscriber>& transcribing() const { return m_transcribing; }
    const std::optional<SpeechProgress>& transcribeProgress() const { return m_transcribeProgress; }
    QString transcribeProgressText() const;
    // Lines stored by this run's transcriptions, by video path.
    const QHash<QString, int>& transcriptLines() const { return m_transcriptLines; }
    QVariantMap transcriptLinesMap() const;

    // Transcribes the video into the open profile's store, one run at a time: a request while
    // one runs is dropped. Tells the outcome through the status sink.
    Q_INVOKABLE void startTranscription(const QString& path);
    // Raises the running transcription's stop flag; nothing when none runs.
    Q_INVOKABLE void cancelTranscription();
    // Stores a progress report of the transcription numbered `run`; a report of a run that has
    // ended (even when another run has started since) is dropped.
    void reportTranscribeProgress(const SpeechProgress& progress, quint64 run);
    // Counts the transcriptions started in this run of the program.
    quint64 transcriptionRun() const { return m_transcriptionRun; }
    // The last outcome told (how a run ended, or why it did not start) and the video it was
    // about; both empty while a run goes and before the first.
    const QString& outcomePath() const { return m_outcomePath; }
    const QString& outcomeText() const { return m_outcomeText; }

signals:
    void transcriptionChanged();
    void transcriptLinesChanged();
    void outcomeChanged();

private:
    void finishTranscription(const EvidenceJournal::TranscribeResult& result, const QString& path);
    // Tells the outcome through the status sink and keeps it with its video.
    void tell(const QString& path, const QString& text);

    QPointer<EvidenceJournal> m_journal;
    StatusSink m_tellStatus;
    TranscriberFactory m_makeTranscriber;
    std::optional<QString> m_transcribingPath;
    std::shared_ptr<SpeechTranscriber> m_transcribing;
    std::optional<SpeechProgress> m_transcribeProgress;
    quint64 m_transcriptionRun = 0;
    QHash<QString, int> m_transcriptLines;
    QString m_outcomePath;
    QString m_outcomeText;
};

} // namespace brc
