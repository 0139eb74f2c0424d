/*
 * Turns the analysis records into JSON and back, and holds the small rules that go with them: the
 * raw names of labels and phases, when a file counts as unchanged, and which label a score shows.
 * Reading goes from the outer record inwards, and a nested value that fails makes the record
 * around it fail too, so no half-read record comes out. The raw-value functions serve both
 * directions, which keeps written and accepted names the same.
 */
#include "analysis/VideoAnalysis.h"

#include "analysis/JsonFields.h"
#include "modelpacks/ModelSpace.h"

#include <QDateTime>
#include <QFile>
#include <cmath>
#include <sys/stat.h>

namespace brc {

namespace {

// Reads all items or none: one bad item drops the whole list, while an empty array gives an empty
// list. A missing key is not an array and gives none.
template <class T> std::optional<std::vector<T>> listFromJson(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    std::vector<T> list;
    for (const QJsonValue& item : json.toArray()) {
        auto value = T::fromJson(item);
        if (!value)
            return std::nullopt;
        list.push_back(std::move(*value));
    }
    return list;
}

template <class T> QJsonArray listToJson(const std::vector<T>& list)
{
    QJsonArray array;
    for (const T& item : list)
        array.append(item.toJson());
    return array;
}

// None covers both a value that is not a string and a string that names no label.
std::optional<NsfwLabel> labelFromJson(const QJsonValue& json)
{
    const auto raw = json::text(json);
    return raw ? nsfwLabelFromRawValue(*raw) : std::nullopt;
}

} // namespace

QString nsfwLabelRawValue(NsfwLabel label)
{
    return label == NsfwLabel::safe ? QStringLiteral("safe") : QStringLiteral("nsfw");
}

// Finds the label by comparing with the written names, so the two functions cannot drift apart.
// The match is exact: "nsfw" is found, "NSFW" is not.
std::optional<NsfwLabel> nsfwLabelFromRawValue(const QString& text)
{
    for (NsfwLabel label : allNsfwLabels)
        if (nsfwLabelRawValue(label) == text)
            return label;
    return std::nullopt;
}

// These names are what records store; changing one makes records written before unreadable, as
// `VideoAnalysis::fromJson` fails on an unknown phase.
QString analysisPhaseRawValue(AnalysisPhase phase)
{
    switch (phase) {
    case AnalysisPhase::queued:
        return QStringLiteral("queued");
    case AnalysisPhase::analyzing:
        return QStringLiteral("analyzing");
    case AnalysisPhase::done:
        return QStringLiteral("done");
    case AnalysisPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

std::optional<AnalysisPhase> analysisPhaseFromRawValue(const QString& text)
{
    // A new phase must be added to this list as well, or it would be written but not read back.
    for (AnalysisPhase phase :
         {AnalysisPhase::queued, AnalysisPhase::analyzing, AnalysisPhase::done, AnalysisPhase::failed})
        if (analysisPhaseRawValue(phase) == text)
            return phase;
    return std::nullopt;
}

// ---- SourceRevision

std::optional<SourceRevision> SourceRevision::current(const QString& path)
{
    struct stat info {};
    // stat follows symbolic links, so the revision is that of the target file. A missing file or
    // an unreachable folder gives none.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Joins seconds and nanoseconds: 1700000000 s and 500000000 ns become 1700000000.5. A double
    // of this size has steps of about 0.0000002 s, so the last nanosecond digits are lost.
    return SourceRevision{std::int64_t(info.st_size),
                          double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9};
}

bool SourceRevision::matches(const SourceRevision& other) const
{
    // The tolerance absorbs small differences in how a time was stored: 100.0004 matches 100.0,
    // 100.002 does not. The size must be equal to the byte.
    return size == other.size && std::fabs(mtime - other.mtime) < 0.001;
}

std::optional<SourceRevision> SourceRevision::fromJson(const QJsonValue& json)
{
    // A value that is not an object gives an empty object here, so the lookups find nothing and
    // the check below refuses it.
    const QJsonObject o = json.toObject();
    const auto size = json::integer(o.value("size"));
    const auto mtime = json::number(o.value("mtime"));
    if (!json.isObject() || !size || !mtime)
        return std::nullopt;
    return SourceRevision{*size, *mtime};
}

QJsonObject SourceRevision::toJson() const
{
    // The cast selects QJsonValue's 64-bit integer constructor; the size is then kept as a whole
    // number instead of a double.
    return QJsonObject{{"size", qint64(size)}, {"mtime", mtime}};
}

// ---- FrameScore

std::optional<FrameScore> FrameScore::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    const auto at = json::number(o.value("at"));
    const auto score = json::number(o.value("score"));
    const auto hash = json::text(o.value("hash"));
    if (!json.isObject() || !at || !score || !hash)
        return std::nullopt;
    return FrameScore{*at, *score, *hash};
}

QJsonObject FrameScore::toJson() const
{
    return QJsonObject{{"at", at}, {"score", score}, {"hash", hash}};
}

// ---- NsfwPrediction

bool NsfwPrediction::isFinite() const
{
    // JSON has no infinity or NaN, and Qt writes them as null, which `fromJson` would then refuse.
    // The two frame counts are integers and need no check.
    return std::isfinite(score) && std::isfinite(maxFrame) && std::isfinite(meanFrame) &&
           std::isfinite(threshold) && std::isfinite(classifiedAt);
}

std::optional<NsfwPrediction> NsfwPrediction::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto score = json::number(o.value("score"));
    const auto maxFrame = json::number(o.value("maxFrame"));
    const auto meanFrame = json::number(o.value("meanFrame"));
    const auto frames = json::integer(o.value("frames"));
    const auto framesAbove = json::integer(o.value("framesAbove"));
    const auto threshold = json::number(o.value("threshold"));
    const auto aggregation = json::text(o.value("aggregation"));
    const auto modelID = json::text(o.value("modelID"));
    const auto classifier = json::text(o.value("classifier"));
    const auto classifiedAt = json::number(o.value("classifiedAt"));
    if (!score || !maxFrame || !meanFrame || !frames || !framesAbove || !threshold || !aggregation ||
        !modelID || !classifier || !classifiedAt)
        return std::nullopt;
    // Filled by position, so the order must follow the fields in the struct; two swapped numbers
    // of the same type would still compile.
    return NsfwPrediction{*score,     *maxFrame,    *meanFrame, *frames,     *framesAbove,
                          *threshold, *aggregation, *modelID,   *classifier, *classifiedAt};
}

QJsonObject NsfwPrediction::toJson() const
{
    return QJsonObject{{"score", score},
                       {"maxFrame", maxFrame},
                       {"meanFrame", meanFrame},
                       {"frames", qint64(frames)},
                       {"framesAbove", qint64(framesAbove)},
                       {"threshold", threshold},
                       {"aggregation", aggregation},
                       {"modelID", modelID},
                       {"classifier", classifier},
                       {"classifiedAt", classifiedAt}};
}

// ---- Correction

QString Correction::previousText(const std::optional<NsfwLabel>& userLabel,
                                 const std::optional<NsfwPrediction>& prediction)
{
    // The user's label comes first, even when a prediction exists. A score of 0.7351 without a
    // user label gives "automatic 0.735".
    if (userLabel)
        return QStringLiteral("user:") + nsfwLabelRawValue(*userLabel);
    if (prediction)
        return QString::asprintf("automatic %.3f", prediction->score);
    return QStringLiteral("none");
}

std::optional<Correction> Correction::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    const auto previous = json::text(o.value("previous"));
    const auto label = labelFromJson(o.value("label"));
    const auto at = json::number(o.value("at"));
    const auto source = json::text(o.value("source"));
    if (!json.isObject() || !previous || !label || !at || !source)
        return std::nullopt;
    return Correction{*previous, *label, *at, *source};
}

QJsonObject Correction::toJson() const
{
    return QJsonObject{
        {"previous", previous}, {"label", nsfwLabelRawValue(label)}, {"at", at}, {"source", source}};
}

// ---- VideoAnalysis

std::optional<NsfwLabel> VideoAnalysis::predictedLabel() const
{
    if (phase != AnalysisPhase::done || !prediction)
        return std::nullopt;
    // Compares the unrounded score: 0.4996 is safe, although `previousText` shows it as 0.500.
    if (prediction->score < 0.5)
        return NsfwLabel::safe;
    // Not a plain else: NaN fails both comparisons and must reach the last return, where an else
    // would label it nsfw.
    if (prediction->score >= 0.5)
        return NsfwLabel::nsfw;
    return std::nullopt;
}

std::optional<VideoAnalysis> VideoAnalysis::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    VideoAnalysis record;
    const auto phaseText = json::text(o.value("phase"));
    const auto phase = phaseText ? analysisPhaseFromRawValue(*phaseText) : std::nullopt;
    const auto reviewed = json::boolean(o.value("reviewed"));
    auto frameScores = listFromJson<FrameScore>(o.value("frameScores"));
    auto history = listFromJson<Correction>(o.value("history"));
    // The four required fields are checked together before any is used. Both lists must be present
    // even when empty, which is why `toJson` writes them in any case.
    if (!phase || !reviewed || !frameScores || !history)
        return std::nullopt;
    record.phase = *phase;
    record.reviewed = *reviewed;
    record.frameScores = std::move(*frameScores);
    record.history = std::move(*history);
    // For the three optional fields a missing key and null both mean no value. One that is present
    // but malformed fails the whole record instead of being dropped, so damaged data is not taken
    // for a video without a verdict.
    if (!json::isAbsent(o.value("prediction"))) {
        record.prediction = NsfwPrediction::fromJson(o.value("prediction"));
        if (!record.prediction)
            return std::nullopt;
    }
    if (!json::isAbsent(o.value("userLabel"))) {
        record.userLabel = labelFromJson(o.value("userLabel"));
        if (!record.userLabel)
            return std::nullopt;
    }
    // Without a revision the record still loads; it just does not tell which state of the file the
    // verdict came from.
    if (!json::isAbsent(o.value("sourceRevision"))) {
        record.sourceRevision = SourceRevision::fromJson(o.value("sourceRevision"));
        if (!record.sourceRevision)
            return std::nullopt;
    }
    return record;
}

QJsonObject VideoAnalysis::toJson() const
{
    QJsonObject o{{"phase", analysisPhaseRawValue(phase)},
                  {"reviewed", reviewed},
                  {"frameScores", listToJson(frameScores)},
                  {"history", listToJson(history)}};
    // An empty optional gets no key, which `fromJson` reads back as empty.
    if (prediction)
        o.insert("prediction", prediction->toJson());
    if (userLabel)
        o.insert("userLabel", nsfwLabelRawValue(*userLabel));
    if (sourceRevision)
        o.insert("sourceRevision", sourceRevision->toJson());
    return o;
}

// ---- VideoMark

std::optional<VideoMark> VideoMark::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    const auto label = labelFromJson(o.value("label"));
    auto history = listFromJson<Correction>(o.value("history"));
    // Both keys are required here, so unlike `VideoAnalysis` a mark cannot exist without a label.
    if (!json.isObject() || !label || !history)
        return std::nullopt;
    return VideoMark{*label, std::move(*history)};
}

QJsonObject VideoMark::toJson() const
{
    return QJsonObject{{"label", nsfwLabelRawValue(label)}, {"history", listToJson(history)}};
}

QString embeddingModelID()
{
    return ModelSpace::tagAdapter();
}

double unixTimeNow()
{
    // Has millisecond steps: 1700000000123 ms becomes 1700000000.123. It follows the system clock,
    // so a later call can give an earlier time after the clock is set back.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace brc
