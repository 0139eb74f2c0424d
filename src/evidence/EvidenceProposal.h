#pragma once
// Proposed evidence from a suggestion pass: what the sampled frames of a video showed of a tag
// becomes time spans during which the tag was seen, each with a reason the user can read and a
// confidence. Pure functions of their arguments: no storage, no clock, no errors.

#include "TimedEvidence.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace brc {

// What was read from one sampled frame: the labels scored there and their scores.
struct FrameReading {
    double time = 0; // seconds into the video
    QHash<QString, double> scores;

    bool operator==(const FrameReading&) const = default;
};

namespace EvidenceProposal {

// One scored frame: its time and the tag's margin there.
struct Hit {
    double at = 0;
    double margin = 0;
    bool operator==(const Hit&) const = default;
};

// How one tag fared across the sampled frames of one video: a frame counts as seeing the tag
// when its margin reaches `bar`.
struct TagSighting {
    double bar = 0;
    QList<Hit> hits;
    bool operator==(const TagSighting&) const = default;
};

// One reading per time, ascending: every finite, non-negative frame time and every time that
// has a usable hit (its best margin under `label`); a frame without a hit reads no score.
QList<FrameReading> frameReadings(const QString& label, const QList<double>& frameTimes,
                                  const QList<Hit>& hits);

// The median distance between consecutive readings (in time order); 0 for fewer than two.
double medianSpacing(const QList<FrameReading>& readings);

// The proposals: for every label that reaches `bar` somewhere, one span per run of frames that
// see it, where a run bridges up to `maxMissedFrames` frames below the bar (distances counted in
// median spacings, rounded half away from zero) and must hold at least `minFrames` frames. Each
// proposal is pending, with the highest score of its run as confidence, the time of the first
// frame that has it as peak, and the reason "seen in n of m sampled frames here, highest score
// 0.00". Sorted by start, then label.
QList<TimedEvidence> spans(const QList<FrameReading>& readings, TimedEvidence::Capability capability,
                           const QString& path, const QString& source, double bar, double proposedAt,
                           const QString& space, const std::optional<TimedEvidence::SourceRevision>& revision,
                           int maxMissedFrames, int minFrames);

// Where the tag is said in a transcript: one moment for every whole-word, case-insensitive
// occurrence of the tag's words in a line, placed within the line by the share of its text that
// comes before (a line carries no word times). Each is pending, without a confidence, with the
// line as reason ("said: “…”", long lines cut). By time.
QList<TimedEvidence> mentions(const QList<TranscriptLine>& lines, const QString& tag, const QString& path,
                              const QString& source, double proposedAt,
                              const std::optional<TimedEvidence::SourceRevision>& revision);

} // namespace EvidenceProposal

} // namespace brc
