/*
 * Gathers the evidence for one suggested tag by replaying the test its source applies to the
 * frames. explain picks one of three paths: a trained head's probabilities, a look-alike or face
 * match taken from what was kept in Seen, or the prompt table's zero-shot margins. Each path fills
 * the hits, the number of agreeing frames and the bar they met. A path returns its result
 * directly, so the order of the branches decides which source speaks, and the zero-shot path is
 * the fallback at the end.
 */
#include "suggestions/SuggestionWhy.h"

#include "suggestions/LocalClassifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brc {

namespace {

// The stable sort leaves hits of equal strength in the order they were collected, so the list does
// not change between runs.
void strongestFirst(std::vector<SuggestionExplanation::Hit>& hits)
{
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.margin > b.margin; });
}

} // namespace

std::optional<SuggestionExplanation::Hit> SuggestionWhy::closestFrame(const std::vector<Frame>& frames,
                                                                      const std::vector<double>& prototype)
{
    // The squared length is computed once here because every frame's similarity divides by it.
    double prototypeNorm = 0;
    for (double x : prototype)
        prototypeNorm += x * x;
    // Written as a negated comparison so that a NaN length is refused together with zero; either
    // would make the division below meaningless.
    if (prototype.empty() || !(prototypeNorm > 0))
        return std::nullopt;
    std::optional<SuggestionExplanation::Hit> best;
    for (const Frame& frame : frames) {
        // A vector of another width cannot be compared with the prototype, and reading it by the
        // prototype's indexes could run past its end.
        if (frame.vector.size() != prototype.size())
            continue;
        double dot = 0, norm = 0;
        for (size_t i = 0; i < prototype.size(); ++i) {
            dot += double(frame.vector[i]) * prototype[i];
            norm += double(frame.vector[i]) * double(frame.vector[i]);
        }
        if (!(norm > 0))
            continue;
        // One square root over the product of both squared lengths gives the cosine: a dot product
        // of 3 with squared lengths 25 and 1 gives 3 / 5 = 0.6.
        const double similarity = dot / std::sqrt(norm * prototypeNorm);
        // The strict comparison keeps the earlier frame on a tie, and the finite test stops a NaN
        // from becoming the first best.
        if (std::isfinite(similarity) && (!best || similarity > best->margin))
            best = SuggestionExplanation::Hit{frame.hash, frame.at, similarity};
    }
    // Rounding waits until the loop is over, so that two frames differing only past the fourth
    // decimal are still told apart.
    if (best)
        best->margin = LocalClassifier::round4(best->margin);
    return best;
}

std::vector<SuggestionExplanation::Hit> SuggestionWhy::faceHits(const std::vector<FaceSighting>& faces,
                                                                const QString& person)
{
    std::map<double, double> byTime; // a frame with several faces of the person counts once
    for (const FaceSighting& face : faces) {
        // A time that is NaN has no place in the map's ordering, so it must be dropped before it
        // becomes a key.
        const auto found = face.people.find(person);
        if (found == face.people.end() || !std::isfinite(face.at) || !std::isfinite(found->second))
            continue;
        // The highest similarity at one time is kept: 0.61 and 0.72, both at 12.0, become one hit
        // of 0.72.
        auto [slot, inserted] = byTime.emplace(face.at, found->second);
        if (!inserted)
            slot->second = std::max(slot->second, found->second);
    }
    std::vector<SuggestionExplanation::Hit> hits;
    // Sightings carry a time but no hash, so the hash stays empty. The map yields ascending times,
    // which is also the order that ties keep after sorting.
    for (const auto& [at, similarity] : byTime)
        hits.push_back({QString(), at, LocalClassifier::round4(similarity)});
    strongestFirst(hits);
    return hits;
}

std::vector<SuggestionExplanation::Hit> SuggestionWhy::headHits(const std::vector<Frame>& frames,
                                                                const LogisticHead& head)
{
    std::vector<SuggestionExplanation::Hit> hits;
    for (const Frame& frame : frames) {
        if (frame.vector.size() != head.w.size())
            continue;
        // The cut-off is tested before rounding: 0.49996 is not a hit, although it would be shown
        // as 0.5.
        const double p = double(head.probability(frame.vector));
        if (p >= headCutOff)
            hits.push_back({frame.hash, frame.at, LocalClassifier::round4(p)});
    }
    strongestFirst(hits);
    return hits;
}

std::optional<SuggestionExplanation>
SuggestionWhy::explain(const PromptTable* table, const QString& tag, const QString& source,
                       const std::vector<Frame>& frames, const QStringList& learnedFrom,
                       const std::optional<LogisticHead>& head, std::optional<float> bar,
                       const std::optional<QString>& person, const Seen& seen)
{
    if (frames.empty())
        return std::nullopt;
    SuggestionExplanation out;
    out.tag = tag;
    out.framesSeen = int(frames.size());

    if (source == QLatin1String("trained") && head) {
        // The best probability is taken over all frames of the head's width, not just those that
        // agree, so 0.3 and 0.45 give a confidence of 0.45 with no hits.
        double best = -std::numeric_limits<double>::max();
        bool any = false;
        for (const Frame& frame : frames) {
            if (frame.vector.size() != head->w.size())
                continue;
            best = std::max(best, double(head->probability(frame.vector)));
            any = true;
        }
        out.source = source;
        // Without a frame of the right width, best still holds its huge negative start value,
        // which must not reach the result.
        out.confidence = any ? LocalClassifier::round4(best) : 0;
        out.hits = headHits(frames, *head);
        out.framesAgreed = int(out.hits.size());
        out.headAgreed = out.framesAgreed;
        out.bar = headCutOff;
        out.person = person;
        return out;
    }
    if (source == QLatin1String("library") || source == QLatin1String("face")) {
        const bool face = source == QLatin1String("face");
        out.source = source;
        if (!face)
            out.learnedFrom = learnedFrom;
        // A face suggestion uses the tag itself as the person's name when none is given, and
        // faceHits then searches the sightings for that name.
        out.person = face ? std::optional<QString>(person.value_or(tag)) : person;
        if (face) {
            // faceHits matches the name exactly as the sightings store it. A look-alike tag gets
            // at most one hit, and none when no prototype was kept for it.
            out.hits = faceHits(seen.faces, *out.person);
        } else if (const auto prototype = seen.prototypes.find(tag); prototype != seen.prototypes.end()) {
            if (const auto closest = closestFrame(frames, prototype->second))
                out.hits.push_back(*closest);
        }
        // Hits are ordered strongest first, so the last one is the weakest and serves as the bar:
        // 0.81 and 0.66 give a bar of 0.66.
        out.framesAgreed = int(out.hits.size());
        // Every hit counts: a face found, or the one closest frame.
        out.bar = out.hits.empty() ? 0 : out.hits.back().margin;
        return out;
    }

    if (!table)
        return std::nullopt;
    // A bar from the caller replaces the table's own margin for deciding hits.
    const float used = bar.value_or(table->constants.suggestMargin);
    const PromptTable::Tag* entry = nullptr;
    // The first match wins, so a name present in both lists is explained with its rows from the
    // ordinary tags.
    for (const auto* list : {&table->tags, &table->orientationTags}) {
        for (const auto& t : *list) {
            if (!entry && t.name == tag)
                entry = &t;
        }
    }
    if (!entry)
        return std::nullopt;
    double bestMargin = -std::numeric_limits<double>::max();
    bool scored = false;
    std::vector<SuggestionExplanation::Hit> hits;
    // Every frame's vector is copied, including frames that cannot be scored below, because the
    // vocabulary count at the end runs over the whole video.
    std::vector<std::vector<float>> vectors;
    for (const Frame& frame : frames) {
        vectors.push_back(frame.vector);
        const auto phrase = table->bestPhrase(entry->rows, frame.vector);
        const auto pool = table->bestRow(frame.vector);
        if (!phrase || !pool)
            continue;
        // The margin is the tag's best phrase minus the best pool row for the same frame. With
        // scores 0.31 and 0.24 it is 0.07, which is a hit under a bar of 0.05.
        const float margin = phrase->score - pool->score;
        scored = true;
        // Both phrases and the pool score come from the one frame with the highest margin, so they
        // explain the reported confidence together. They are recorded even when that margin misses
        // the bar.
        if (double(margin) > bestMargin) {
            bestMargin = double(margin);
            out.winningPhrase = phrase->phrase;
            out.poolPhrase = pool->phrase;
            out.poolBest = LocalClassifier::round4(double(pool->score));
        }
        if (margin >= used)
            hits.push_back({frame.hash, frame.at, LocalClassifier::round4(double(margin))});
    }
    // Stopping here keeps the negative start value of bestMargin from being reported as a
    // confidence.
    if (!scored)
        return std::nullopt;
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.margin > b.margin; });
    out.source = QStringLiteral("zeroshot");
    out.confidence = LocalClassifier::round4(bestMargin);
    out.framesAgreed = int(hits.size());
    // Sets how many tags the table suggests for these frames against how many it holds in both
    // lists. The caller's optional bar is passed on, so the count follows the same override.
    out.vocabulary =
        SuggestionExplanation::Vocabulary{int(table->suggestions(vectors, bar).size()),
                                          int(table->tags.size() + table->orientationTags.size())};
    out.bar = double(used);
    // The hits are moved out here, so their number has to be read before this point.
    out.hits = std::move(hits);
    out.person = person;
    return out;
}

} // namespace brc
