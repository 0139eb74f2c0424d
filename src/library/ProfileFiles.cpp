#include "ProfileFiles.h"

#include "Library.h"
#include "TagLimits.h"
#include "TagNames.h"
#include "TextFormat.h"
#include "VolumeMap.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brc {

namespace {

// Whether an entry is stored as the library keeps it: under its video key, with a clean,
// non-empty list within the limits. Read by the bytes and numbers of the table: each spelling is
// looked at once, and a key is made into text only when a mounted volume could hold it.
class CleanEntries {
public:
    CleanEntries() : m_spellings(TagNames::count(), unknown)
    {
        for (const MountedVolume& volume : mountTable()->volumes())
            m_mountPoints.push_back(TagTable::keyBytes(volume.mountPoint));
    }

    bool operator()(const TagTable::const_iterator& it)
    {
        const TagTable::Tags tags = it.value();
        if (tags.isEmpty() || tags.size() > maxTagsPerVideo)
            return false;
        m_identities.clear();
        for (qsizetype i = 0; i < tags.size(); ++i) {
            const int identity = identityOf(tags.number(i));
            if (identity < 0)
                return false;
            m_identities.push_back(identity);
        }
        std::sort(m_identities.begin(), m_identities.end());
        if (std::adjacent_find(m_identities.begin(), m_identities.end()) != m_identities.end())
            return false; // the same tag twice, in two spellings or one
        return keepsKey(it);
    }

private:
    // The number of the spelling's identity, or -1 when the spelling is not clean.
    int identityOf(std::uint32_t number)
    {
        int& known = m_spellings[number];
        if (known == unknown) {
            const QString& tag = TagNames::name(number);
            if (tag.size() > maxTagLength || !isCleanTagList({tag})) {
                known = -1;
            } else {
                const QString identity = tagIdentity(tag);
                auto it = m_identityNumbers.constFind(identity);
                if (it == m_identityNumbers.cend())
                    it = m_identityNumbers.insert(identity, int(m_identityNumbers.size()));
                known = it.value();
            }
        }
        return known;
    }

    // Whether the key is its own video key.
    bool keepsKey(const TagTable::const_iterator& it) const
    {
        const std::string_view key = it.keyBytes();
        const bool mayChange =
            key.starts_with("/Volumes/") ||
            std::any_of(m_mountPoints.cbegin(), m_mountPoints.cend(), [&](const std::string& point) {
                return key.starts_with(point) && (key.size() == point.size() || key[point.size()] == '/');
            });
        if (!mayChange)
            return true;
        const QString text = it.key();
        return videoKey(text) == text;
    }

    static constexpr int unknown = -2;
    std::vector<int> m_spellings; // by number: identityOf, or unknown
    QHash<QString, int> m_identityNumbers;
    std::vector<int> m_identities;
    std::vector<std::string> m_mountPoints;
};

} // namespace

ProfileFiles readProfileFiles(const QString& bundleFolder)
{
    ProfileFiles files;
    const QString tagsPath = bundleFolder + QLatin1Char('/') + QLatin1String(Library::tagsFileName);
    std::optional<TagTable> raw = readTagTableLeniently(tagsPath, files.tagsDamage);
    if (raw) {
        files.tagsRead = true;
        // A file the library wrote itself is clean throughout: it is taken as read, not copied
        // entry by entry into a second table.
        CleanEntries clean;
        auto firstUnclean = raw->cbegin();
        while (firstUnclean != raw->cend() && clean(firstUnclean))
            ++firstUnclean;
        if (firstUnclean == raw->cend()) {
            files.tags = std::move(*raw);
        } else {
            files.tags.reserve(raw->size());
            for (auto it = raw->cbegin(); it != raw->cend(); ++it) {
                if (clean(it)) {
                    files.tags.insert(it);
                    continue;
                }
                // A file put back by hand, or grown by an older version, is held to what a video
                // may hold; the whole file is kept aside before the cleaned one replaces it.
                const QStringList value = it.value();
                QStringList cleaned = withinTagLimits(
                    isCleanTagList(value) ? value : splitTagList(value.join(QLatin1Char(','))),
                    files.tagsDamage.beyondLimits);
                const QString key = videoKey(it.key());
                if (!files.tagsNeedCleaning && (key != it.key() || cleaned != value))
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
