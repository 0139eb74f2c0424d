#pragma once
// What the external engine's replies become: the answer to one "analyse" command (EngineResult)
// and its conversion into the program's own prediction and frame scores, the fits of the training
// commands, and the replies of the other commands. The "analyse" answer is read strictly (a
// missing required key fails the record); the other replies leniently, a missing or mistyped key
// taking its default and a malformed element of a list being dropped on its own.

#include "analysis/VideoAnalysis.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace brc {

struct EngineFrame {
    double at = 0;    // seconds into the video
    double score = 0; // the frame's NSFW score
    std::optional<QString> hash;
};

struct EngineProvenance {
    QString embeddingModel;
    QString classifierModel;
    QString classifierVersion;
    QString samplingStrategy;
    QString aggregationStrategy;
    double sampleIntervalS = 0;
    std::int64_t embeddingDim = 0;
    double threshold = 0;
    std::optional<double> marginBias;
    std::optional<double> temperature;
};

// The answer to one "analyse" command. Keys are matched after turning snake case into camel case
// ("frames_above_threshold" is framesAboveThreshold), so both spellings are accepted.
struct EngineResult {
    QString videoPath;
    double nsfwScore = 0;
    QString classification;
    std::int64_t framesAnalyzed = 0;
    std::int64_t framesAboveThreshold = 0;
    std::optional<QString> dominantLabel;
    std::vector<EngineFrame> frames;
    EngineProvenance provenance;

    // Strict: none when a required key is missing or null, or a value has the wrong type.
    static std::optional<EngineResult> fromJson(const QJsonObject& object);

    // The verdict to store, made `classifiedAt` seconds since 1970.
    NsfwPrediction prediction(double classifiedAt) const;
    // One score per frame, in order; a frame without a hash is named "f" and its position.
    std::vector<FrameScore> frameScores() const;
};

// "frames_above_threshold" → "framesAboveThreshold"; a key without underscores is unchanged.
QString camelCaseKey(const QString& snakeKey);

// The outcome of fitting one tag head, or (without a tag) the Safe/NSFW correction.
struct HeadFitOutcome {
    bool fitted = false;
    std::optional<QString> reason;
    std::optional<std::int64_t> videos;
    std::optional<std::int64_t> heldOut;
    std::optional<double> precision;
    std::optional<double> recall;
    bool operator==(const HeadFitOutcome&) const = default;
};

struct TrainedHeadFit {
    QString tag;
    HeadFitOutcome outcome;
    bool operator==(const TrainedHeadFit&) const = default;
};
using NsfwCorrectionFit = HeadFitOutcome;

// One element of a "train" reply's "fits"; none without a text "tag".
std::optional<TrainedHeadFit> trainedHeadFitFromJson(const QJsonValue& element);
// A "train" reply's fits in order, malformed ones dropped.
std::vector<TrainedHeadFit> trainedHeadFitsFromReply(const QJsonObject& reply);
// A "train_nsfw" reply's "fit"; fitted false with "engine returned no fit" when there is none.
NsfwCorrectionFit nsfwCorrectionFitFromReply(const QJsonObject& reply);

struct TagSuggestion {
    QString tag;
    double confidence = 0;
    std::int64_t frames = 0;
    std::optional<QString> source;
    bool operator==(const TagSuggestion&) const = default;
};

struct SuggestionsResult {
    std::vector<TagSuggestion> suggestions;
    std::optional<QString> model;
    std::optional<std::int64_t> framesSeen;
    std::optional<std::int64_t> facesDetected;
    QStringList faces;
    bool operator==(const SuggestionsResult&) const = default;
};
// None when "suggestions" is missing or not an array of objects.
std::optional<SuggestionsResult> suggestionsFromReply(const QJsonObject& reply);

struct FacePerson {
    QString name;
    std::int64_t faces = 0;
    std::optional<QString> representative;
    bool operator==(const FacePerson&) const = default;
};
std::vector<FacePerson> peopleFromReply(const QJsonObject& reply);

struct CandidatesResult {
    struct Candidate {
        QString key;
        double score = 0;
        bool operator==(const Candidate&) const = default;
    };
    std::vector<Candidate> candidates;
    std::int64_t unseenPool = 0;
    QStringList unseen; // only the built-in route fills it
    std::optional<QString> reason;
    // How far the tagged videos spread around their mean (0: all alike), and the spread above
    // which the installed image model finds look-alikes poorly (none when it states none).
    std::optional<double> spread;
    std::optional<double> spreadLimit;
    // Whether the tag's videos are too unlike each other for a good prototype.
    bool tooUnlike() const { return spread && spreadLimit && *spread > *spreadLimit; }
    bool operator==(const CandidatesResult&) const = default;
};
CandidatesResult candidatesFromReply(const QJsonObject& reply);

// The copy of a damaged file that the engine kept aside while answering ("kept_aside", on a result
// or an error), if any.
std::optional<QString> keptAsideFromReply(const QJsonObject& reply);

// The texts of an array reply key (for "faces"); other elements are dropped, a missing key is
// empty.
QStringList textsFromReply(const QJsonObject& reply, const QString& key);

} // namespace brc
