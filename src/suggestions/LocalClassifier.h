#pragma once
// The built-in analysis engine: loads the installed models under one embedding space and refuses
// to mix two spaces, samples and embeds a video's frames (memo of the last video's frames, vectors
// cached by frame hash, only what is missing embedded, the file and the installed model checked
// throughout) and gives the Safe/NSFW verdict, the ranked tag ideas of a video (trained heads,
// library prototypes, named faces, the prompt table when one is installed) and their
// explanations, look-alikes of a tag, and fits the profile's trained heads. One object per run,
// made by the analysis engine on first use; its calls block and run one at a time.

#include "analysis/AnalysisEngine.h"
#include "suggestions/EmbeddingCache.h"
#include "suggestions/FrameSampler.h"
#include "suggestions/LookAlikes.h"
#include "suggestions/NSFWClassifier.h"
#include "suggestions/PromptTable.h"
#include "suggestions/SuggestionExplanation.h"
#include "suggestions/SuggestionWhy.h"
#include "suggestions/TagPriors.h"
#include "suggestions/TagSuggester.h"
#include "suggestions/VisionEmbedder.h"

#include <QString>
#include <atomic>
#include <expected>
#include <functional>
#include <future>
#include <memory>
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

    // The ranked ideas for one video and what was looked at.
    struct Suggestions {
        std::vector<TagSuggester::Candidate> candidates;
        int framesSeen = 0;
        int facesFound = 0;
        QStringList faceHashes; // in finding order
        QStringList people;     // named people recognised, by name
    };

    // Named faces in sampled frames, for the "face" source: the hashes of the faces found and,
    // per named person of the profile, the best similarity. Handed in by the people subsystem;
    // without one no faces are looked for. None when finding failed.
    struct FoundFaces {
        QStringList hashes;
        std::map<QString, double> people;
        std::vector<SuggestionWhy::FaceSighting> frames; // where the named people were found
    };
    using FaceFinder = std::function<std::optional<FoundFaces>(const std::vector<FrameSampler::SampledFrame>&,
                                                               const QString& profile, const QString& video)>;

    static constexpr auto headsSlug = "siglip2_base";
    static constexpr float suggestionBar = 0.01f;
    static constexpr int suggestionLimit = 8;

    explicit LocalClassifier(QString supportFolder);
    // Stops a read ahead and waits for it.
    ~LocalClassifier() override;

    std::expected<void, QString> loadModels(bool needNSFW) override;
    std::expected<Verdict, QString> classify(const QString& path, const std::atomic_bool& cancel) override;

    std::expected<SuggestionsResult, QString> suggestTags(const SuggestionRequest& request,
                                                          const std::atomic_bool& cancel) override;
    struct ExplanationRequest {
        QString tag;
        QString source; // "zeroshot", "trained", "library", "face"
        QString path;
        QStringList learnedFrom;
        std::optional<QString> person;
        QString profile; // whose trained heads are used
    };
    // Why one tag was suggested for the video; none when nothing explains it. The look-alike and
    // face sources show their frames when the last suggestion pass was of this video.
    std::expected<std::optional<SuggestionExplanation>, QString>
    explainSuggestion(const ExplanationRequest& request, const std::atomic_bool& cancel);
    std::expected<SuggestionSightings, QString>
    explainSuggestions(const QString& path, const std::vector<TagSuggestion>& suggestions,
                       const QString& profile, const std::atomic_bool& cancel) override;
    std::expected<CandidatesResult, QString> findLookAlikes(const QString& tag, const FrameHashes& tagged,
                                                            const FrameHashes& pool, int limit) override;
    std::expected<std::vector<TrainedHeadFit>, QString>
    fitTagHeads(const TagLabels& labels, const FrameHashes& frameHashes, const QString& profile) override;
    std::expected<NsfwCorrectionFit, QString> fitNSFWCorrection(const std::map<QString, bool>& labels,
                                                                const FrameHashes& frameHashes,
                                                                const QString& profile) override;

    // The ranked ideas for the video: examples are the library's tagged videos with their frames.
    std::expected<Suggestions, QString> suggest(const QString& path, bool orientation,
                                                const TagPrototypes::Examples& examples, bool faces,
                                                const NeighbourPrior& neighbours, const QString& profile,
                                                const std::atomic_bool& cancel);
    // The priors the "normalized" ranking uses: the saved ones while the cache has not grown by half
    // since, else fresh ones (saved when they cover enough frames); empty when that ranking is off.
    TagPriors currentTagPriors(const PromptTable& table, const QStringList& libraryKeys,
                               const EmbeddingCache& cache, const QString& profile) const;
    void setFaceFinder(FaceFinder finder);

    std::expected<EmbeddedFrames, QString> embedFrames(const QString& path, const std::atomic_bool& cancel);
    // Starts sampling and naming the video's frames on a thread of its own, for the next
    // `classify` of it; a read ahead of another video is stopped.
    void readAhead(const QString& path) override;
    // The pool videos that look like the tagged ones (each a video key with its frame hashes,
    // sorted by key), in the loaded space.
    std::expected<LookAlikes::Result, QString> findLookAlikes(const QString& tag,
                                                              const std::vector<LookAlikes::Entry>& tagged,
                                                              const std::vector<LookAlikes::Entry>& pool,
                                                              int limit);
    // The zero-shot prompt table when one is installed for the loaded space; otherwise why the
    // zero-shot source is silent (noPromptTableText when none is installed).
    std::expected<PromptTable, QString> promptTable() const;
    static constexpr auto noPromptTableText =
        "no zero-shot prompt table is installed \u2014 ideas come from your "
        "own tags, trained heads and look-alikes";
    // Why zero-shot ideas are silent, as the user reads it once beside the feature's state (a
    // sentence of its own); none when a prompt table is installed under `root`. Reads no model.
    static std::optional<QString> zeroShotNote(const QString& root);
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
    // A video's frames sampled and named before the lock is taken, with the file's revision
    // before they were read.
    struct FramesRead {
        SourceRevision revision;
        std::vector<FrameSampler::SampledFrame> frames;
        std::vector<std::optional<QString>> hashes;
    };
    // For a video on a network volume: its frames, read on the share's own workers without the
    // lock (none when the memo holds them for the file as it is now). A call that is cancelled
    // meanwhile gives up at once, however long the share takes to answer, and nothing holds the
    // lock while a share makes it wait. Nothing (and no error) for a video on a local disk, which
    // is read under the lock as before.
    std::expected<std::optional<FramesRead>, QString> readFromShare(const QString& path,
                                                                    const std::atomic_bool& cancel);
    // With `fromShare` (readFromShare's frames) the file is not looked at again.
    std::expected<EmbeddedFrames, QString>
    embedFramesLocked(const QString& path, const std::atomic_bool& cancel,
                      std::optional<FramesRead> fromShare = std::nullopt);
    // The video's frames that have a vector, for explanations; loads the models first.
    std::expected<std::vector<SuggestionWhy::Frame>, QString>
    explanationFrames(const QString& path, const std::atomic_bool& cancel);
    std::expected<TrainedHeads::VideoVectors, QString> videoVectors(const FrameHashes& frameHashes);
    // What the last suggestion pass saw, when it was of this video; nothing otherwise.
    SuggestionWhy::Seen seenIn(const QString& path) const;

    struct ReadingAhead {
        QString path;
        SourceRevision revision;
        std::shared_ptr<std::atomic_bool> stop;
        std::future<std::optional<FramesRead>> frames;
    };
    // The frames read ahead for the video, when they were read from the file as it is now;
    // stops and drops any other read ahead.
    std::optional<FramesRead> takeReadAhead(const QString& path, const SourceRevision& revision);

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
    FaceFinder m_faceFinder;
    // What the last suggestion pass saw of its look-alike and face sources, for that video's
    // explanations and evidence.
    QString m_seenPath;
    SuggestionWhy::Seen m_seen;
    // Last, so that a read still going is stopped and waited for before anything else goes.
    std::mutex m_aheadLock;
    std::optional<ReadingAhead> m_ahead; // under m_aheadLock
};

} // namespace brc
