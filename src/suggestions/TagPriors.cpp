/*
 * Measures how strongly each tag fires on ordinary frames and keeps the result as a JSON file per
 * model and profile. compute averages the table's margins over cached frames, save writes them,
 * and load reads them back through the same path, refusing priors that belong to another model or
 * embedding space. A refused or unreadable file gives empty priors, so callers need no separate
 * error case.
 */
#include "suggestions/TagPriors.h"

#include "library/JsonFile.h"
#include "library/ProfileBundle.h"

#include <QFileInfo>
#include <QJsonObject>
#include <cmath>

namespace brc {

bool TagPriors::normalizedRankingEnabled(const std::optional<QString>& environment,
                                         const SettingsMap& settings)
{
    // A non-empty environment value decides alone: "raw" turns the ranking off even when the
    // settings say "normalized".
    if (environment && !environment->toLower().isEmpty())
        return environment->toLower() == QLatin1String("normalized");
    return settings.value(QStringLiteral("rank")).toLower() == QLatin1String("normalized");
}

// The model name is not set here and keeps the struct's default. Priors meant for another model
// need their name set before saving, because load compares it with the one requested.
TagPriors TagPriors::compute(const PromptTable& table, const QStringList& hashes, const EmbeddingCache& cache)
{
    TagPriors priors;
    std::map<QString, double> sums;
    for (const QString& hash : hashes) {
        const auto vector = cache.load(hash);
        // Frames that are not cached or have another width are left out of the count too, so they
        // do not pull the means towards zero.
        if (!vector || qint64(vector->size()) != table.dim)
            continue;
        ++priors.frames;
        for (const auto& [tag, margin] : table.tagMargins(*vector))
            sums[tag] += double(margin);
    }
    if (priors.frames == 0)
        return priors;
    // Each sum is divided by the number of frames used: margins 0.02, -0.04 and 0.05 give 0.03 / 3
    // = 0.01.
    for (const auto& [tag, sum] : sums)
        priors.mean[tag] = sum / double(priors.frames);
    // The space is recorded with the means so that load can tell when they no longer fit.
    priors.spaceDigest = cache.currentNamespace();
    return priors;
}

QString TagPriors::path(const QString& root, const QString& model, const QString& profile)
{
    return ProfileBundle::bundlePath(profile, root) + QStringLiteral("/heads/") + model +
           QStringLiteral("_tag_priors.json");
}

TagPriors TagPriors::load(const QString& root, const QString& model, const QString& profile,
                          const std::optional<QString>& spaceDigest)
{
    // The fallback carries the requested model name, so the result names that model whether or not
    // the file was accepted.
    TagPriors empty;
    empty.model = model;
    // What a save killed in an earlier run left in heads/ goes (only this program's temporary
    // files of processes that are gone).
    recoverInterruptedWrites(QFileInfo(path(root, model, profile)).absolutePath());
    const auto decoded = readJSON<TagPriors>(
        path(root, model, profile), [](const QJsonValue& json) -> std::optional<TagPriors> {
            const QJsonObject o = json.toObject();
            // JSON numbers arrive as doubles, so a whole number is checked by hand: 40 passes,
            // 40.5 rejects the file.
            const QJsonValue frames = o.value("frames");
            if (!json.isObject() || !frames.isDouble() ||
                frames.toDouble() != std::floor(frames.toDouble()) || !o.value("mean").isObject() ||
                !o.value("model").isString())
                return std::nullopt;
            TagPriors priors;
            priors.frames = qint64(frames.toDouble());
            priors.model = o.value("model").toString();
            const QJsonObject mean = o.value("mean").toObject();
            for (auto it = mean.begin(); it != mean.end(); ++it) {
                // One value that is not a number rejects the whole file instead of leaving a gap
                // in the means.
                if (!it->isDouble())
                    return std::nullopt;
                priors.mean[it.key()] = it->toDouble();
            }
            // A file without a digest still decodes, but it is refused below when the caller
            // passes one, because an empty optional differs from a filled one.
            if (o.contains("space_digest")) {
                if (!o.value("space_digest").isString())
                    return std::nullopt;
                priors.spaceDigest = o.value("space_digest").toString();
            }
            return priors;
        });
    if (!decoded || decoded->model != model)
        return empty;
    // Margins measured in another embedding space say nothing about this one.
    if (spaceDigest && decoded->spaceDigest != spaceDigest)
        return empty;
    return *decoded;
}

std::optional<QString> TagPriors::save(const QString& root, const QString& model, const QString& profile,
                                       const TagPriors& priors)
{
    QJsonObject mean;
    for (const auto& [tag, value] : priors.mean)
        mean.insert(tag, value);
    QJsonObject o{{"frames", priors.frames}, {"mean", mean}, {"model", priors.model}};
    // An unknown space is left out rather than written as null, since load accepts a missing key
    // but rejects one that is not a string.
    if (priors.spaceDigest)
        o.insert("space_digest", *priors.spaceDigest);
    recoverInterruptedWrites(QFileInfo(path(root, model, profile)).absolutePath());
    return writeJSONAtomically(path(root, model, profile), o, true);
}

} // namespace brc
