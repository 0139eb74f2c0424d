/*
 * Picks example videos for the tags the current video lacks, in one pass over the tag hash. Which
 * carriers fill a tag's quota follows the hash's own order, so it is not a ranking. The frame
 * lookup is a callback, run only for videos that carry a lacking tag.
 */
#include "TagCarrierSamples.h"

#include <QSet>

namespace brc {

TagCarrierSamples sampleTagCarriers(const QString& currentKey, const QHash<QString, QStringList>& tags,
                                    int perTag, int perVideo,
                                    const std::function<QStringList(const QString&)>& frameHashes)
{
    TagCarrierSamples result;
    if (perTag <= 0 || perVideo <= 0)
        return result;
    const QStringList currentList = tags.value(currentKey);
    const QSet<QString> current(currentList.cbegin(), currentList.cend());
    for (auto entry = tags.cbegin(); entry != tags.cend(); ++entry) {
        if (entry.key() == currentKey)
            continue;
        QStringList lacking;
        for (const QString& tag : entry.value()) {
            if (!current.contains(tag))
                lacking.append(tag);
        }
        if (lacking.isEmpty())
            continue;
        const QStringList hashes = frameHashes(entry.key()).mid(0, perVideo);
        if (hashes.isEmpty())
            continue;
        for (const QString& tag : lacking) {
            // This lookup creates the entry. As perTag is at least 1 and hashes is not empty here,
            // a new entry gets its first carrier at once.
            auto& carriers = result[tag];
            if (int(carriers.size()) < perTag)
                carriers.emplace(entry.key(), hashes);
        }
    }
    return result;
}

} // namespace brc
