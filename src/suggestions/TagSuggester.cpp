/*
 * Merges the tag suggestions of several sources into one ranked list for a video. suggest runs
 * them in a fixed order: zero-shot, trained heads, the orientation pair, library prototypes and
 * faces. The steps share one list, where a later source either appends a tag or replaces the entry
 * that holds it, so moving a step can change who wins. Priors and neighbour bonuses then affect
 * the order and the cut to the limit, but not the confidence that is returned.
 */
#include "suggestions/TagSuggester.h"

#include "suggestions/LocalClassifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brc {

namespace {

// The negated maximum is needed because min() of a floating type is its smallest positive value,
// which would beat every negative score.
constexpr float lowest = -std::numeric_limits<float>::max();

// Maps each tag to its position in the list; emplace keeps the first position if a tag occurs
// twice. Positions stay valid because the steps append or overwrite in place and do not erase.
std::map<QString, size_t> indexOf(const std::vector<TagSuggester::Candidate>& list)
{
    std::map<QString, size_t> index;
    for (size_t i = 0; i < list.size(); ++i)
        index.emplace(list[i].tag, i);
    return index;
}

// The row range excludes its end, and a tag with no rows yields the lowest value.
float bestRowScore(const PromptTable& table, const PromptTable::Tag& tag, const std::vector<float>& vector)
{
    float best = lowest;
    for (qint64 row = tag.rows.start; row < tag.rows.end; ++row)
        best = std::max(best, table.rowScore(row, vector));
    return best;
}

} // namespace

// Settles the two orientation tags as one decision, so at most one of them is returned. Two usable
// heads are compared frame by frame, a single usable head is judged alone, and the prompt table
// decides when there is none. A head that falls short ends the decision; it does not fall back to
// the table.
std::optional<TagSuggester::Candidate>
TagSuggester::resolveOrientationPair(const PromptTable* table, const std::vector<std::vector<float>>& frames,
                                     const TrainedHeads& heads, int required)
{
    if (frames.empty() || !table)
        return std::nullopt;
    const auto has = [&](const char* name) {
        return std::any_of(table->orientationTags.begin(), table->orientationTags.end(),
                           [&](const PromptTable::Tag& t) { return t.name == QLatin1String(name); });
    };
    // The table has to list both tags even when the trained heads make the decision.
    if (!has("Gay") || !has("Straight"))
        return std::nullopt;
    const size_t width = frames.front().size();
    std::map<QString, std::vector<float>> probabilities;
    for (const char* name : {"Gay", "Straight"}) {
        const auto found = heads.tags.find(QLatin1String(name));
        if (found == heads.tags.end() || found->second.w.size() != width)
            continue;
        std::vector<float> p;
        // A frame of another width gets NaN instead of being skipped, so that position i means the
        // same frame in both lists.
        for (const auto& frame : frames)
            p.push_back(frame.size() != width || found->second.w.empty() ? std::nanf("")
                                                                         : found->second.probability(frame));
        probabilities[QLatin1String(name)] = p;
    }
    // NaN entries drop out by themselves, because a comparison with NaN is false.
    const auto highest = [](const std::vector<float>& values) {
        float best = lowest;
        for (float v : values)
            if (v > best)
                best = v;
        return best;
    };
    if (probabilities.size() == 2) {
        const auto& gay = probabilities.at("Gay");
        const auto& straight = probabilities.at("Straight");
        int gayWins = 0, straightWins = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (std::isnan(gay[i]) || std::isnan(straight[i]))
                continue;
            // A frame counts for at most one side and needs at least 0.5. With 0.7 against 0.6 the
            // first tag wins; 0.4 against 0.45 counts for neither; an exact tie from 0.5 up goes
            // to the first.
            if (gay[i] >= 0.5f && gay[i] >= straight[i])
                ++gayWins;
            else if (straight[i] > gay[i] && straight[i] >= 0.5f)
                ++straightWins;
        }
        // An equal number of wins gives no suggestion, and neither does a winner with too few
        // frames: 3 wins to 1 passes when 2 are required.
        if (gayWins == straightWins || std::max(gayWins, straightWins) < required)
            return std::nullopt;
        const bool gayWon = gayWins > straightWins;
        // The confidence is the winner's highest probability over all usable frames, while the
        // frame count covers just those it won.
        return Candidate{gayWon ? "Gay" : "Straight",
                         LocalClassifier::round4(highest(gayWon ? gay : straight)),
                         gayWon ? gayWins : straightWins, "trained"};
    }
    // A low probability from the single head is not read as a vote for the other tag; the result
    // can only name the tag that has a head.
    if (probabilities.size() == 1) {
        const auto& [name, p] = *probabilities.begin();
        const int count = int(std::count_if(p.begin(), p.end(), [](float v) { return v >= 0.5f; }));
        if (count < required)
            return std::nullopt;
        return Candidate{name, LocalClassifier::round4(highest(p)), count, "trained"};
    }
    std::vector<float> differences;
    for (const auto& frame : frames) {
        std::optional<float> gay, straight;
        // As both lists are searched in order, an entry among the ordinary tags is used before one
        // of the same name in the orientation list.
        for (const auto* list : {&table->tags, &table->orientationTags}) {
            for (const auto& tag : *list) {
                if (!gay && tag.name == QLatin1String("Gay"))
                    gay = bestRowScore(*table, tag, frame);
                if (!straight && tag.name == QLatin1String("Straight"))
                    straight = bestRowScore(*table, tag, frame);
            }
        }
        differences.push_back(gay && straight ? *gay - *straight : 0.f);
    }
    // One signed difference serves both sides. With a margin of 0.05, a difference of 0.08 counts
    // for the first tag, -0.06 for the second and 0.02 for neither. The margin is the table's own,
    // not the one suggest may pass for ordinary tags.
    const float margin = table->constants.suggestMargin;
    const int gayFrames =
        int(std::count_if(differences.begin(), differences.end(), [&](float d) { return d >= margin; }));
    const int straightFrames =
        int(std::count_if(differences.begin(), differences.end(), [&](float d) { return d <= -margin; }));
    if (gayFrames == straightFrames || std::max(gayFrames, straightFrames) < required)
        return std::nullopt;
    const bool gayWon = gayFrames > straightFrames;
    float best = lowest;
    // The sign is flipped when the second tag wins, so its strongest difference of -0.06 is
    // reported as 0.06.
    for (float d : differences)
        best = std::max(best, gayWon ? d : -d);
    return Candidate{gayWon ? "Gay" : "Straight", LocalClassifier::round4(best),
                     gayWon ? gayFrames : straightFrames, "zeroshot"};
}

std::vector<TagSuggester::Candidate> TagSuggester::suggest(const Inputs& in)
{
    // This must come first, because the width is later read from the first frame.
    if (in.frames.empty())
        return {};
    // The same number of agreeing frames is asked of the trained heads, the orientation pair and
    // the prototypes.
    const int required = agreeingFramesNeeded(in.frames.size());
    std::vector<Candidate> list;
    if (in.table) {
        for (const auto& s : in.table->suggestions(in.frames, in.margin))
            list.push_back(
                {s.tag, LocalClassifier::round4(s.confidence), s.frames, QStringLiteral("zeroshot")});
    }

    // Trained heads, in tag order; the orientation pair is decided apart.
    std::vector<QString> names;
    for (const auto& [name, head] : in.heads.tags) {
        if (!TagPrototypes::isOrientationTag(name))
            names.push_back(name);
    }
    const size_t width = in.frames.front().size();
    // The heads are used only when their stated width is that of the first frame; each head and
    // each frame is still checked below.
    if (!names.empty() && width > 0 && in.heads.dim == qint64(width)) {
        auto index = indexOf(list);
        for (const QString& name : names) {
            const LogisticHead& head = in.heads.tags.at(name);
            if (head.w.size() != width)
                continue;
            int agreeing = 0;
            float best = lowest;
            for (const auto& frame : in.frames) {
                if (frame.size() != width)
                    continue;
                const float p = head.probability(frame);
                if (p >= 0.5f)
                    ++agreeing;
                best = std::max(best, p);
            }
            // A head without enough agreeing frames is passed over, but it does not remove a
            // zero-shot entry for the same tag.
            if (agreeing < required)
                continue;
            const double confidence = LocalClassifier::round4(best);
            const auto found = index.find(name);
            if (found == index.end()) {
                // The position is recorded before the push, while the list's size is still the
                // index the new entry will get.
                index.emplace(name, list.size());
                list.push_back({name, confidence, agreeing, QStringLiteral("trained")});
            } else if (list[found->second].confidence < confidence) {
                // The higher number wins although one is a margin and the other a probability: a
                // trained 0.62 replaces a zero-shot 0.07. On a tie the earlier entry stays.
                list[found->second] = {name, confidence, agreeing, QStringLiteral("trained")};
            }
        }
    }

    if (in.orientation) {
        if (auto pair = resolveOrientationPair(in.table, in.frames, in.heads, required))
            list.push_back(*pair);
    }

    {
        // The index is rebuilt because the orientation pair may have been appended since the last
        // one was made.
        auto index = indexOf(list);
        for (const auto& c :
             TagPrototypes::candidates(in.frames, in.prototypes, in.baseline, required, in.prototypeBar)) {
            const auto found = index.find(c.tag);
            if (found == index.end()) {
                // A prototype follows the same rule as a trained head: it adds a new tag or
                // replaces a weaker entry.
                index.emplace(c.tag, list.size());
                list.push_back({c.tag, c.confidence, c.frames, QStringLiteral("library")});
            } else if (c.confidence > list[found->second].confidence) {
                list[found->second] = {c.tag, c.confidence, c.frames, QStringLiteral("library")};
            }
        }
    }

    if (!in.faces.empty()) {
        auto index = indexOf(list);
        for (const auto& [name, score] : in.faces) {
            const double rounded = LocalClassifier::round4(score);
            const auto found = index.find(name);
            if (found == index.end()) {
                index.emplace(name, list.size());
                // A face counts as one frame and does not have to meet the required number of
                // agreeing frames.
                list.push_back({name, rounded, 1, QStringLiteral("face")});
            } else if (list[found->second].source == QLatin1String("face")) {
                // When the same person is listed more than once, the highest similarity is kept.
                list[found->second].confidence = std::max(list[found->second].confidence, rounded);
            } else {
                // The replacement ignores strength, so a face of 0.6 displaces a trained 0.9, and
                // the tag is then ranked from 0.6.
                list[found->second] = {name, rounded, 1, QStringLiteral("face")}; // a named face wins its tag
            }
        }
    }

    // Means taken over too few frames are ignored, and the ranking then starts from the plain
    // confidence.
    const bool usePriors = in.priors.frames >= TagPriors::minimumFrames && !in.priors.mean.empty();
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t i = 0; i < list.size(); ++i) {
        // A confidence of 0.12 with a prior of 0.05 and a bonus of 0.02 ranks at 0.09. A tag
        // without a prior or a bonus skips that step.
        double score = list[i].confidence;
        if (usePriors) {
            if (const auto found = in.priors.mean.find(list[i].tag); found != in.priors.mean.end())
                score -= found->second;
        }
        if (const auto found = in.neighbours.bonus.find(list[i].tag); found != in.neighbours.bonus.end())
            score += found->second;
        ranked.emplace_back(score, i);
    }
    // Equal scores keep the list's order, so the source that first added a tag still decides its
    // place among ties.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Candidate> out;
    for (const auto& [score, i] : ranked) {
        // The size is cast to int so that a negative limit compares correctly and gives an empty
        // result, as zero does.
        if (int(out.size()) >= in.limit)
            break;
        out.push_back(list[i]);
    }
    return out;
}

} // namespace brc
