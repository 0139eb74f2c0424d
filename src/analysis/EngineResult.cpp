/*
 * Decodes the engine's JSON replies into typed values and derives from an analysis result the
 * prediction and frame scores that get stored. Two policies apply: an analysis result is taken
 * whole or not at all, since one malformed part rejects it, while the list replies mostly skip
 * entries they cannot use and keep the rest. The analysis result is read through camel-cased keys,
 * whereas the other replies are read by their snake-case keys directly.
 */
#include "analysis/EngineResult.h"

#include "analysis/JsonFields.h"

#include <QJsonArray>
#include <algorithm>

namespace brc {

namespace {

// The object with every key turned into camel case.
QJsonObject camelCased(const QJsonObject& object)
{
    // Only the keys of this level change; nested objects keep theirs, which is why the provenance
    // and each frame are converted again where they are read. If two keys become the same one, the
    // later replaces the earlier.
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(camelCaseKey(it.key()), it.value());
    return result;
}

std::optional<EngineFrame> frameFromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = camelCased(json.toObject());
    const auto at = json::number(o.value("at"));
    const auto score = json::number(o.value("score"));
    if (!at || !score)
        return std::nullopt;
    EngineFrame frame{*at, *score, std::nullopt};
    // A frame may lack a hash, but one that is present and not text rejects the frame, and with it
    // the whole result.
    if (!json::isAbsent(o.value("hash"))) {
        frame.hash = json::text(o.value("hash"));
        if (!frame.hash)
            return std::nullopt;
    }
    return frame;
}

// An optional number: absent or null gives none; present of another type fails.
bool optionalNumber(const QJsonValue& value, std::optional<double>& out)
{
    if (json::isAbsent(value))
        return true;
    // On failure `out` is left empty, so the return value alone tells a wrong type from an absent
    // field.
    out = json::number(value);
    return out.has_value();
}

std::optional<EngineProvenance> provenanceFromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = camelCased(json.toObject());
    const auto embeddingModel = json::text(o.value("embeddingModel"));
    const auto classifierModel = json::text(o.value("classifierModel"));
    const auto classifierVersion = json::text(o.value("classifierVersion"));
    const auto samplingStrategy = json::text(o.value("samplingStrategy"));
    const auto aggregationStrategy = json::text(o.value("aggregationStrategy"));
    const auto sampleIntervalS = json::number(o.value("sampleIntervalS"));
    const auto embeddingDim = json::integer(o.value("embeddingDim"));
    const auto threshold = json::number(o.value("threshold"));
    if (!embeddingModel || !classifierModel || !classifierVersion || !samplingStrategy ||
        !aggregationStrategy || !sampleIntervalS || !embeddingDim || !threshold)
        return std::nullopt;
    // Filled by position, so the values must follow the field order of EngineProvenance; several
    // neighbours share a type, and a swap would still compile. The last two start empty and are
    // read below.
    EngineProvenance p{*embeddingModel,      *classifierModel, *classifierVersion, *samplingStrategy,
                       *aggregationStrategy, *sampleIntervalS, *embeddingDim,      *threshold,
                       std::nullopt,         std::nullopt};
    if (!optionalNumber(o.value("marginBias"), p.marginBias) ||
        !optionalNumber(o.value("temperature"), p.temperature))
        return std::nullopt;
    return p;
}

// Cannot fail: without a readable "fitted" the fit counts as not made, and each other field that
// cannot be read stays none.
HeadFitOutcome outcomeFromJson(const QJsonObject& o)
{
    return HeadFitOutcome{json::boolean(o.value("fitted")).value_or(false),
                          json::text(o.value("reason")),
                          json::integer(o.value("videos")),
                          json::integer(o.value("held_out")),
                          json::number(o.value("precision")),
                          json::number(o.value("recall"))};
}

} // namespace

QString camelCaseKey(const QString& snakeKey)
{
    // A key without an underscore is returned untouched, so keys already in camel case pass
    // through unchanged.
    if (!snakeKey.contains(QLatin1Char('_')))
        return snakeKey;
    // Empty parts are skipped, so leading or doubled underscores vanish: "frames_above_threshold"
    // gives "framesAboveThreshold", and "_a__b" gives "aB". Only the first letter of each later
    // word is raised; the rest stays as it was.
    const QStringList words = snakeKey.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString result;
    for (qsizetype i = 0; i < words.size(); ++i)
        result += i == 0 ? words[i] : words[i].left(1).toUpper() + words[i].mid(1);
    return result;
}

std::optional<EngineResult> EngineResult::fromJson(const QJsonObject& object)
{
    const QJsonObject o = camelCased(object);
    const auto videoPath = json::text(o.value("videoPath"));
    const auto nsfwScore = json::number(o.value("nsfwScore"));
    const auto classification = json::text(o.value("classification"));
    const auto framesAnalyzed = json::integer(o.value("framesAnalyzed"));
    const auto framesAbove = json::integer(o.value("framesAboveThreshold"));
    const auto provenance = provenanceFromJson(o.value("provenance"));
    // "frames" must be an array but may be empty; prediction has its own values for that case.
    if (!videoPath || !nsfwScore || !classification || !framesAnalyzed || !framesAbove || !provenance ||
        !o.value("frames").isArray())
        return std::nullopt;
    EngineResult result;
    result.videoPath = *videoPath;
    result.nsfwScore = *nsfwScore;
    result.classification = *classification;
    // Both counts are the engine's own and are not derived from the frames array.
    result.framesAnalyzed = *framesAnalyzed;
    result.framesAboveThreshold = *framesAbove;
    result.provenance = *provenance;
    if (!json::isAbsent(o.value("dominantLabel"))) {
        result.dominantLabel = json::text(o.value("dominantLabel"));
        if (!result.dominantLabel)
            return std::nullopt;
    }
    // Frames keep the engine's order, on which the made-up identifiers in frameScores depend.
    for (const QJsonValue& item : o.value("frames").toArray()) {
        auto frame = frameFromJson(item);
        if (!frame)
            return std::nullopt;
        result.frames.push_back(std::move(*frame));
    }
    return result;
}

// Takes the highest and mean score from the frames; scores of 0.2, 0.9 and 0.4 give 0.9 and 0.5.
// With no frames the highest falls back to the overall score and the mean stays 0, which also
// avoids dividing by zero. The time comes from the caller, so equal input gives an equal
// prediction.
NsfwPrediction EngineResult::prediction(double classifiedAt) const
{
    double maxFrame = nsfwScore;
    double meanFrame = 0;
    if (!frames.empty()) {
        maxFrame =
            std::max_element(frames.begin(), frames.end(), [](const EngineFrame& a, const EngineFrame& b) {
                return a.score < b.score;
            })->score;
        double sum = 0;
        for (const EngineFrame& frame : frames)
            sum += frame.score;
        meanFrame = sum / double(frames.size());
    }
    // Filled by position as well: nsfwScore, maxFrame and meanFrame are all doubles, so their
    // order must match the struct.
    return NsfwPrediction{nsfwScore,
                          maxFrame,
                          meanFrame,
                          framesAnalyzed,
                          framesAboveThreshold,
                          provenance.threshold,
                          provenance.aggregationStrategy,
                          provenance.embeddingModel,
                          provenance.classifierModel,
                          classifiedAt};
}

std::vector<FrameScore> EngineResult::frameScores() const
{
    std::vector<FrameScore> scores;
    scores.reserve(frames.size());
    // A frame without a hash is named after its index among all frames, so the third one becomes
    // "f2" and no two made-up names in a result are alike.
    for (size_t i = 0; i < frames.size(); ++i)
        scores.push_back(FrameScore{frames[i].at, frames[i].score,
                                    frames[i].hash.value_or(QStringLiteral("f") + QString::number(i))});
    return scores;
}

std::optional<TrainedHeadFit> trainedHeadFitFromJson(const QJsonValue& element)
{
    const QJsonObject o = element.toObject();
    const auto tag = json::text(o.value("tag"));
    // toObject gives an empty object for any other type, so reading the tag before this check does
    // no harm.
    if (!element.isObject() || !tag)
        return std::nullopt;
    return TrainedHeadFit{*tag, outcomeFromJson(o)};
}

std::vector<TrainedHeadFit> trainedHeadFitsFromReply(const QJsonObject& reply)
{
    std::vector<TrainedHeadFit> fits;
    // A missing or mistyped "fits" reads as an empty array and gives no fits; an element without a
    // tag is left out.
    for (const QJsonValue& element : reply.value("fits").toArray())
        if (auto fit = trainedHeadFitFromJson(element))
            fits.push_back(std::move(*fit));
    return fits;
}

NsfwCorrectionFit nsfwCorrectionFitFromReply(const QJsonObject& reply)
{
    // A reply without a fit object becomes an unfitted outcome with a reason, so callers handle it
    // like a fit the engine declined.
    if (!reply.value("fit").isObject())
        return NsfwCorrectionFit{false, QStringLiteral("engine returned no fit"), {}, {}, {}, {}};
    return outcomeFromJson(reply.value("fit").toObject());
}

std::optional<SuggestionsResult> suggestionsFromReply(const QJsonObject& reply)
{
    const QJsonValue list = reply.value("suggestions");
    if (!list.isArray())
        return std::nullopt;
    SuggestionsResult result;
    for (const QJsonValue& element : list.toArray()) {
        // An element that is not an object rejects the whole reply, while an object lacking its
        // tag, confidence or frame count is merely skipped below.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject o = element.toObject();
        const auto tag = json::text(o.value("tag"));
        const auto confidence = json::number(o.value("confidence"));
        const auto frames = json::integer(o.value("frames"));
        if (!tag || !confidence || !frames)
            continue;
        result.suggestions.push_back(
            TagSuggestion{*tag, *confidence, *frames, json::text(o.value("source"))});
    }
    result.model = json::text(reply.value("model"));
    result.framesSeen = json::integer(reply.value("frames_seen"));
    result.facesDetected = json::integer(reply.value("faces_detected"));
    result.faces = textsFromReply(reply, QStringLiteral("faces"));
    return result;
}

std::vector<FacePerson> peopleFromReply(const QJsonObject& reply)
{
    std::vector<FacePerson> people;
    for (const QJsonValue& element : reply.value("people").toArray()) {
        const QJsonObject o = element.toObject();
        const auto name = json::text(o.value("name"));
        const auto faces = json::integer(o.value("faces"));
        // A person needs a name and a face count; the representative may be missing.
        if (name && faces)
            people.push_back(FacePerson{*name, *faces, json::text(o.value("representative"))});
    }
    return people;
}

CandidatesResult candidatesFromReply(const QJsonObject& reply)
{
    CandidatesResult result;
    for (const QJsonValue& element : reply.value("candidates").toArray()) {
        const QJsonObject o = element.toObject();
        const auto key = json::text(o.value("key"));
        const auto score = json::number(o.value("score"));
        if (key && score)
            result.candidates.push_back({*key, *score});
    }
    // A missing pool size is given as 0, so callers cannot tell it from an empty pool.
    result.unseenPool = json::integer(reply.value("unseen_pool")).value_or(0);
    result.reason = json::text(reply.value("reason"));
    // Bounded like the look-alike cut-off: a spread lies between 0 and 1.
    const auto fraction = [&reply](const char* key) -> std::optional<double> {
        const auto value = json::number(reply.value(QLatin1String(key)));
        // Both ends are allowed: 0 and 1 pass, while 1.2 or -0.1 gives none, just as an unreadable
        // field does.
        return value && *value >= 0 && *value <= 1 ? value : std::nullopt;
    };
    result.spread = fraction("spread");
    result.spreadLimit = fraction("spread_limit");
    return result;
}

std::optional<QString> keptAsideFromReply(const QJsonObject& reply)
{
    const auto copy = json::text(reply.value("kept_aside"));
    // An empty text counts as no copy, so a returned value is never empty.
    if (!copy || copy->isEmpty())
        return std::nullopt;
    return copy;
}

QStringList textsFromReply(const QJsonObject& reply, const QString& key)
{
    // Elements that are not text are skipped, and order and duplicates are kept. A missing key
    // gives an empty list, so callers cannot tell it from an empty array.
    QStringList texts;
    for (const QJsonValue& element : reply.value(key).toArray())
        if (element.isString())
            texts.append(element.toString());
    return texts;
}

} // namespace brc
