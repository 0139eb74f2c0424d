#pragma once
// Examples of the user's own tags for the engine's tag ideas about one video: for each tag the
// video does not carry yet, a few other videos that carry it, each with some of its analysed
// frames named by frame hash. Sent as "libraryTags" of "suggest_tags" when not empty.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace brc {

// tag -> (video key -> frame hashes, at least one each). A tag is present only with a carrier.
using TagCarrierSamples = std::map<QString, std::map<QString, QStringList>>;

inline constexpr int carriersPerTag = 8;
inline constexpr int hashesPerCarrier = 10;

// Walks `tags` (video key -> tags, hidden videos already left out) once. A tag counts as lacking
// when the current video's list does not hold it in exactly that spelling. A video gives its
// first `perVideo` frame hashes to each tag it carries that the current video lacks, while that
// tag has fewer than `perTag` carriers; a video without analysed frames is never a carrier.
TagCarrierSamples sampleTagCarriers(const QString& currentKey, const QHash<QString, QStringList>& tags,
                                    int perTag, int perVideo,
                                    const std::function<QStringList(const QString&)>& frameHashes);

} // namespace brc
