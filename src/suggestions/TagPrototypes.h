#pragma once
// Tag prototypes let the user's own tagged videos suggest tags: for each tag on at least two videos
// with cached frames, the mean direction of those videos; a new video gets the tag as a "library"
// suggestion when enough of its frames lean towards the prototype, measured against the mean of
// the whole library. The orientation pair ("Gay", "Straight") never gets a prototype.

#include "suggestions/EmbeddingCache.h"

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace brc {

namespace TagPrototypes {

struct Prototype {
    QString tag;
    std::vector<double> vector; // unit length
    bool operator==(const Prototype&) const = default;
};

struct Candidate {
    QString tag;
    double confidence = 0; // rounded to 4 decimals
    int frames = 0;        // agreeing frames
    QString source = QStringLiteral("library");
    QJsonObject toJson() const
    {
        return {{"tag", tag}, {"confidence", confidence}, {"frames", frames}, {"source", source}};
    }
    bool operator==(const Candidate&) const = default;
};

using Examples = std::vector<std::pair<QString, std::vector<std::pair<QString, std::vector<QString>>>>>;

bool isOrientationTag(const QString& tag);
// Tags in text order, each with its videos in key order.
Examples examples(const std::map<QString, std::map<QString, std::vector<QString>>>& byTag);
std::vector<Prototype> build(const Examples& examples, const EmbeddingCache& cache);
// The unit mean of every given frame's vector of that width; none without one.
std::optional<std::vector<double>> libraryMean(const QStringList& hashes, qint64 width,
                                               const EmbeddingCache& cache);
// The score a frame needs to agree with a prototype, when the image model states none.
inline constexpr double defaultBar = 0.1;
// The bar the image model of `modelFolder` was calibrated for: "tagPrototypes"."bar" of its
// model.json, a number between −1 and 1; defaultBar when it states none or cannot be read.
double barOf(const QString& modelFolder);
// The prototypes that at least `minimumFrames` of the frames agree with (score at least `bar`).
std::vector<Candidate> candidates(const std::vector<std::vector<float>>& frames,
                                  const std::vector<Prototype>& prototypes,
                                  const std::optional<std::vector<double>>& baseline, int minimumFrames,
                                  double bar = defaultBar);

} // namespace TagPrototypes

} // namespace brc
