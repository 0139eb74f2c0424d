#pragma once
// The built-in analysis engine: loads the installed models under one embedding space and refuses
// to mix two spaces, samples and embeds a video's frames (memo of the last video's frames, vectors
// cached by frame hash, only what is missing embedded, the file and the installed model checked
// throughout) and gives the Safe/NSFW verdict. One object per run, made by the analysis engine on
// first use; its calls block and run one at a time.

#include "analysis/AnalysisEngine.h"
#include "suggestions/EmbeddingCache.h"
#include "suggestions/FrameSampler.h"
#include "suggestions/LookAlikes.h"
#include "suggestions/NSFWClassifier.h"
#include "suggestions/PromptTable.h"
#include "suggestions/VisionEmbedder.h"

#include <QString>
#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace brc {

class LocalClassifier final : public BuiltInClassifier {
public:
    enum class ErrorKind { noScores, spaceMismatch, notLoaded };
    static QString errorText(ErrorKind kind, const QString& detail = {});

    static constexpr auto spaceChangedText =
        "The installed model changed. Restart the app before analysing with the replacement.";
    static constexpr auto modelFilesText =
        "The installed model files do not match the model the app recorded. "
        "Reinstall the model pack in Settings before analysing.";
    static constexpr auto spaceChangedDuringText =
        "The installed model changed during analysis. Restart the app and retry.";
    static constexpr int maxFrames = 40;
    static constexpr qint64 memoBudget = 134217728; // 128 MiB

    struct EmbeddedFrames {
        std::vector<FrameSampler::SampledFrame> frames;
        std::vector<std::optional<QString>> hashes;             // none where the frame could not be encoded
        std::vector<std::optional<std::vector<float>>> vectors; // none where the embedder gave none
    };

    // What a call did, for tests and benchmarks: frames decoded and embedded since creation.
    struct Counters {
        int decodedVideos = 0;
        int embeddedFrames = 0;
    };

    explicit LocalClassifier(QString supportFolder);

    std::expected<void, QString> loadModels(bool needNSFW) override;
    std::expected<Verdict, QString> classify(const QString& path, const std::atomic_bool& cancel) override;

    std::expected<EmbeddedFrames, QString> embedFrames(const QString& path, const std::atomic_bool& cancel);
    // The pool videos that look like the tagged ones (each a video key with its frame hashes,
    // sorted by key), in the loaded space.
    std::expected<LookAlikes::Result, QString> findLookAlikes(const QString& tag,
                                                              const std::vector<LookAlikes::Entry>& tagged,
                                                              const std::vector<LookAlikes::Entry>& pool,
                                                              int limit);
    // The zero-shot prompt table when one is installed for the loaded space; otherwise why the
    // zero-shot source is silent.
    std::expected<PromptTable, QString> promptTable() const;
    // The frame-vector cache of the loaded space (pinned to it); none before the models load.
    std::optional<EmbeddingCache> cache() const;
    Counters counters() const;
    const QString& root() const { return m_root; }
    // How frames are named in the cache (frameHash); tests stand in an encoder that fails.
    using FrameHasher = std::function<std::optional<QString>(const QImage&)>;
    void setFrameHasher(FrameHasher hasher);

    // Rounds to 4 decimals, halves away from zero.
    static double round4(double value);
    // The verdict of these frame probabilities, in frame order.
    static NsfwPrediction predictionOf(const std::vector<double>& probabilities, double classifiedAt);

private:
    std::expected<QString, QString> installedSpaceKey() const;
    std::expected<void, QString> checkSpace(const QString& key) const;
    std::expected<EmbeddedFrames, QString> embedFramesLocked(const QString& path,
                                                             const std::atomic_bool& cancel);

    mutable std::mutex m_lock;
    QString m_root;
    std::optional<QString> m_loadedSpaceKey;
    std::optional<VisionEmbedder> m_embedder;
    std::optional<NSFWClassifier> m_nsfw;
    std::optional<PromptTable> m_table;
    std::optional<EmbeddingCache> m_cache;
    FrameMemo m_memo{memoBudget};
    std::vector<std::optional<QString>> m_memoHashes;
    Counters m_counters;
    FrameHasher m_hasher = &frameHash;
};

} // namespace brc
