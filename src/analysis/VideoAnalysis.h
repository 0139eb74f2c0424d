#pragma once
// The records of one video's Safe/NSFW analysis: which state of the file was analysed
// (SourceRevision), the engine's verdict (NsfwPrediction) with its frame scores (FrameScore), where
// the analysis stands (AnalysisPhase), the user's answer (NsfwLabel) with the log of its changes
// (Correction), the whole per-video record (VideoAnalysis) and one profile's mark (VideoMark).
//
// Every record codes as a JSON object whose keys are its field names. Reading is strict: a
// missing required key, a null, a value of another type or an unknown raw value fails the record.
// Writing leaves an absent optional field out. Equality is field by field and exact.

#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brc {

enum class NsfwLabel { safe, nsfw };
inline constexpr std::array<NsfwLabel, 2> allNsfwLabels{NsfwLabel::safe, NsfwLabel::nsfw};
QString nsfwLabelRawValue(NsfwLabel label);
std::optional<NsfwLabel> nsfwLabelFromRawValue(const QString& text);

enum class AnalysisPhase {
    queued,    // waiting for analysis (also a new record)
    analyzing, // an engine run has taken the video
    done,      // a verdict exists, or the user marked the video
    failed,    // the last analysis gave no usable result
};
QString analysisPhaseRawValue(AnalysisPhase phase);
std::optional<AnalysisPhase> analysisPhaseFromRawValue(const QString& text);

// One state of a video file.
struct SourceRevision {
    std::int64_t size = 0; // bytes
    double mtime = 0;      // modification time, seconds since 1970 with fraction

    // The file's revision now; none when the file cannot be described.
    static std::optional<SourceRevision> current(const QString& path);
    // Whether the file is still in this state: equal sizes and modification times less than
    // 0.001 s apart. `==` is exact instead.
    bool matches(const SourceRevision& other) const;

    static std::optional<SourceRevision> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const SourceRevision&) const = default;
};

struct FrameScore {
    double at = 0;    // seconds from the start of the video
    double score = 0; // the frame's NSFW score, 0 to 1
    QString hash;     // names the sampled frame in the frame caches

    static std::optional<FrameScore> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const FrameScore&) const = default;
};

// The engine's verdict on a whole video.
struct NsfwPrediction {
    double score = 0;
    double maxFrame = 0;
    double meanFrame = 0;
    std::int64_t frames = 0;
    std::int64_t framesAbove = 0;
    double threshold = 0;
    QString aggregation;
    QString modelID;
    QString classifier;
    double classifiedAt = 0; // seconds since 1970

    // Whether every number is finite: only such a verdict can be stored.
    bool isFinite() const;

    static std::optional<NsfwPrediction> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const NsfwPrediction&) const = default;
};

// One change of a video's Safe/NSFW answer by the user.
struct Correction {
    QString previous; // "user:<label>", "automatic 0.735" or "none"
    NsfwLabel label = NsfwLabel::safe;
    double at = 0;  // seconds since 1970
    QString source; // "user_correction"

    static constexpr auto userSource = "user_correction";
    // What a video showed before a change: "user:" and its user label, else the prediction's score
    // as "automatic %.3f", else "none".
    static QString previousText(const std::optional<NsfwLabel>& userLabel,
                                const std::optional<NsfwPrediction>& prediction);

    static std::optional<Correction> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const Correction&) const = default;
};

struct VideoAnalysis {
    AnalysisPhase phase = AnalysisPhase::queued;
    std::optional<NsfwPrediction> prediction;     // kept when the video is queued again
    std::optional<NsfwLabel> userLabel;           // the open profile's answer
    bool reviewed = false;                        // the user confirmed the label
    std::vector<FrameScore> frameScores;          // of the last verdict, in the engine's order
    std::vector<Correction> history;              // the user's changes, oldest first
    std::optional<SourceRevision> sourceRevision; // the file the last verdict was made from

    // The verdict the record shows: none unless done with a prediction; safe below 0.5, nsfw from
    // 0.5 on (not the prediction's threshold); none for a score that is not a number.
    std::optional<NsfwLabel> predictedLabel() const;

    static std::optional<VideoAnalysis> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const VideoAnalysis&) const = default;
};

struct VideoMark {
    NsfwLabel label = NsfwLabel::safe;
    std::vector<Correction> history; // oldest first

    static std::optional<VideoMark> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const VideoMark&) const = default;
};

// The identifier of the image-embedding model whose vectors fresh predictions carry. Both engines
// run the one image model the packs install, so both name it alike.
QString embeddingModelID();

// The seconds since 1970, now.
double unixTimeNow();

} // namespace brc
