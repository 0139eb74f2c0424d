/*
 * Learns a direction for each tag from the user's own videos and tests new frames against it.
 * examples flattens the tag map, build turns it into unit vectors, and libraryMean supplies the
 * baseline that candidates needs before it returns anything. Prototypes, baseline and frames have
 * to share one width; those that do not are skipped.
 */
#include "suggestions/TagPrototypes.h"

#include "suggestions/LocalClassifier.h"
#include "suggestions/LookAlikes.h"

#include <algorithm>
#include <limits>

namespace brc {

// The match is exact and case-sensitive. build and the trained-head step of TagSuggester both use
// it to leave the pair out.
bool TagPrototypes::isOrientationTag(const QString& tag)
{
    return tag == QLatin1String("Gay") || tag == QLatin1String("Straight");
}

TagPrototypes::Examples
TagPrototypes::examples(const std::map<QString, std::map<QString, std::vector<QString>>>& byTag)
{
    // std::map orders QString keys by code points already.
    Examples out;
    for (const auto& [tag, videos] : byTag)
        out.emplace_back(tag,
                         std::vector<std::pair<QString, std::vector<QString>>>(videos.begin(), videos.end()));
    return out;
}

namespace {

} // namespace

std::vector<TagPrototypes::Prototype> TagPrototypes::build(const Examples& examples,
                                                           const EmbeddingCache& cache)
{
    std::vector<Prototype> out;
    for (const auto& [tag, videos] : examples) {
        if (isOrientationTag(tag) || videos.size() < 2)
            continue;
        // Each video is reduced to one mean first, so a video with 200 frames adds a single
        // vector, just like one with 10.
        std::vector<std::vector<double>> means;
        for (const auto& [key, hashes] : videos) {
            if (hashes.empty())
                continue;
            if (auto mean = cache.meanOf(hashes))
                means.push_back(std::move(*mean));
        }
        // The count is checked again because videos without a usable mean have dropped out: of
        // three tagged videos, perhaps one is left.
        if (means.size() < 2)
            continue;
        // A mean that has no unit vector gives no prototype for the tag.
        if (auto vector = LookAlikes::unitVector(LookAlikes::meanVector(means)))
            out.push_back({tag, std::move(*vector)});
    }
    return out;
}

std::optional<std::vector<double>> TagPrototypes::libraryMean(const QStringList& hashes, qint64 width,
                                                              const EmbeddingCache& cache)
{
    // A negative width is clamped to zero, as converting it to size_t would ask for an enormous
    // vector.
    std::vector<double> sum(size_t(std::max<qint64>(width, 0)), 0.0);
    qint64 used = 0;
    for (const QString& hash : hashes) {
        const auto vector = cache.load(hash);
        if (!vector || qint64(vector->size()) != width)
            continue;
        for (size_t j = 0; j < sum.size(); ++j)
            sum[j] += double((*vector)[j]);
        ++used;
    }
    // Returning here avoids dividing by zero when no frame had the requested width.
    if (used == 0)
        return std::nullopt;
    for (double& s : sum)
        s /= double(used);
    return LookAlikes::unitVector(sum);
}

double TagPrototypes::barOf(const QString& modelFolder)
{
    return LookAlikes::calibratedNumber(modelFolder, "tagPrototypes", "bar", -1, 1).value_or(defaultBar);
}

std::vector<TagPrototypes::Candidate>
TagPrototypes::candidates(const std::vector<std::vector<float>>& frames,
                          const std::vector<Prototype>& prototypes,
                          const std::optional<std::vector<double>>& baseline, int minimumFrames, double bar)
{
    std::vector<Candidate> out;
    // Only the first frame is compared with the baseline here; later frames of another width are
    // skipped one by one in the loop.
    if (prototypes.empty() || frames.empty() || !baseline || baseline->size() != frames.front().size())
        return out;
    for (const Prototype& prototype : prototypes) {
        if (prototype.vector.size() != baseline->size())
            continue;
        // Scoring along the difference from the library mean favours what sets the tag apart over
        // what ordinary frames share.
        const std::vector<double> direction = LookAlikes::difference(prototype.vector, *baseline);
        int agreeing = 0;
        bool scoredAny = false;
        double best = -std::numeric_limits<double>::infinity();
        for (const auto& frame : frames) {
            if (frame.size() != direction.size())
                continue;
            double score = 0;
            // For a direction of (0.3, -0.1) and a frame of (0.8, 0.6) the score is 0.24 - 0.06 =
            // 0.18, which agrees under a bar of 0.1.
            for (size_t j = 0; j < frame.size(); ++j)
                score += double(frame[j]) * direction[j];
            scoredAny = true;
            if (score >= bar)
                ++agreeing;
            best = std::max(best, score);
        }
        // Without scoredAny, a minimum of zero would let through a prototype that no frame could
        // be scored against, with minus infinity as its confidence.
        if (scoredAny && agreeing >= minimumFrames)
            out.push_back(
                {prototype.tag, LocalClassifier::round4(best), agreeing, QStringLiteral("library")});
    }
    // Prototypes of equal confidence stay in the order they were given.
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
    return out;
}

} // namespace brc
