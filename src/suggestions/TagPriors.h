#pragma once
// Tag priors: for every tag of the prompt table, the mean zero-shot margin over the library's
// cached frames, so that the "normalized" ranking can rank a suggestion against how strongly its
// tag fires on an ordinary frame. Kept per profile in "heads/<model>_tag_priors.json" together
// with the embedding space it was computed in; priors of another space read as none.

#include "library/Support.h"
#include "suggestions/EmbeddingCache.h"
#include "suggestions/PromptTable.h"

#include <QString>
#include <expected>
#include <map>
#include <optional>

namespace brc {

struct TagPriors {
    qint64 frames = 0;
    std::map<QString, double> mean;
    QString model = QStringLiteral("siglip2_base");
    std::optional<QString> spaceDigest;

    static constexpr qint64 minimumFrames = 40;

    // BRC_SUGGEST_RANK when not empty, else the settings key "rank": on for "normalized" (any case).
    static bool normalizedRankingEnabled(const std::optional<QString>& environment,
                                         const SettingsMap& settings);
    static TagPriors compute(const PromptTable& table, const QStringList& hashes,
                             const EmbeddingCache& cache);
    static QString path(const QString& root, const QString& model, const QString& profile);
    // Empty priors when the file is missing, does not decode, names another model, or was
    // computed in another space than `spaceDigest` (when both are known).
    static TagPriors load(const QString& root, const QString& model, const QString& profile,
                          const std::optional<QString>& spaceDigest);
    static std::optional<QString> save(const QString& root, const QString& model, const QString& profile,
                                       const TagPriors& priors);
    bool operator==(const TagPriors&) const = default;
};

} // namespace brc
