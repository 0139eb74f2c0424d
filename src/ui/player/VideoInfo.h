#pragma once
// The model of the "Video Info" window: everything the program knows about one video (the file's
// facts, its dates and resume point, its tags and readings, the key other devices know it by).
// It only reads; its one outside effects are the clipboard and the file manager.
//
// The page shown is that of AppModel::infoPath while the window is open. A new path, or opening
// the window again, gives a fresh page: every value unknown again and the file read anew, off the
// GUI thread. Tags, readings and the resume position follow the library while the page is shown.

#include "analysis/AnalysisStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <optional>

namespace brc {

class AIController;
class AppModel;
class Library;
class MediaCache;

// What the file itself says; each value none when it cannot be read.
struct VideoFileFacts {
    std::optional<std::int64_t> size;
    std::optional<double> added;       // creation date, seconds since 1970
    std::optional<double> modified;    // seconds since 1970
    std::optional<double> duration;    // seconds
    std::optional<QString> dimensions; // "1920 × 1080", the stored size of the first video track
};

// Reads the facts of a file; any thread, may be slow on a share.
VideoFileFacts readVideoFileFacts(const QString& path);

struct VideoAnalysis;
// The verdict row of a video's analysis record: the user's answer, the state of its analysis, or
// the engine's guess (split at 0.5).
QString verdictLabel(const VideoAnalysis& record, AnalysisStore::CorrectedScore corrected = {});

// The "Watched to" text: the position, and its share of the length when the length is known.
QString watchedText(std::optional<double> position, std::optional<double> duration);

class VideoInfo final : public QObject {
    Q_OBJECT
    // The window is open: the page follows AppModel::infoPath.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY pageChanged)
    Q_PROPERTY(QString path READ path NOTIFY pageChanged)
    Q_PROPERTY(QString name READ name NOTIFY pageChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY pageChanged)
    Q_PROPERTY(QString keyLine READ keyLine NOTIFY pageChanged)
    // The small poster as a data URL; empty while there is none.
    Q_PROPERTY(QString poster READ poster NOTIFY posterChanged)
    // [{label, value}] of the "File" and "When" sections.
    Q_PROPERTY(QVariantList fileRows READ fileRows NOTIFY factsChanged)
    Q_PROPERTY(QVariantList whenRows READ whenRows NOTIFY factsChanged)
    Q_PROPERTY(bool factsLoaded READ factsLoaded NOTIFY factsChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY factsChanged)
    Q_PROPERTY(QStringList readings READ readings NOTIFY factsChanged)
    Q_PROPERTY(QString noTagsText READ noTagsText CONSTANT)
    // "The engine": a line when the video has no analysis record, else [{label, value}] rows; and
    // the tags the user said the video is not.
    Q_PROPERTY(QString engineText READ engineText NOTIFY engineChanged)
    Q_PROPERTY(QVariantList engineRows READ engineRows NOTIFY engineChanged)
    Q_PROPERTY(QString rejectedText READ rejectedText NOTIFY engineChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    VideoInfo(Library& library, MediaCache& media, AppModel& app, AIController& ai,
              QObject* parent = nullptr);

    bool active() const { return m_active; }
    // Turning it on shows a fresh page for the current info path.
    void setActive(bool value);

    bool hasVideo() const { return m_path.has_value(); }
    QString path() const { return m_path.value_or(QString()); }
    QString name() const;
    QString folder() const;
    QString keyLine() const;
    QString poster() const { return m_poster; }
    QVariantList fileRows() const;
    QVariantList whenRows() const;
    bool factsLoaded() const { return m_factsLoaded; }
    // Sorted as people read them: case ignored, in the user's language.
    QStringList tags() const;
    QStringList readings() const;
    QString noTagsText() const;
    QString engineText() const;
    QVariantList engineRows() const;
    QString rejectedText() const;
    QString copyTitle() const;
    bool copied() const { return m_copied; }

    Q_INVOKABLE void copyPath();
    Q_INVOKABLE void reveal();

signals:
    void activeChanged();
    void pageChanged();
    void posterChanged();
    void factsChanged();
    void copiedChanged();
    void engineChanged();

private:
    void watchAnalysis(); // VideoInfoAI.cpp
    // Replaces the page; `fresh` also replaces a page of the same path.
    void showPath(const std::optional<QString>& path, bool fresh);
    void followInfoPath();
    void followPlayer();

    Library& m_library;
    MediaCache& m_media;
    AppModel& m_app;
    AIController& m_ai;
    bool m_active = false;
    std::optional<QString> m_path;
    // Each page takes the next number; results of an older page are dropped.
    quint64 m_page = 0;
    QString m_poster;
    VideoFileFacts m_facts;
    bool m_factsLoaded = false;
    bool m_copied = false;
};

} // namespace brc
