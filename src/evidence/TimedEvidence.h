#pragma once
// The records of the evidence database: a timed finding about a video (TimedEvidence), one line
// of a transcript (TranscriptLine) and the way transcripts are searched. Plain values compared
// field by field (a NaN is never equal to anything), each with its validation rule and a strict
// JSON form whose keys are the field names.

#include "EvidenceError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <expected>
#include <optional>

namespace brc {

// Seconds since 1970, now.
double secondsSince1970();

struct TimedEvidence {
    // What kind of analysis found it; stored as its name.
    enum class Capability { tags, scenes, objects, faces, speech };
    // The user's answer so far; stored as its name.
    enum class Decision { pending, accepted, rejected, ignored };

    // One state of the video file the finding was made from.
    struct SourceRevision {
        qint64 bytes = 0;
        double modifiedAt = 0; // seconds since 1970

        QJsonObject toJson() const;
        // Both keys required, of the right type.
        static std::optional<SourceRevision> fromJson(const QJsonValue& json);
        bool operator==(const SourceRevision&) const = default;
    };

    std::optional<qint64> id; // absent on a proposal that is not stored yet
    Capability capability = Capability::tags;
    QString path;
    double start = 0;
    double end = 0;
    QString label;
    QString reason;
    QString source;
    QString space;
    std::optional<double> confidence;
    double proposedAt = secondsSince1970();
    Decision decision = Decision::pending;
    std::optional<SourceRevision> sourceRevision;
    QString jobID;
    // Where in [start, end] the finding was strongest; absent when the source gave no strongest
    // frame (the span then stands for its start).
    std::optional<double> peak;

    // The first rule the record breaks: empty path, empty label, a time that is not finite, a
    // negative start, an end before the start, a confidence or a revision that is not real, a
    // peak that is not a time of the span.
    std::expected<void, EvidenceError> validate() const;

    // None when a number in the record is not finite (JSON has no such numbers).
    std::optional<QJsonObject> toJson() const;
    // Optional fields may be missing; every other key is required; an unknown capability or
    // decision name fails the reading.
    static std::optional<TimedEvidence> fromJson(const QJsonValue& json);

    bool operator==(const TimedEvidence&) const = default;
};

QString capabilityName(TimedEvidence::Capability capability);
std::optional<TimedEvidence::Capability> capabilityFromName(QStringView name);
QString decisionName(TimedEvidence::Decision decision);
std::optional<TimedEvidence::Decision> decisionFromName(QStringView name);

// The file's size and modification time now; none when they cannot be read (the file is gone).
std::optional<TimedEvidence::SourceRevision> readSourceRevision(const QString& path);

struct TranscriptLine {
    std::optional<qint64> id; // present only on lines found by a search
    QString path;
    double start = 0;
    double end = 0;
    QString text;
    QString language; // may be empty
    QString source;   // the transcriber's label

    // The first rule the line breaks: empty path, empty text, a time that is not finite, a
    // negative start, an end before the start.
    std::expected<void, EvidenceError> validate() const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<TranscriptLine> fromJson(const QJsonValue& json);

    bool operator==(const TranscriptLine&) const = default;
};

// How transcripts are searched: through the full-text index, or by a pattern scan of the text
// column where this SQLite has no FTS5. Stored in the database's meta table by name.
enum class TranscriptSearchMode { fts5, scan };
QString searchModeName(TranscriptSearchMode mode);

} // namespace brc
