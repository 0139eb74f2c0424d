#pragma once
// A profile's trained heads: small logistic-regression classifiers over image-embedding vectors,
// one per tag the user accepted and rejected often enough, and at most one Safe/NSFW correction
// head. Kept in "heads/<slug>_trained_heads.json" of the profile's bundle (compact JSON, sorted
// keys, weights as Base64 of little-endian floats) for one embedding space; loading never fails
// but says in `problem` why stored heads are not offered. A file that could not be read, or one
// a newer version wrote, is never replaced: it is kept aside and training stops with its problem.

#include "suggestions/EmbeddingCache.h"

#include <QJsonObject>
#include <QString>
#include <expected>
#include <map>
#include <optional>
#include <vector>

namespace brc {

struct LogisticHead {
    std::vector<float> w;
    float b = 0;
    float n = 0; // videos fitted from

    // Batch gradient descent with L2 decay: 300 steps of rate 0.5, decay 0.001, from zero.
    static std::pair<std::vector<double>, double> fit(const std::vector<std::vector<double>>& rows,
                                                      const std::vector<double>& targets);
    // Precision and recall at p ≥ 0.5.
    static std::pair<double, double> precisionRecall(const std::vector<std::vector<double>>& rows,
                                                     const std::vector<double>& targets,
                                                     const std::vector<double>& weights, double bias);
    // p = 1 / (1 + e^−(w·x + b)) in float over min(widths).
    float probability(const std::vector<float>& vector) const;
    bool operator==(const LogisticHead&) const = default;
};

// The outcome of fitting one head, as the tag profiles window shows it.
struct HeadFit {
    QString tag;
    bool fitted = false;
    std::optional<QString> reason;
    std::optional<qint64> videos;
    std::optional<qint64> heldOut;
    std::optional<double> precision;
    std::optional<double> recall;

    QJsonObject toJson() const;
    bool operator==(const HeadFit&) const = default;
};

struct TrainedHeads {
    QString slug;
    qint64 dim = 0;
    std::optional<QString> spaceDigest;
    std::map<QString, LogisticHead> tags;
    std::optional<LogisticHead> nsfw;
    std::optional<QString> problem;
    // The file must not be replaced: it could not be read, or a newer version wrote it.
    bool fileKept = false;

    enum class StoreErrorKind { emptyHead, mkdirFailed, fileKept, writeFailed };
    struct StoreError {
        StoreErrorKind kind = StoreErrorKind::emptyHead;
        QString detail;
        QString text() const;
    };

    static QString path(const QString& root, const QString& slug, const QString& profile);
    static TrainedHeads load(const QString& root, const QString& slug, const QString& profile);
    // Writes the heads (merged into those already in the file when `merge`), atomically.
    static std::expected<void, StoreError> save(const TrainedHeads& heads, const QString& root,
                                                const QString& profile, bool merge);

    // One unit-length mean vector per video that has at least one cached frame vector.
    struct VideoVectors {
        std::vector<QString> keys;
        std::vector<std::vector<double>> vectors;
    };
    static VideoVectors videoVectors(const std::vector<std::pair<QString, std::vector<QString>>>& hashes,
                                     const EmbeddingCache& cache);
    using Labels = std::map<QString, bool>; // video key → accepted (or NSFW)
    static std::pair<std::map<QString, LogisticHead>, std::vector<HeadFit>>
    fitTagHeads(const std::vector<std::pair<QString, Labels>>& tags, const VideoVectors& videos);
    static std::pair<std::optional<LogisticHead>, HeadFit> fitNSFWHead(const Labels& labels,
                                                                       const VideoVectors& videos);
};

} // namespace brc
