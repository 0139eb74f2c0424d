#include "ProfileFiles.h"

#include "Library.h"
#include "TagLimits.h"
#include "TextFormat.h"
#include "VolumeMap.h"

namespace brc {

ProfileFiles readProfileFiles(const QString& bundleFolder)
{
    ProfileFiles files;
    const QString tagsPath = bundleFolder + QLatin1Char('/') + QLatin1String(Library::tagsFileName);
    const std::optional<TagStore> raw = readTagStoreLeniently(tagsPath, files.tagsDamage);
    if (raw) {
        files.tagsRead = true;
        files.tags.reserve(raw->size());
        for (auto it = raw->cbegin(); it != raw->cend(); ++it) {
            // A file put back by hand, or grown by an older version, is held to what a video may
            // hold; the whole file is kept aside before the cleaned one replaces it.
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
        if (!files.tagsNeedCleaning && !files.tagsDamage.any())
            files.tagsStamp = fileStampOf(tagsPath);
    }
    const QString readingsPath = bundleFolder + QLatin1Char('/') + QLatin1String(MetadataFacts::fileName);
    if (auto readings = MetadataFacts::readLeniently(readingsPath, files.readingsDamage))
        files.facts = std::move(*readings);
    return files;
}

} // namespace brc
