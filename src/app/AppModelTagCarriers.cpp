// The examples of the user's own tags that go with a request for tag ideas about one video.

#include "AppModel.h"
#include "analysis/AnalysisStore.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

namespace brc {

// Builds a map of the tags on videos that aren't hidden and hands it to sampleTagCarriers with a
// lookup for frame hashes. Without a library the result is empty.
TagCarrierSamples AppModel::tagCarrierSamples(const QString& path) const
{
    if (!m_library)
        return {};
    QHash<QString, QStringList> visible;
    const QSet<QString>& hidden = m_library->hidden();
    for (auto it = m_library->tags().cbegin(); it != m_library->tags().cend(); ++it) {
        // Hidden videos are dropped before the sampling, so the map gives it neither their keys
        // nor their tags.
        if (!hidden.contains(it.key()))
            visible.insert(it.key(), it.value());
    }
    const AnalysisStore* store = m_analysisStore;
    return sampleTagCarriers(videoKey(path), visible, carriersPerTag, hashesPerCarrier,
                             [store](const QString& key) {
                                 QStringList hashes;
                                 // Without an analysis store the tags still go to the sampling;
                                 // each lookup just yields an empty list, as for a video with no
                                 // record.
                                 if (!store)
                                     return hashes;
                                 const auto record = store->records().constFind(key);
                                 if (record == store->records().cend())
                                     return hashes;
                                 // Every frame's hash is returned, in stored order;
                                 // hashesPerCarrier is not applied here but passed to
                                 // sampleTagCarriers.
                                 for (const FrameScore& frame : record->frameScores)
                                     hashes.append(frame.hash);
                                 return hashes;
                             });
}

} // namespace brc
