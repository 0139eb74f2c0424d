#pragma once
// The still frames every built-in analysis starts from: when to take them in a video, decoding
// them with FFmpeg in process (upright, at most 384 × 384), and the memo that keeps the frames of
// the last video so that a second request for the same unchanged file decodes nothing.

#include "analysis/VideoAnalysis.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <expected>
#include <optional>
#include <vector>

namespace brc {

namespace FrameSampler {

struct SampledFrame {
    int index = 0;   // position of its time among the requested times (after thinning)
    double time = 0; // the requested time, seconds
    QImage image;    // upright RGB, at most 384 × 384
};

enum class SamplerErrorKind { unreadable, noFrames, cancelled };
struct SamplerError {
    SamplerErrorKind kind = SamplerErrorKind::unreadable;
    QString fileName;
    QString text() const;
};

inline constexpr int frameSide = 384;

// min(max(0.2, d / 4), 5) seconds.
double sampleStep(double duration);
// k × step for k = 0, 1, … while below the duration; empty for a duration not above 0.
std::vector<double> sampleTimes(double duration, double step);
// At most `limit` times spread over the list (every ceil(count / limit)-th, the first `limit`).
std::vector<double> thinTimes(const std::vector<double>& times, int limit);
// The times frames are taken at: thinTimes(sampleTimes(duration, sampleStep(duration)), limit),
// worked out without listing every step when a video is very long or its container states an
// absurd length.
std::vector<double> takenTimes(double duration, int limit);
// The size an upright frame of this display size is decoded at: fitted within 384 × 384 with its
// aspect kept, never enlarged, halves rounded to even.
QSize frameSize(QSize display);

// Decodes the frames of the video at the sampled times: the first frame at or after each time
// (the last one when the video ends first). A duration not above 0 is read from the file.
std::expected<std::vector<SampledFrame>, SamplerError> sampleFrames(const QString& path,
                                                                    std::optional<double> duration,
                                                                    int maxCount,
                                                                    const std::atomic_bool& cancel);

// The video's length in seconds from its container; none when it cannot be opened or states none.
std::optional<double> loadDuration(const QString& path);

} // namespace FrameSampler

// Keeps the frames of one video while their bitmaps fit the budget.
class FrameMemo {
public:
    explicit FrameMemo(qint64 budgetBytes) : m_budget(budgetBytes) {}
    // The remembered frames when the path is the same and the file has not changed since.
    std::optional<std::vector<FrameSampler::SampledFrame>> lookup(const QString& path) const;
    // The same for a file whose revision was read elsewhere: the file itself is not looked at.
    std::optional<std::vector<FrameSampler::SampledFrame>> lookupAt(const QString& path,
                                                                    const SourceRevision& revision) const;
    // Keeps these frames, or empties the memo when they exceed the budget.
    void remember(const QString& path, const SourceRevision& revision,
                  std::vector<FrameSampler::SampledFrame> frames);
    void clear() { m_entry.reset(); }
    bool isEmpty() const { return !m_entry; }
    qint64 budgetBytes() const { return m_budget; }

private:
    struct Entry {
        QString path;
        SourceRevision revision;
        std::vector<FrameSampler::SampledFrame> frames;
        qint64 bytes = 0;
    };
    qint64 m_budget;
    std::optional<Entry> m_entry;
};

} // namespace brc
