// The built-in classifier's tag ideas, explanations, look-alikes and head fitting.

#include "analysis/VideoAnalysis.h"
#include "suggestions/LocalClassifier.h"

namespace brc {

namespace {

// Keeps an unset variable apart from one set to nothing; a plain string would make the two look
// alike.
std::optional<QString> environmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// Keeps the map's key order, which the look-alike search expects of its entries.
std::vector<std::pair<QString, std::vector<QString>>>
sortedEntries(const BuiltInClassifier::FrameHashes& hashes)
{
    std::vector<std::pair<QString, std::vector<QString>>> out;
    for (const auto& [key, list] : hashes) // a std::map: already by key
        out.emplace_back(key, std::vector<QString>(list.begin(), list.end()));
    return out;
}

// Filled by position, so the order here must follow the fields of HeadFitOutcome. The tag is left
// out; fitTagHeads puts it beside the outcome.
HeadFitOutcome outcomeOf(const HeadFit& fit)
{
    return {fit.fitted, fit.reason, fit.videos, fit.heldOut, fit.precision, fit.recall};
}

} // namespace

// ---- the built-in classifier

void LocalClassifier::setFaceFinder(FaceFinder finder)
{
    // suggest calls the finder while it holds m_lock, so a finder must not call back into methods
    // that take that lock.
    std::lock_guard guard(m_lock);
    m_faceFinder = std::move(finder);
}

// Works from its arguments and the folder and takes no lock, because suggest calls it with m_lock
// already held.
TagPriors LocalClassifier::currentTagPriors(const PromptTable& table, const QStringList& libraryKeys,
                                            const EmbeddingCache& cache, const QString& profile) const
{
    if (!TagPriors::normalizedRankingEnabled(environmentValue("BRC_SUGGEST_RANK"), settings()))
        return {};
    const QString model = QString::fromLatin1(headsSlug);
    const TagPriors saved = TagPriors::load(m_root, model, profile, cache.currentNamespace());
    // Reusable while the library is under one and a half times the size the priors were made from.
    // With 1000 saved frames the limit is 3 * 1000 / 2 = 1500: 1499 keys still use them, 1500
    // compute anew.
    if (saved.frames >= TagPriors::minimumFrames && !saved.mean.empty() &&
        qint64(libraryKeys.size()) < (3 * saved.frames) / 2)
        return saved;
    const TagPriors fresh = TagPriors::compute(table, libraryKeys, cache);
    // Too few usable frames for new priors: the saved ones are returned even if they are outgrown
    // or empty, and nothing is written over them.
    if (fresh.frames < TagPriors::minimumFrames || fresh.mean.empty())
        return saved;
    TagPriors::save(m_root, model, profile, fresh); // a failed save only costs a recomputation
    return fresh;
}

// Embeds the video, gathers the evidence of each source into one Inputs and lets TagSuggester rank
// it. The lock is held from embedding to the end, so the table, cache and remembered evidence
// belong to the same pass.
std::expected<LocalClassifier::Suggestions, QString>
LocalClassifier::suggest(const QString& path, bool orientation, const TagPrototypes::Examples& examples,
                         bool faces, const NeighbourPrior& neighbours, const QString& profile,
                         const std::atomic_bool& cancel)
{
    // Loading and the share read both take m_lock for themselves, so they have to be finished
    // before the guard below.
    if (auto loaded = loadModels(false); !loaded)
        return std::unexpected(loaded.error());
    auto fromShare = readFromShare(path, cancel);
    if (!fromShare)
        return std::unexpected(fromShare.error());
    std::lock_guard guard(m_lock);
    if (!m_cache)
        return std::unexpected(errorText(ErrorKind::notLoaded));
    auto embedded = embedFramesLocked(path, cancel, std::move(*fromShare));
    if (!embedded)
        return std::unexpected(embedded.error());
    Suggestions out;
    TagSuggester::Inputs inputs;
    for (const auto& vector : embedded->vectors) {
        if (vector)
            inputs.frames.push_back(*vector);
    }
    // No vector at all is a result without ideas, not an error; framesSeen stays 0.
    if (inputs.frames.empty())
        return out;
    const EmbeddingCache cache = *m_cache; // pinned to the loaded space
    // Points into m_table instead of copying it, which holds good because m_lock is kept until
    // this method returns.
    const PromptTable* table = m_table ? &*m_table : nullptr;
    inputs.table = table;
    inputs.heads = TrainedHeads::load(m_root, QString::fromLatin1(headsSlug), profile);
    inputs.prototypes = TagPrototypes::build(examples, cache);
    const QStringList libraryKeys = cache.keys();
    // The mean needs a width even when the library is empty: the table's if there is one, else the
    // cache's.
    inputs.baseline = TagPrototypes::libraryMean(libraryKeys, table ? table->dim : cache.dim, cache);
    inputs.prototypeBar = TagPrototypes::barOf(VisionEmbedder::modelPath(m_root));
    // Path and evidence are replaced together. Evidence left from another video would otherwise be
    // shown as an explanation of this one.
    m_seenPath = path;
    m_seen = {};
    if (faces && m_faceFinder) {
        // An empty answer means finding failed; the pass then goes on without the face source.
        if (const auto found = m_faceFinder(embedded->frames, profile, path)) {
            out.facesFound = int(found->hashes.size());
            out.faceHashes = found->hashes;
            // People count only when at least one face hash came back, and the names reported
            // below are taken from the same input.
            if (!found->hashes.isEmpty())
                inputs.faces = found->people;
            m_seen.faces = found->frames;
        }
    }
    // Kept by tag so that a later explanation can compare frames with the prototype that was used
    // in this ranking.
    for (const TagPrototypes::Prototype& prototype : inputs.prototypes)
        m_seen.prototypes[prototype.tag] = prototype.vector;
    if (table)
        inputs.priors = currentTagPriors(*table, libraryKeys, cache, profile);
    inputs.orientation = orientation;
    inputs.margin = suggestionBar;
    inputs.neighbours = neighbours;
    inputs.limit = suggestionLimit;
    out.candidates = TagSuggester::suggest(inputs);
    out.framesSeen = int(inputs.frames.size());
    for (const auto& [name, score] : inputs.faces)
        out.people.append(name);
    return out;
}

// Adapter for the engine's interface: reshapes the library's tags into the form the prototypes
// take, runs suggest and copies the outcome into plain result types. Locking and loading are left
// to suggest.
std::expected<SuggestionsResult, QString> LocalClassifier::suggestTags(const SuggestionRequest& request,
                                                                       const std::atomic_bool& cancel)
{
    std::map<QString, std::map<QString, std::vector<QString>>> byTag;
    for (const auto& [tag, videos] : request.libraryTags) {
        // Makes the entry before looking at the videos, so a tag without videos is passed on as an
        // empty one.
        auto& entry = byTag[tag];
        for (const auto& [key, hashes] : videos)
            entry[key] = std::vector<QString>(hashes.begin(), hashes.end());
    }
    auto found = suggest(request.path, request.orientation, TagPrototypes::examples(byTag), request.faces,
                         request.neighbours, request.profile, cancel);
    if (!found)
        return std::unexpected(found.error());
    SuggestionsResult result;
    for (const auto& c : found->candidates)
        result.suggestions.push_back({c.tag, c.confidence, c.frames, c.source});
    result.model = embeddingModelID();
    result.framesSeen = found->framesSeen;
    result.facesDetected = found->facesFound;
    result.faces = found->people;
    return result;
}

// Returns copies, so the explaining that follows runs without m_lock. On a video just analysed
// this is mostly memo and cache work.
std::expected<std::vector<SuggestionWhy::Frame>, QString>
LocalClassifier::explanationFrames(const QString& path, const std::atomic_bool& cancel)
{
    if (auto loaded = loadModels(false); !loaded)
        return std::unexpected(loaded.error());
    auto fromShare = readFromShare(path, cancel);
    if (!fromShare)
        return std::unexpected(fromShare.error());
    std::lock_guard guard(m_lock);
    auto embedded = embedFramesLocked(path, cancel, std::move(*fromShare));
    if (!embedded)
        return std::unexpected(embedded.error());
    std::vector<SuggestionWhy::Frame> frames;
    for (size_t i = 0; i < embedded->frames.size(); ++i) {
        // Skipping frames without a vector makes positions here differ from those in the video,
        // which is why each entry carries its own name and time.
        if (!embedded->vectors[i])
            continue;
        const auto& frame = embedded->frames[i];
        frames.push_back({*embedded->vectors[i],
                          embedded->hashes[i].value_or(QStringLiteral("f") + QString::number(frame.index)),
                          frame.time});
    }
    return frames;
}

// Takes m_lock itself, so it must not be called while holding it. If another video has been
// through suggest since, the path differs and the answer is empty.
SuggestionWhy::Seen LocalClassifier::seenIn(const QString& path) const
{
    std::lock_guard guard(m_lock);
    return m_seenPath == path ? m_seen : SuggestionWhy::Seen{};
}

std::expected<std::optional<SuggestionExplanation>, QString>
LocalClassifier::explainSuggestion(const ExplanationRequest& request, const std::atomic_bool& cancel)
{
    // Has to come first: it loads the models, and before that promptTable has no table to give.
    auto frames = explanationFrames(request.path, cancel);
    if (!frames)
        return std::unexpected(frames.error());
    // No usable frames means there is nothing to explain, which is a success with an empty value.
    if (frames->empty())
        return std::optional<SuggestionExplanation>();
    std::optional<LogisticHead> head;
    // The head is looked up just for the trained source. If the tag has none saved, explain is
    // called with an empty head.
    if (request.source == QLatin1String("trained")) {
        const auto heads = TrainedHeads::load(m_root, QString::fromLatin1(headsSlug), request.profile);
        if (const auto found = heads.tags.find(request.tag); found != heads.tags.end())
            head = found->second;
    }
    // A missing table isn't an error here: it is passed on as null, and the other sources can
    // still be explained.
    const auto table = promptTable();
    return SuggestionWhy::explain(table ? &*table : nullptr, request.tag, request.source, *frames,
                                  request.learnedFrom, head, suggestionBar, request.person,
                                  seenIn(request.path));
}

// Batch form of explainSuggestion: frames, heads, table and remembered evidence are fetched once
// and shared by all suggestions, so the file isn't read again for each tag.
std::expected<SuggestionSightings, QString>
LocalClassifier::explainSuggestions(const QString& path, const std::vector<TagSuggestion>& suggestions,
                                    const QString& profile, const std::atomic_bool& cancel)
{
    auto frames = explanationFrames(path, cancel);
    if (!frames)
        return std::unexpected(frames.error());
    SuggestionSightings out;
    if (frames->empty())
        return out;
    // One time for each frame with a vector, whether or not a tag hits it; the sightings then list
    // just the hits.
    for (const auto& frame : *frames)
        out.times.push_back(frame.at);
    const auto heads = TrainedHeads::load(m_root, QString::fromLatin1(headsSlug), profile);
    const auto table = promptTable();
    const SuggestionWhy::Seen seen = seenIn(path);
    for (const TagSuggestion& suggestion : suggestions) {
        // A suggestion that names no source is treated as a zero-shot one.
        const QString source = suggestion.source.value_or(QStringLiteral("zeroshot"));
        std::optional<LogisticHead> head;
        if (source == QLatin1String("trained")) {
            if (const auto found = heads.tags.find(suggestion.tag); found != heads.tags.end())
                head = found->second;
        }
        // No learned-from videos and no person are passed, as a TagSuggestion is read here for its
        // tag and source alone.
        const auto why = SuggestionWhy::explain(table ? &*table : nullptr, suggestion.tag, source, *frames,
                                                {}, head, suggestionBar, std::nullopt, seen);
        // A tag without an explanation is left out of the result, so a reader must expect fewer
        // tags than suggestions.
        if (!why)
            continue;
        SuggestionSightings::Sighting sighting{why->bar, {}};
        for (const auto& hit : why->hits)
            sighting.hits.emplace_back(hit.at, hit.margin);
        // Stored by tag: if a tag occurs twice in the list, the later explanation replaces the
        // earlier one.
        out.tags[suggestion.tag] = std::move(sighting);
    }
    return out;
}

// Sorts the engine's maps into entries and calls the overload that takes vectors, which does the
// loading, locking and space check.
std::expected<CandidatesResult, QString> LocalClassifier::findLookAlikes(const QString& tag,
                                                                         const FrameHashes& tagged,
                                                                         const FrameHashes& pool, int limit)
{
    auto found = findLookAlikes(tag, sortedEntries(tagged), sortedEntries(pool), limit);
    if (!found)
        return std::unexpected(found.error());
    CandidatesResult result;
    for (const auto& c : found->candidates)
        result.candidates.push_back({c.key, c.score});
    result.unseenPool = found->unseenPool;
    result.unseen = found->unseen;
    result.reason = found->reason;
    result.spread = found->spread;
    // Sent along with the measured spread, so the receiver has both the value and its limit for
    // the installed model.
    result.spreadLimit = LookAlikes::spreadLimitOf(VisionEmbedder::modelPath(m_root));
    return result;
}

// Shared first step of both fits. It works from frame hashes and the cache and opens no video
// here, so what can be learned depends on vectors stored earlier.
std::expected<TrainedHeads::VideoVectors, QString>
LocalClassifier::videoVectors(const FrameHashes& frameHashes)
{
    if (auto loaded = loadModels(false); !loaded)
        return std::unexpected(loaded.error());
    std::lock_guard guard(m_lock);
    if (!m_cache || !m_loadedSpaceKey)
        return std::unexpected(errorText(ErrorKind::notLoaded));
    if (auto same = checkSpace(*m_loadedSpaceKey); !same)
        return std::unexpected(same.error());
    return TrainedHeads::videoVectors(sortedEntries(frameHashes), *m_cache);
}

std::expected<std::vector<TrainedHeadFit>, QString>
LocalClassifier::fitTagHeads(const TagLabels& labels, const FrameHashes& frameHashes, const QString& profile)
{
    // The lock is released when this returns; fitting works on the returned vectors and doesn't
    // hold up an analysis.
    const auto videos = videoVectors(frameHashes);
    if (!videos)
        return std::unexpected(videos.error());
    std::vector<std::pair<QString, TrainedHeads::Labels>> tags(labels.begin(), labels.end());
    auto [heads, fits] = TrainedHeads::fitTagHeads(tags, *videos);
    // If no tag could be fitted nothing is written here, and the heads on disk stay as they were.
    if (!heads.empty()) {
        TrainedHeads saved;
        saved.slug = QString::fromLatin1(headsSlug);
        // The width is taken from the first video's vector, with 0 when there are none.
        saved.dim = videos->vectors.empty() ? 0 : qint64(videos->vectors.front().size());
        saved.tags = std::move(heads);
        if (auto written = TrainedHeads::save(saved, m_root, profile, true); !written)
            return std::unexpected(written.error().text());
    }
    std::vector<TrainedHeadFit> out;
    // Reports each fit that came back, including those that led to no head, so their reasons reach
    // the caller.
    for (const HeadFit& fit : fits)
        out.push_back({fit.tag, outcomeOf(fit)});
    return out;
}

std::expected<NsfwCorrectionFit, QString>
LocalClassifier::fitNSFWCorrection(const std::map<QString, bool>& labels, const FrameHashes& frameHashes,
                                   const QString& profile)
{
    const auto videos = videoVectors(frameHashes);
    if (!videos)
        return std::unexpected(videos.error());
    auto [head, fit] = TrainedHeads::fitNSFWHead(labels, *videos);
    // Saved only when a head came out of the fit; the outcome is returned either way. Just the
    // nsfw part is filled in, while fitTagHeads fills in just the tags.
    if (head) {
        TrainedHeads saved;
        saved.slug = QString::fromLatin1(headsSlug);
        saved.dim = videos->vectors.empty() ? 0 : qint64(videos->vectors.front().size());
        saved.nsfw = std::move(head);
        if (auto written = TrainedHeads::save(saved, m_root, profile, true); !written)
            return std::unexpected(written.error().text());
    }
    return outcomeOf(fit);
}

} // namespace brc
