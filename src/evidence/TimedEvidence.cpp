/*
 * Checks findings and transcript lines against their rules, turns them into JSON objects and back,
 * and reads a file's size and modification time. Writing refuses numbers that are not finite;
 * reading refuses missing keys and wrong types through the small strict readers at the top.
 * Neither direction calls validate(), so a record read from JSON can still have, say, an end
 * before its start until the caller checks it. Enum values travel as names taken from shared
 * tables, so both directions agree on the spelling. No state is kept between calls.
 */
#include "TimedEvidence.h"

#include <QDateTime>
#include <QFile>
#include <array>
#include <cmath>
#include <sys/stat.h>

namespace brc {

namespace {

// Position in the table is the enumerator's value, so these names must stay in the order of the
// enum, one for each enumerator: the name functions index without a bounds check. The names are
// also what toJson() writes, so changing one makes fromJson() refuse records written with the old
// spelling.
constexpr std::array capabilityNames{"tags", "scenes", "objects", "faces", "speech"};
constexpr std::array decisionNames{"pending", "accepted", "rejected", "ignored"};
constexpr std::array searchModeNames{"fts5", "scan"};

// Inverse of the table lookup: the index of the matching name is cast to the enum, so "faces" at
// index 3 gives Capability::faces. The match is exact, including case.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromName(QStringView name, const std::array<const char*, N>& names)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return Enum(i);
    }
    return std::nullopt;
}

bool allFinite(std::initializer_list<double> values)
{
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// Strict readers of one JSON key: the key must be present with the right type.
std::optional<QString> textAt(const QJsonObject& object, const char* key)
{
    // A missing key yields an undefined value, which fails the type test just as a wrong type
    // does.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<double> numberAt(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// A whole number that fits 64 bits.
std::optional<qint64> integerAt(const QJsonObject& object, const char* key)
{
    const std::optional<double> number = numberAt(object, key);
    // The range test must come before the cast, since converting a double outside the range of
    // qint64 is undefined. The bound 9.2e18 lies just under 2^63, about 9.223e18. So 12.0 gives
    // 12, while 12.5 and 1e19 give none.
    if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.2e18)
        return std::nullopt;
    return qint64(*number);
}

// Absent is fine; present must be a whole number.
bool readOptionalId(const QJsonObject& object, std::optional<qint64>& id)
{
    if (!object.contains(QLatin1String("id")))
        return true;
    // A key that is present but null, text or fractional leaves the id empty and fails the whole
    // reading, so a bad id is not mistaken for a record without one.
    id = integerAt(object, "id");
    return id.has_value();
}

// Shared by both record types. An end equal to the start passes, so a finding may be a single
// moment.
std::expected<void, EvidenceError> validateTimes(double start, double end)
{
    // Must come first: comparisons with NaN are false, so a NaN would slip through both tests
    // below.
    if (!std::isfinite(start) || !std::isfinite(end))
        return std::unexpected(EvidenceError::timeNotFinite(start, end));
    if (start < 0)
        return std::unexpected(EvidenceError::negativeStart(start));
    if (start > end)
        return std::unexpected(EvidenceError::endBeforeStart(start, end));
    return {};
}

} // namespace

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString capabilityName(TimedEvidence::Capability capability)
{
    return QLatin1String(capabilityNames[std::size_t(capability)]);
}

std::optional<TimedEvidence::Capability> capabilityFromName(QStringView name)
{
    return enumFromName<TimedEvidence::Capability>(name, capabilityNames);
}

QString decisionName(TimedEvidence::Decision decision)
{
    return QLatin1String(decisionNames[std::size_t(decision)]);
}

std::optional<TimedEvidence::Decision> decisionFromName(QStringView name)
{
    return enumFromName<TimedEvidence::Decision>(name, decisionNames);
}

QString searchModeName(TranscriptSearchMode mode)
{
    return QLatin1String(searchModeNames[std::size_t(mode)]);
}

std::optional<TimedEvidence::SourceRevision> readSourceRevision(const QString& path)
{
    // The file name is converted to the system's 8-bit encoding; the temporary bytes live until
    // the whole condition is evaluated, long enough for the call.
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Whole seconds and nanoseconds are joined into one number: 12 s and 500000000 ns become 12.5.
    return TimedEvidence::SourceRevision{qint64(info.st_size),
                                         double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9};
}

// ---- TimedEvidence

QJsonObject TimedEvidence::SourceRevision::toJson() const
{
    // Does not test modifiedAt itself; TimedEvidence::toJson() has done so before it calls this.
    return QJsonObject{{QStringLiteral("bytes"), double(bytes)}, {QStringLiteral("modifiedAt"), modifiedAt}};
}

std::optional<TimedEvidence::SourceRevision> TimedEvidence::SourceRevision::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const std::optional<qint64> bytes = integerAt(object, "bytes");
    const std::optional<double> modifiedAt = numberAt(object, "modifiedAt");
    if (!bytes || !modifiedAt)
        return std::nullopt;
    return SourceRevision{*bytes, *modifiedAt};
}

std::expected<void, EvidenceError> TimedEvidence::validate() const
{
    // Rules run in a fixed order and the first one broken is returned, so a record with neither
    // path nor label reports the path.
    if (path.isEmpty())
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::emptyPath));
    if (label.isEmpty())
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::emptyLabel));
    if (auto times = validateTimes(start, end); !times)
        return times;
    // Only finiteness is required; no range such as 0 to 1 is imposed.
    if (confidence && !std::isfinite(*confidence))
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::confidenceNotFinite));
    if (sourceRevision && (sourceRevision->bytes < 0 || !std::isfinite(sourceRevision->modifiedAt)))
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::invalidSourceRevision));
    // Both ends of the span count as inside it. The times were checked above, so start and end are
    // finite and in order here.
    if (peak && (!std::isfinite(*peak) || *peak < start || *peak > end))
        return std::unexpected(EvidenceError::timeNotFinite(start, *peak));
    return {};
}

std::optional<QJsonObject> TimedEvidence::toJson() const
{
    // Absent optional numbers stand in as 0 so that they pass. proposedAt is tested here though
    // validate() does not look at it, so a valid record can still give none.
    if (!allFinite({start, end, proposedAt, confidence.value_or(0),
                    sourceRevision ? sourceRevision->modifiedAt : 0, peak.value_or(0)}))
        return std::nullopt;
    QJsonObject object{{QStringLiteral("capability"), capabilityName(capability)},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("start"), start},
                       {QStringLiteral("end"), end},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("space"), space},
                       {QStringLiteral("proposedAt"), proposedAt},
                       {QStringLiteral("decision"), decisionName(decision)},
                       {QStringLiteral("jobID"), jobID}};
    // Absent optional fields are left out rather than written as null, because fromJson() would
    // take a null for a value of the wrong type and refuse the record.
    if (id)
        object.insert(QStringLiteral("id"), double(*id));
    if (confidence)
        object.insert(QStringLiteral("confidence"), *confidence);
    if (sourceRevision)
        object.insert(QStringLiteral("sourceRevision"), sourceRevision->toJson());
    if (peak)
        object.insert(QStringLiteral("peak"), *peak);
    return object;
}

std::optional<TimedEvidence> TimedEvidence::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    TimedEvidence record;
    const auto capabilityText = textAt(object, "capability");
    const auto decisionText = textAt(object, "decision");
    const auto path = textAt(object, "path"), label = textAt(object, "label"),
               reason = textAt(object, "reason"), source = textAt(object, "source"),
               space = textAt(object, "space"), jobID = textAt(object, "jobID");
    const auto start = numberAt(object, "start"), end = numberAt(object, "end"),
               proposedAt = numberAt(object, "proposedAt");
    // An empty string satisfies a required key; only a missing or non-text one fails. Rejecting an
    // empty path or label is left to validate().
    if (!capabilityText || !decisionText || !path || !label || !reason || !source || !space || !jobID ||
        !start || !end || !proposedAt)
        return std::nullopt;
    const auto capability = capabilityFromName(*capabilityText);
    const auto decision = decisionFromName(*decisionText);
    if (!capability || !decision || !readOptionalId(object, record.id))
        return std::nullopt;
    // Presence is tested apart from type, so that a missing confidence stays absent while one of
    // the wrong type fails the reading. The revision and the peak follow the same pattern.
    if (object.contains(QLatin1String("confidence"))) {
        record.confidence = numberAt(object, "confidence");
        if (!record.confidence)
            return std::nullopt;
    }
    if (object.contains(QLatin1String("sourceRevision"))) {
        record.sourceRevision = SourceRevision::fromJson(object.value(QLatin1String("sourceRevision")));
        if (!record.sourceRevision)
            return std::nullopt;
    }
    if (object.contains(QLatin1String("peak"))) {
        record.peak = numberAt(object, "peak");
        if (!record.peak)
            return std::nullopt;
    }
    record.capability = *capability;
    record.decision = *decision;
    record.path = *path;
    record.label = *label;
    record.reason = *reason;
    record.source = *source;
    record.space = *space;
    record.jobID = *jobID;
    record.start = *start;
    record.end = *end;
    record.proposedAt = *proposedAt;
    return record;
}

// ---- TranscriptLine

std::expected<void, EvidenceError> TranscriptLine::validate() const
{
    if (path.isEmpty())
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::emptyPath));
    if (text.isEmpty())
        return std::unexpected(EvidenceError::of(EvidenceError::Kind::emptyTranscriptLine));
    // Reached only with a path and a text; language and source are not checked.
    return validateTimes(start, end);
}

std::optional<QJsonObject> TranscriptLine::toJson() const
{
    if (!allFinite({start, end}))
        return std::nullopt;
    QJsonObject object{{QStringLiteral("path"), path},         {QStringLiteral("start"), start},
                       {QStringLiteral("end"), end},           {QStringLiteral("text"), text},
                       {QStringLiteral("language"), language}, {QStringLiteral("source"), source}};
    if (id)
        object.insert(QStringLiteral("id"), double(*id));
    return object;
}

std::optional<TranscriptLine> TranscriptLine::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    TranscriptLine line;
    const auto path = textAt(object, "path"), text = textAt(object, "text"),
               language = textAt(object, "language"), source = textAt(object, "source");
    const auto start = numberAt(object, "start"), end = numberAt(object, "end");
    // The id is read last and straight into the line; a failure there discards the line along with
    // it.
    if (!path || !text || !language || !source || !start || !end || !readOptionalId(object, line.id))
        return std::nullopt;
    line.path = *path;
    line.text = *text;
    line.language = *language;
    line.source = *source;
    line.start = *start;
    line.end = *end;
    return line;
}

} // namespace brc
