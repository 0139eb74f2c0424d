/*
 * Builds the label map in passes that lean on each other. The typed tags come first and settle
 * which tags can be trained, the rejections and the opposed pair then add negatives, and only at
 * the end are frame hashes looked up for the videos that got a label. Nothing is kept between
 * calls.
 */
#include "suggestions/TrainingSet.h"

namespace brc {

namespace {

bool carries(const QStringList& tags, const QString& tag)
{
    return tags.contains(tag, Qt::CaseInsensitive);
}

} // namespace

TrainingSet buildTrainingSet(const std::optional<QSet<QString>>& scope,
                             const QHash<QString, QStringList>& tags, const QSet<QString>& hidden,
                             const std::vector<std::tuple<QString, QString, SuggestionVerdict>>& decided,
                             const std::function<std::vector<QString>(const QString&)>& frameHashesOf)
{
    TrainingSet set;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if ((scope && !scope->contains(it.key())) || hidden.contains(it.key()) || it->isEmpty())
            continue;
        // Counts visible videos with tags inside the scope; without a scope it stays 0.
        if (scope)
            ++set.inScope;
        for (const QString& tag : *it) {
            if (!tag.isEmpty())
                set.labels[tag][it.key()] = true;
        }
    }
    // Taken before any negative is added, so a tag gets in here only through a typed positive.
    QSet<QString> trainable;
    for (const auto& [tag, videos] : set.labels)
        trainable.insert(tag);
    for (const auto& [key, tag, verdict] : decided) {
        // A rejection counts only for a tag with a positive somewhere, and a tag the video now
        // carries, in whatever case, wins over an earlier rejection of it.
        if (verdict != SuggestionVerdict::rejected || !trainable.contains(tag) || hidden.contains(key) ||
            carries(tags.value(key), tag))
            continue;
        set.labels[tag][key] = false;
    }
    if (trainable.contains(QStringLiteral("Gay")) || trainable.contains(QStringLiteral("Straight"))) {
        for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
            if (hidden.contains(it.key()))
                continue;
            const bool gay = carries(*it, QStringLiteral("Gay"));
            const bool straight = carries(*it, QStringLiteral("Straight"));
            // A video with both tags or neither says nothing about the pair.
            if (gay && !straight)
                set.labels[QStringLiteral("Straight")][it.key()] = false;
            else if (straight && !gay)
                set.labels[QStringLiteral("Gay")][it.key()] = false;
        }
    }
    for (const auto& [tag, videos] : set.labels) {
        for (const auto& [key, label] : videos) {
            // A video labelled under several tags is looked up once. Empty results are stored too,
            // which keeps missing free of duplicates.
            if (set.frameHashes.contains(key))
                continue;
            auto hashes = frameHashesOf ? frameHashesOf(key) : std::vector<QString>();
            if (hashes.empty())
                set.missing << key;
            set.frameHashes[key] = std::move(hashes);
        }
    }
    return set;
}

} // namespace brc
