#include "suggestions/SuggestionWhy.h"

#include "suggestions/LocalClassifier.h"

#include <algorithm>
#include <limits>

namespace brc {

std::optional<SuggestionExplanation>
SuggestionWhy::explain(const PromptTable* table, const QString& tag, const QString& source,
                       const std::vector<Frame>& frames, const QStringList& learnedFrom,
                       const std::optional<LogisticHead>& head, std::optional<float> bar,
                       const std::optional<QString>& person)
{
    if (frames.empty())
        return std::nullopt;
    SuggestionExplanation out;
    out.tag = tag;
    out.framesSeen = int(frames.size());

    if (source == QLatin1String("trained") && head) {
        std::vector<SuggestionExplanation::Hit> hits;
        double best = -std::numeric_limits<double>::max();
        bool any = false;
        for (const Frame& frame : frames) {
            if (frame.vector.size() != head->w.size())
                continue;
            const double p = double(head->probability(frame.vector));
            best = std::max(best, p);
            any = true;
            if (p >= 0.5)
                hits.push_back({frame.hash, frame.at, LocalClassifier::round4(p)});
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& a, const auto& b) { return a.margin > b.margin; });
        out.source = source;
        out.confidence = any ? LocalClassifier::round4(best) : 0;
        out.framesAgreed = int(hits.size());
        out.headAgreed = out.framesAgreed;
        out.bar = 0.5;
        out.hits = std::move(hits);
        out.person = person;
        return out;
    }
    if (source == QLatin1String("library") || source == QLatin1String("face")) {
        const bool face = source == QLatin1String("face");
        out.source = source;
        if (!face)
            out.learnedFrom = learnedFrom;
        out.person = face ? std::optional<QString>(person.value_or(tag)) : person;
        return out;
    }

    if (!table)
        return std::nullopt;
    const float used = bar.value_or(table->constants.suggestMargin);
    const PromptTable::Tag* entry = nullptr;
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
    std::vector<std::vector<float>> vectors;
    for (const Frame& frame : frames) {
        vectors.push_back(frame.vector);
        const auto phrase = table->bestPhrase(entry->rows, frame.vector);
        const auto pool = table->bestRow(frame.vector);
        if (!phrase || !pool)
            continue;
        const float margin = phrase->score - pool->score;
        scored = true;
        if (double(margin) > bestMargin) {
            bestMargin = double(margin);
            out.winningPhrase = phrase->phrase;
            out.poolPhrase = pool->phrase;
            out.poolBest = LocalClassifier::round4(double(pool->score));
        }
        if (margin >= used)
            hits.push_back({frame.hash, frame.at, LocalClassifier::round4(double(margin))});
    }
    if (!scored)
        return std::nullopt;
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.margin > b.margin; });
    out.source = QStringLiteral("zeroshot");
    out.confidence = LocalClassifier::round4(bestMargin);
    out.framesAgreed = int(hits.size());
    out.vocabulary =
        SuggestionExplanation::Vocabulary{int(table->suggestions(vectors, bar).size()),
                                          int(table->tags.size() + table->orientationTags.size())};
    out.bar = double(used);
    out.hits = std::move(hits);
    out.person = person;
    return out;
}

} // namespace brc
