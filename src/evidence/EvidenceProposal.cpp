/*
 * Turns the findings of a pass into evidence rows without storing them. For pictures,
 * frameReadings merges the sampled times and a tag's hits into one ascending list, and spans joins
 * the frames that reach the bar into stretches, using medianSpacing to judge how many frames a gap
 * skipped. For speech, mentions searches transcript lines for a tag and gives a moment for each
 * match. The functions share no state, and unusable times are dropped before they are sorted or
 * measured.
 */
#include "EvidenceProposal.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace brc::EvidenceProposal {

namespace {

// Also guards the ordered containers below: a NaN key would break their ordering.
bool usableTime(double t)
{
    return std::isfinite(t) && t >= 0;
}

// A label without a score is not seen, whatever the bar; a score equal to the bar is.
bool sees(const FrameReading& reading, const QString& label, double bar)
{
    const auto found = reading.scores.constFind(label);
    return found != reading.scores.constEnd() && std::isfinite(*found) && *found >= bar;
}

} // namespace

// Several hits at one time keep the best margin. Frames at 0, 2 and 4 with hits of 0.3 and 0.5 at
// 2 give three readings, of which only the middle one has a score, 0.5.
QList<FrameReading> frameReadings(const QString& label, const QList<double>& frameTimes,
                                  const QList<Hit>& hits)
{
    std::map<double, double> best; // time -> best margin
    for (const Hit& hit : hits) {
        if (!usableTime(hit.at) || !std::isfinite(hit.margin))
            continue;
        const double at = hit.at == 0 ? 0.0 : hit.at; // -0 and 0 are one time
        auto [slot, inserted] = best.emplace(at, hit.margin);
        if (!inserted)
            slot->second = std::max(slot->second, hit.margin);
    }
    std::set<double> times;
    for (double t : frameTimes) {
        if (usableTime(t))
            times.insert(t == 0 ? 0.0 : t);
    }
    // A hit at a time missing from the frame times still gets a reading, so it is not lost.
    for (const auto& [t, margin] : best)
        times.insert(t);
    QList<FrameReading> readings;
    readings.reserve(qsizetype(times.size()));
    for (double t : times) {
        FrameReading reading{t, {}};
        // A frame without a hit stays in the list with no scores; spans needs it to measure the
        // spacing and to count the sampled frames.
        if (auto found = best.find(t); found != best.end())
            reading.scores.insert(label, found->second);
        readings.append(std::move(reading));
    }
    return readings;
}

// Expects ascending times. The median keeps one long gap from stretching the spacing: times 0, 2,
// 4, 14 have gaps 2, 2, 10 and give 2. With an even number of gaps the middle two are averaged. 0
// means the spacing is unknown.
double medianSpacing(const QList<FrameReading>& readings)
{
    if (readings.size() < 2)
        return 0;
    std::vector<double> gaps;
    gaps.reserve(std::size_t(readings.size() - 1));
    for (qsizetype i = 1; i < readings.size(); ++i)
        gaps.push_back(readings[i].time - readings[i - 1].time);
    std::sort(gaps.begin(), gaps.end());
    const std::size_t middle = gaps.size() / 2;
    return gaps.size() % 2 == 1 ? gaps[middle] : (gaps[middle - 1] + gaps[middle]) / 2;
}

QList<TimedEvidence> spans(const QList<FrameReading>& given, TimedEvidence::Capability capability,
                           const QString& path, const QString& source, double bar, double proposedAt,
                           const QString& space, const std::optional<TimedEvidence::SourceRevision>& revision,
                           int maxMissedFrames, int minFrames)
{
    QList<FrameReading> readings;
    for (const FrameReading& reading : given) {
        if (usableTime(reading.time))
            readings.append(reading);
    }
    // medianSpacing and the runs below rely on ascending times, which the caller need not supply.
    std::stable_sort(readings.begin(), readings.end(),
                     [](const FrameReading& a, const FrameReading& b) { return a.time < b.time; });
    if (readings.isEmpty() || path.isEmpty())
        return {};
    // Taken over all the readings, not only those that show a label, since it stands for the
    // sampling step.
    const double spacing = medianSpacing(readings);

    // Only labels that reach the bar at least once are followed; the set visits each of them once.
    std::set<QString> labels;
    for (const FrameReading& reading : readings) {
        for (auto it = reading.scores.constBegin(); it != reading.scores.constEnd(); ++it) {
            if (std::isfinite(it.value()) && it.value() >= bar)
                labels.insert(it.key());
        }
    }

    QList<TimedEvidence> proposals;
    for (const QString& label : labels) {
        const auto propose = [&](const QList<qsizetype>& run) {
            // The empty test is needed besides the minimum: with a minimum of 0 an empty run would
            // pass and have no first frame.
            if (run.isEmpty() || run.size() < minFrames)
                return;
            TimedEvidence proposal;
            proposal.capability = capability;
            proposal.path = path;
            proposal.label = label;
            proposal.source = source;
            proposal.space = space;
            proposal.start = readings[run.first()].time;
            proposal.end = readings[run.last()].time;
            // Starting below every finite score lets a negative one set the peak too. Since only a
            // higher score replaces it, the earliest of equal peaks wins.
            double highest = -std::numeric_limits<double>::infinity();
            for (qsizetype position : run) {
                const double score = readings[position].scores.value(label);
                if (score > highest) {
                    highest = score;
                    proposal.peak = readings[position].time;
                }
            }
            proposal.confidence = highest;
            // Counts the missed frames inside the span as well: seen at 0 and 4 but not at 2 reads
            // "seen in 2 of 3".
            const auto sampled = std::count_if(readings.begin(), readings.end(), [&](const FrameReading& r) {
                return r.time >= proposal.start && r.time <= proposal.end;
            });
            proposal.reason = QStringLiteral("seen in %1 of %2 sampled frames here, highest score ")
                                  .arg(run.size())
                                  .arg(sampled) +
                              QString::asprintf("%.2f", highest);
            proposal.proposedAt = proposedAt;
            proposal.decision = TimedEvidence::Decision::pending;
            proposal.sourceRevision = revision;
            proposals.append(std::move(proposal));
        };
        QList<qsizetype> run;
        for (qsizetype position = 0; position < readings.size(); ++position) {
            if (!sees(readings[position], label, bar))
                continue;
            // Without a known spacing, gaps cannot be judged and all sightings join one run.
            if (!run.isEmpty() && spacing > 0) {
                // Rounding absorbs uneven frame times: at a spacing of 2, a gap of 4.1 is 2 steps,
                // so one frame was missed. A gap of 6 is 3 steps, two missed, which splits the run
                // when only one is allowed.
                const double steps =
                    std::round((readings[position].time - readings[run.last()].time) / spacing);
                if (steps - 1 > maxMissedFrames) {
                    propose(run);
                    run.clear();
                }
            }
            run.append(position);
        }
        // No later gap closes the last run, so it is proposed here.
        propose(run);
    }
    std::stable_sort(proposals.begin(), proposals.end(), [](const TimedEvidence& a, const TimedEvidence& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.label < b.label;
    });
    return proposals;
}

QList<TimedEvidence> mentions(const QList<TranscriptLine>& lines, const QString& tag, const QString& path,
                              const QString& source, double proposedAt,
                              const std::optional<TimedEvidence::SourceRevision>& revision)
{
    constexpr qsizetype longestReason = 120;
    // Splitting the tag into words lets any run of whitespace in the transcript stand between
    // them. A blank tag has no words and matches nothing.
    const QStringList words = tag.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || path.isEmpty())
        return {};
    QStringList escaped;
    // Escaped so that a tag such as "c++" is searched literally. The pattern's lookarounds also
    // work after its plus signs, where a word boundary would fail before a space.
    for (const QString& word : words)
        escaped.append(QRegularExpression::escape(word));
    // Whole words only: "cat" is not said in "concatenate".
    const QRegularExpression said(
        QStringLiteral("(?<![\\w])") + escaped.join(QStringLiteral("\\s+")) + QStringLiteral("(?![\\w])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<TimedEvidence> out;
    for (const TranscriptLine& line : lines) {
        // The empty-text test also protects the division by the text's length below.
        if (!usableTime(line.start) || !std::isfinite(line.end) || line.end < line.start ||
            line.text.isEmpty())
            continue;
        QString shown = line.text.simplified();
        // The cut makes room for the ellipsis: 119 characters and the mark. Only the displayed
        // quote is shortened.
        if (shown.size() > longestReason)
            shown = shown.left(longestReason - 1) + QStringLiteral("\u2026");
        // Searches the original text, not the shortened quote, so words past the cut are found and
        // the match position fits the length it is divided by.
        for (auto found = said.globalMatch(line.text); found.hasNext();) {
            const auto match = found.next();
            TimedEvidence mention;
            mention.capability = TimedEvidence::Capability::tags;
            mention.path = path;
            // The tag as given, not its simplified form, since the journal finds rows by exact
            // label.
            mention.label = tag;
            mention.source = source;
            // Estimates the moment by assuming the text is spoken evenly: in a line from 10 to 14
            // s with 40 characters, a match at character 20 lands at 12 s.
            mention.start = line.start + (line.end - line.start) * double(match.capturedStart()) /
                                             double(line.text.size());
            mention.end = mention.start;
            mention.peak = mention.start;
            mention.reason = QStringLiteral("said: \u201c") + shown + QStringLiteral("\u201d");
            mention.proposedAt = proposedAt;
            mention.sourceRevision = revision;
            out.append(std::move(mention));
        }
    }
    // Lines may overlap in time, so their order does not guarantee that of the moments; equal
    // moments keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedEvidence& a, const TimedEvidence& b) { return a.start < b.start; });
    return out;
}

} // namespace brc::EvidenceProposal
