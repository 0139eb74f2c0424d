#include "ProfileFiles.h"

#include "Library.h"
#include "TagLimits.h"
#include "TextFormat.h"
#include "VolumeMap.h"

namespace brc {

namespace {

// Whether the entry is stored as the library keeps it: under its video key, with a clean,
// non-empty list.
bool withinLimits(const QStringList& tags)
{
    if (tags.size() > maxTagsPerVideo)
        return false;
    for (const QString& tag : tags)
        if (tag.size() > maxTagLength)
            return false;
    return true;
}

bool storedClean(const QString& key, const QStringList& tags)
{
    return !tags.isEmpty() && withinLimits(tags) && isCleanTagList(tags) && videoKey(key) == key;
}

} // namespace

ProfileFiles readProfileFiles(const QString& bundleFolder)
{
    ProfileFiles files;
    const QString tagsPath = bundleFolder + QLatin1Char('/') + QLatin1String(Library::tagsFileName);
    std::optional<TagStore> raw = readTagStoreLeniently(tagsPath, files.tagsDamage);
    if (raw) {
        files.tagsRead = true;
        // A file the library wrote itself is clean throughout: it is taken as read, not copied
        // entry by entry into a second hash.
        auto firstUnclean = raw->cbegin();
        while (firstUnclean != raw->cend() && storedClean(firstUnclean.key(), firstUnclean.value()))
            ++firstUnclean;
        if (firstUnclean == raw->cend()) {
            files.tags = std::move(*raw);
        } else {
            files.tags.reserve(raw->size());
            for (auto it = raw->cbegin(); it != raw->cend(); ++it) {
                // A file put back by hand, or grown by an older version, is held to what a video
                // may hold; the whole file is kept aside before the cleaned one replaces it.
                QStringList cleaned = withinTagLimits(
                    isCleanTagList(it.value()) ? it.value() : splitTagList(it.value().join(QLatin1Char(','))),
                    files.tagsDamage.beyondLimits);
                const QString key = videoKey(it.key());
                if (!files.tagsNeedCleaning && (key != it.key() || cleaned != it.value()))
                    files.tagsNeedCleaning = true;
                if (!cleaned.isEmpty())
                    files.tags.insert(key, std::move(cleaned));
            }
            files.tagsNeedCleaning = files.tagsNeedCleaning || files.tags.size() != raw->size();
        }
        if (!files.tagsNeedCleaning && !files.tagsDamage.any())
            files.tagsStamp = fileStampOf(tagsPath);
    }
    const QString readingsPath = bundleFolder + QLatin1Char('/') + QLatin1String(MetadataFacts::fileName);
    if (auto readings = MetadataFacts::readLeniently(readingsPath, files.readingsDamage))
        files.facts = std::move(*readings);
    return files;
}

void countProfileFiles(ProfileFiles& files, const QSet<QString>& hidden)
{
    ProfileFiles::Counts counts{
        hidden, countTagSpellings(files.tags, hidden), {}, {}, countReadings(files.facts.byKey, hidden)};
    counts.tally = tallyTags(counts.spellings, counts.identities);
    files.counts = std::move(counts);
    files.volumeKeys = volumeKeysOf(files.tags);
}

} // namespace brc
