#pragma once
// The open profile's tag suggestions: for each video the tags the AI proposed and the user's answer
// to each (accepted, rejected, ignored), kept in "suggestions.json" of the profile's bundle and
// saved 0.4 s after the last change. The views draw chips from it; the answers become the training
// set of the trained heads. A record that does not read is skipped and the file kept aside as it
// was, so the next save loses nothing. When the profiles subsystem renames the open profile it
// tells the store (profileRenamed), and only then do unsaved answers follow to the new folder.

#include "analysis/EngineResult.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace brc {

enum class SuggestionVerdict { rejected, accepted, ignored };
QString suggestionVerdictRawValue(SuggestionVerdict verdict);
std::optional<SuggestionVerdict> suggestionVerdictFromRawValue(const QString& text);

// One suggested tag (the record the engine replies with): tag, confidence, frames, source.
std::optional<TagSuggestion> tagSuggestionFromJson(const QJsonValue& json);
QJsonObject tagSuggestionToJson(const TagSuggestion& suggestion);

// What a video's suggestions are made from, as one short digest: the profile's tags (a new tag can
// be suggested, a removed one no longer) and a stamp of each file the suggester reads besides the
// video (the trained heads, a prompt table: fileStamp). Suggestions made from another basis are
// out of date.
QString suggestionBasis(QStringList tags, const QStringList& fileStamps);
// The size and modification time of the file, or "-" when there is none.
QString fileStamp(const QString& path);

struct VideoSuggestions {
    std::vector<TagSuggestion> suggestions;
    std::map<QString, SuggestionVerdict> verdicts;
    std::optional<double> suggestedAt; // seconds since 1 January 2001
    std::optional<QString> model;
    std::optional<qint64> framesSeen;
    std::optional<bool> orientationCovered;
    std::optional<qint64> facesDetected;
    std::optional<bool> evidenceCovered;
    // What the suggestions were made from (suggestionBasis); none in records of older versions.
    std::optional<QString> basis;

    static std::optional<VideoSuggestions> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const VideoSuggestions&) const = default;
};

class SuggestionStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY persistenceErrorChanged)

public:
    static constexpr auto fileName = "suggestions.json";
    static constexpr int saveDelayMs = 400;

    // Bound to the profile's bundle under `root` (no profile open for the empty name), or to
    // `explicitFile` when given.
    SuggestionStore(QString root, const QString& profileName, const std::optional<QString>& explicitFile = {},
                    QObject* parent = nullptr);
    ~SuggestionStore() override;

    const QHash<QString, VideoSuggestions>& byVideo() const { return m_byVideo; }
    const QString& file() const { return m_file; }
    bool profileOpen() const { return m_profileOpen; }
    // Why the file is not being read or written as it should; empty when all is well.
    QString persistenceError() const;

    void openProfile(const QString& profileName);
    // The open profile is about to be renamed (its folder moves right after): an unsaved change is
    // written now and the store follows the profile, keeping what it holds.
    void profileRenamed(const QString& oldName, const QString& newName);

    // A finished run's record for the video (its answers are kept by the caller), then a save.
    void putRecord(const QString& path, const VideoSuggestions& record);
    void scheduleSave();
    // Writes a pending save now.
    void flush();

    std::optional<VideoSuggestions> suggestions(const QString& path) const;
    std::vector<TagSuggestion> undecidedSuggestions(const QString& path) const;
    // Whether the video's suggestions come from a complete run of the model (any, when none is
    // named), for the orientation, on the basis given.
    bool isUpToDate(const QString& path, const std::optional<QString>& model, bool orientation,
                    const QString& basis) const;
    void setVerdict(const QString& path, const QString& tag, SuggestionVerdict verdict);
    void clearVerdict(const QString& path, const QString& tag);
    void ignoreUndecided(const QString& path);
    std::vector<std::tuple<QString, QString, SuggestionVerdict>> decidedVerdicts() const;
    // (tag, accepted, rejected), busiest first.
    std::vector<std::tuple<QString, int, int>> verdictCounts() const;

    // Told of every answer recorded or cleared: the video's key (as the store keeps it), the tag,
    // the verdict (none: cleared).
    std::function<void(const QString&, const QString&, std::optional<SuggestionVerdict>)> onVerdict;

signals:
    void byVideoChanged();
    void persistenceErrorChanged();

private:
    QString fileFor(const QString& profileName) const;
    void load();
    void write();
    void setProblems(const QString& read, const QString& save);

    QString m_root;
    QString m_file;
    bool m_profileOpen = false;
    QHash<QString, VideoSuggestions> m_byVideo;
    QTimer m_saveTimer;
    QString m_readProblem;
    QString m_saveProblem;
};

} // namespace brc
