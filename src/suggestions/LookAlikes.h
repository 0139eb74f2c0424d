#pragma once
// Which other videos look like the videos that carry a tag: the tag's prototype is the mean
// direction of its videos' vectors, the library baseline the mean direction of every known video,
// and a pool video scores by how much closer it lies to the prototype than to the baseline. The
// pool videos without usable vectors are listed as unseen, so that they can be analysed first.

#include "suggestions/EmbeddingCache.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace brc {

namespace LookAlikes {

struct Candidate {
    QString key;
    double score = 0; // rounded to 4 decimals
    QJsonObject toJson() const { return {{"key", key}, {"score", score}}; }
    bool operator==(const Candidate&) const = default;
};

struct Result {
    QString tag;
    std::vector<Candidate> candidates; // best first
    qint64 unseenPool = 0;
    QStringList unseen; // pool order
    std::optional<QString> reason;
    // How far the tagged videos spread around their mean direction: 1 minus the length of the
    // mean of their unit vectors (0 when they all look alike), rounded to 4 decimals; set once a
    // prototype was formed.
    std::optional<double> spread;
    bool operator==(const Result&) const = default;
};

using Vector = std::vector<double>;
using Entry = std::pair<QString, std::vector<QString>>; // video key, frame hashes

std::optional<Vector> meanVector(const std::vector<Vector>& vectors);
std::optional<Vector> unitVector(const std::optional<Vector>& vector);
Vector difference(const Vector& a, const Vector& b);
double dot(const Vector& a, const Vector& b);
// The unit mean of the video's cached frame vectors; none without one.
std::optional<Vector> videoVector(const std::vector<QString>& hashes, const EmbeddingCache& cache);

// A number the image model of `modelFolder` was calibrated for, as its model.json states it
// (`section`.`key`), when it lies strictly between `low` and `high`; none when it states none or
// the file cannot be read.
std::optional<double> calibratedNumber(const QString& modelFolder, const char* section, const char* key,
                                       double low, double high);
// The score below which a video is not listed, when the embedder states none.
inline constexpr double defaultCutoff = 0.1;
// The cut-off the image model of `modelFolder` was calibrated for: "lookAlikes"."cutoff" of its
// model.json, a number between −1 and 1; defaultCutoff when it states none or cannot be read.
double cutoffOf(const QString& modelFolder);
// The spread above which a tag's videos are too unlike each other for look-alikes to be found
// well ("lookAlikes"."spreadLimit", between 0 and 1); none when the embedder states none.
std::optional<double> spreadLimitOf(const QString& modelFolder);

// The pool videos that have a vector, in pool order, with it.
using Scorable = std::pair<QString, const Vector*>;
// The candidates among them: the dot product with `direction` over the common length, at least
// `cutoff` before rounding, rounded to 4 decimals, best first and pool order among equal rounded
// scores, at most `limit`. A video whose common length is 0 is left out.
std::vector<Candidate> rank(const Vector& direction, const std::vector<Scorable>& scorable, int limit,
                            double cutoff = defaultCutoff);

Result find(const QString& tag, const std::vector<Entry>& tagged, const std::vector<Entry>& pool, int limit,
            const EmbeddingCache& cache, double cutoff = defaultCutoff);

struct Batch {
    QStringList keys;
    int beforeCut = 0;
    int leftByTest = 0;
    int leftBySet = 0;
};
// The next unseen videos to analyse: both lists joined, each key once, without those left out,
// sorted, at most `limit`.
Batch unseenBatch(const QStringList& first, const QStringList& second, const QSet<QString>& leaveOut,
                  const std::function<bool(const QString&)>& leaveOutTest, int limit);

// The paths whose files exist, in input order, and how many do not.
std::pair<QStringList, int> existingPaths(const QStringList& paths);

} // namespace LookAlikes

} // namespace brc
