#pragma once
// The transcript panel's model: the playing video's stored transcript, a search over every
// transcript of the open profile, the playing line, and a click that plays from a line.
//
// It only reads the evidence store. Transcriptions are asked for by notification (the player
// window runs them) and followed through the inputs the panel binds from the app model: the
// path being transcribed, its progress text, and the line counts of finished runs, on whose
// change the lines are read again. While the hidden list is locked, lines of hidden videos are
// left out of the search.

#include "TranscriptLineList.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace brc {

class EvidenceJournal;
class Library;
class PlaybackController;

// The time of a line as the panel shows it: "m:ss" under an hour, "h:mm:ss" from an hour, of
// the start rounded half away from zero; a negative start or one that is not a number is 0:00.
QString transcriptTimeText(double seconds);

class TranscriptPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* player READ playerObject WRITE setPlayerObject NOTIFY attached)
    Q_PROPERTY(QObject* journal READ journalObject WRITE setJournalObject NOTIFY attached)
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY attached)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    Q_PROPERTY(QString transcribingPath READ transcribingPath WRITE setTranscribingPath NOTIFY stateChanged)
    Q_PROPERTY(QString progressText READ progressText WRITE setProgressText NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap lineCounts READ lineCounts WRITE setLineCounts NOTIFY stateChanged)
    Q_PROPERTY(QString outcomePath READ outcomePath WRITE setOutcomePath NOTIFY stateChanged)
    Q_PROPERTY(QString outcomeText READ outcomeText WRITE setOutcomeText NOTIFY stateChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY stateChanged)
    Q_PROPERTY(brc::TranscriptLineList* rows READ rows CONSTANT)
    Q_PROPERTY(bool searching READ searching NOTIFY typedChanged)
    Q_PROPERTY(bool transcribingThis READ transcribingThis NOTIFY stateChanged)
    Q_PROPERTY(bool canTranscribe READ canTranscribe NOTIFY stateChanged)
    Q_PROPERTY(QString transcribeTitle READ transcribeTitle NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)

public:
    static constexpr int searchLimit = 50;

    explicit TranscriptPanelModel(QObject* parent = nullptr);

    QObject* playerObject() const;
    void setPlayerObject(QObject* player);
    QObject* journalObject() const;
    void setJournalObject(QObject* journal);
    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);

    const QString& typed() const { return m_typed; }
    void setTyped(const QString& text);
    const QString& transcribingPath() const { return m_transcribingPath; }
    void setTranscribingPath(const QString& path);
    const QString& progressText() const { return m_progressText; }
    void setProgressText(const QString& text);
    const QVariantMap& lineCounts() const { return m_lineCounts; }
    // A change after the first value means a run stored new lines: they are read again.
    void setLineCounts(const QVariantMap& counts);

    // How the last transcription ended (or why it did not start) and the video it was about.
    const QString& outcomePath() const { return m_outcomePath; }
    void setOutcomePath(const QString& path);
    const QString& outcomeText() const { return m_outcomeText; }
    void setOutcomeText(const QString& text);
    // That outcome while its video plays; nothing over another video.
    QString noticeText() const;

    TranscriptLineList* rows() const { return m_rows; }
    // The search text, trimmed, is not empty.
    bool searching() const;
    // A video is playing and it is the one being transcribed.
    bool transcribingThis() const;
    // A video is playing and no transcription runs.
    bool canTranscribe() const;
    // "Transcribe", or "Transcribed · 1,200 lines" once this run stored the video's lines.
    QString transcribeTitle() const;
    // The run's progress while this video is transcribed, else "n lines", else nothing.
    QString statusText() const;
    // What the list says when it is empty.
    QString emptyText() const;
    double position() const;
    QString currentPath() const;

    const QList<TranscriptLine>& lines() const { return m_lines; }
    const QList<TranscriptLine>& hits() const { return m_hits; }

    // Reads the playing video's lines again (and searches again while searching).
    Q_INVOKABLE void loadLines();
    // Searches the open profile's transcripts for the trimmed search text.
    Q_INVOKABLE void runSearch();
    // Plays from the row's line: seeks the playing video there, or plays the line's own video
    // from there when it is another one. Playing or paused stays as it was.
    Q_INVOKABLE void playFrom(int row);
    // Asks the player window to transcribe the playing video, or to stop.
    Q_INVOKABLE void transcribe();
    Q_INVOKABLE void cancelTranscription();

signals:
    void attached();
    void typedChanged();
    void stateChanged();
    void positionChanged();

private:
    void connectPlayer();
    void connectLibrary();
    void showRows();
    // Video paths whose lines a search leaves out: the hidden ones while the list is locked.
    QStringList excludedPaths() const;
    void seekWhenLoaded(const QString& path, double seconds);

    QPointer<PlaybackController> m_player;
    QPointer<EvidenceJournal> m_journal;
    QPointer<Library> m_library;
    QString m_typed;
    QString m_transcribingPath;
    QString m_progressText;
    QVariantMap m_lineCounts;
    QString m_outcomePath;
    QString m_outcomeText;
    bool m_lineCountsSet = false;
    QList<TranscriptLine> m_lines;
    QString m_linesPath; // the video whose lines m_lines holds
    QList<TranscriptLine> m_hits;
    TranscriptLineList* m_rows;
    QMetaObject::Connection m_pendingSeek;
};

} // namespace brc
