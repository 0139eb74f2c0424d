/*
 * Turns a video file into frame vectors and a Safe/NSFW verdict while holding to one embedding
 * space. Loading fixes that space under m_lock; later work compares the installed marker with it
 * before and after the slow steps, and fails rather than mix vectors from two models. Frames come
 * from the memo of the last video, from a read ahead, from a share's own workers or from the file
 * itself, and count only if they belong to one revision of the file. Vectors then come from the
 * cache by frame hash, and the embedder sees just what is left. Reading from a share comes before
 * taking m_lock, while a read ahead has a lock of its own.
 */
#include "suggestions/LocalClassifier.h"

#include "library/DiskWork.h"
#include "modelpacks/ModelSpace.h"

#include <QFileInfo>
#include <cmath>
#include <map>

namespace brc {

namespace {

// A file whose revision can't be read counts as changed, so callers drop their frames instead of
// pairing them with a file that may be gone.
bool unchanged(const QString& path, const SourceRevision& before)
{
    const auto now = SourceRevision::current(path);
    return now && now->matches(before);
}

} // namespace

QString LocalClassifier::errorText(ErrorKind kind, const QString& detail)
{
    switch (kind) {
    case ErrorKind::noScores:
        return QStringLiteral("no frame of ") + QFileInfo(detail).fileName() +
               QStringLiteral(" could be scored");
    case ErrorKind::spaceMismatch:
        return detail;
    case ErrorKind::notLoaded:
        break;
    }
    return QStringLiteral("the built-in classifier is not loaded");
}

LocalClassifier::LocalClassifier(QString supportFolder) : m_root(std::move(supportFolder)) {}

LocalClassifier::~LocalClassifier()
{
    std::lock_guard guard(m_aheadLock);
    // The flag must be set before the future is let go: a future from std::async blocks in its
    // destructor until its thread ends, and the sampler is handed this flag to end early.
    if (m_ahead)
        m_ahead->stop->store(true);
    m_ahead.reset(); // waits for the read to end
}

void LocalClassifier::readAhead(const QString& path)
{
    // A video on a share is read when it is classified, on the share's own workers: read ahead
    // here, it would hold the caller (the window) on the share's answer.
    if (networkVolumeOf(path))
        return;
    const auto revision = SourceRevision::current(path);
    std::lock_guard guard(m_aheadLock);
    // The same file in the same revision is already being read, so that work is kept. A new
    // revision of the same path falls through and starts again.
    if (m_ahead && m_ahead->path == path && revision && m_ahead->revision == *revision)
        return;
    // Stop first, then reset: the reset waits for the old thread, and without the flag it would
    // wait for a whole decode.
    if (m_ahead)
        m_ahead->stop->store(true);
    m_ahead.reset();
    // The old read has been dropped by now, so a file that can't be looked at leaves no read ahead
    // at all.
    if (!revision)
        return;
    auto stop = std::make_shared<std::atomic_bool>(false);
    FrameHasher hasher = m_hasher;
    // The thread holds nothing of the classifier: what it reads is handed over through the future.
    auto frames = std::async(std::launch::async, [path, stop, hasher]() -> std::optional<FramesRead> {
        const auto duration = FrameSampler::loadDuration(path);
        // The finite test turns away NaN and infinity, the second one zero and negative lengths.
        // An empty result makes embedFramesLocked read the file itself.
        if (!duration || !std::isfinite(*duration) || !(*duration > 0))
            return std::nullopt;
        auto sampled = FrameSampler::sampleFrames(path, *duration, maxFrames, *stop);
        if (!sampled)
            return std::nullopt;
        // The revision stays blank here. The one that counts was taken before the thread started
        // and is kept in ReadingAhead, where takeReadAhead compares it.
        FramesRead read{SourceRevision{}, std::move(*sampled), {}};
        for (const auto& frame : read.frames)
            read.hashes.push_back(hasher(frame.image));
        return read;
    });
    m_ahead = ReadingAhead{path, *revision, std::move(stop), std::move(frames)};
}

// Hands a read ahead over once: whatever the outcome, m_ahead is empty afterwards. A matching read
// that is still going is waited for, since its work would otherwise be done again.
std::optional<LocalClassifier::FramesRead> LocalClassifier::takeReadAhead(const QString& path,
                                                                          const SourceRevision& revision)
{
    std::optional<ReadingAhead> ahead;
    {
        std::lock_guard guard(m_aheadLock);
        // Moved out under the lock and waited for after it is released, so a long decode doesn't
        // keep m_aheadLock from other callers.
        ahead = std::exchange(m_ahead, std::nullopt);
    }
    if (!ahead)
        return std::nullopt;
    // Another path or another revision makes the frames useless. The local then goes out of scope,
    // which waits for the stopped thread.
    if (ahead->path != path || !(ahead->revision == revision)) {
        ahead->stop->store(true);
        return std::nullopt;
    }
    return ahead->frames.get();
}

double LocalClassifier::round4(double value)
{
    // For example 0.12346 becomes 1234.6, rounds to 1235 and gives 0.1235.
    return std::round(value * 10000.0) / 10000.0;
}

// The video is scored by its worst frame. Frames at 0.2, 0.5 and 0.9 give a score of 0.9, a mean
// of 1.6 / 3 = 0.5333, three frames and two above, since exactly 0.5 counts. Comparing and summing
// use the raw values and rounding comes last. The list must hold at least one value, which
// classify checks before calling.
NsfwPrediction LocalClassifier::predictionOf(const std::vector<double>& probabilities, double classifiedAt)
{
    NsfwPrediction prediction;
    double top = -std::numeric_limits<double>::infinity();
    double sum = 0;
    std::int64_t above = 0;
    for (double p : probabilities) {
        top = std::max(top, p);
        sum += p;
        if (p >= 0.5)
            ++above;
    }
    prediction.score = prediction.maxFrame = round4(top);
    prediction.meanFrame = probabilities.empty() ? 0 : round4(sum / double(probabilities.size()));
    prediction.frames = std::int64_t(probabilities.size());
    prediction.framesAbove = above;
    prediction.threshold = 0.5;
    prediction.aggregation = QStringLiteral("max-prob-v1");
    prediction.modelID = embeddingModelID();
    prediction.classifier = QLatin1String(NSFWClassifier::identifier);
    prediction.classifiedAt = classifiedAt;
    return prediction;
}

// Reads the marker from disk on each call, so a pack swapped while the app runs is noticed. No
// marker means the default space; a marker that can't be read is an error and doesn't fall back to
// the default.
std::expected<QString, QString> LocalClassifier::installedSpaceKey() const
{
    const auto space = readInstalledModelSpace(m_root);
    if (!space)
        return std::unexpected(ModelSpace::markerErrorText(space.error()));
    return *space ? (*space)->digest : QString::fromLatin1(EmbeddingCache::defaultSlug);
}

// Called around slow work: key is the space the work began in, and a difference means its results
// may not belong together.
std::expected<void, QString> LocalClassifier::checkSpace(const QString& key) const
{
    const auto installed = installedSpaceKey();
    if (!installed)
        return std::unexpected(installed.error());
    if (*installed != key)
        return std::unexpected(QString::fromLatin1(spaceChangedDuringText));
    return {};
}

// Gathers all parts in locals and stores them at the end, so a failure on the way leaves the
// members as they were. Parts already loaded are carried over, which makes repeated calls cheap
// and lets a later call with needNSFW add that model alone.
std::expected<void, QString> LocalClassifier::loadModels(bool needNSFW)
{
    std::lock_guard guard(m_lock);
    const auto space = readInstalledModelSpace(m_root);
    if (!space)
        return std::unexpected(ModelSpace::markerErrorText(space.error()));
    const QString key = *space ? (*space)->digest : QString::fromLatin1(EmbeddingCache::defaultSlug);
    // Once a space is loaded this object stays with it. Replacing the models in place would mix
    // new vectors with the memo and cache of the old space.
    if (m_loadedSpaceKey && *m_loadedSpaceKey != key)
        return std::unexpected(QString::fromLatin1(spaceChangedText));

    // The prompt table is optional: no pack ships one, and without it only the zero-shot source
    // is silent. One that is installed must belong to this space and read cleanly.
    std::optional<PromptTable> table = m_table;
    // Asked again on each call until a table is held, so one installed after the first load is
    // still picked up.
    if (!table && PromptTable::isInstalled(m_root)) {
        if (const auto problem = PromptTable::spaceProblem(m_root))
            return std::unexpected(*problem);
        auto loaded = PromptTable::load(m_root);
        if (!loaded)
            return std::unexpected(loaded.error().text());
        table = std::move(*loaded);
    }
    std::optional<VisionEmbedder> embedder = m_embedder;
    if (!embedder) {
        // Compared before the embedder is created, so mismatched files are refused without loading
        // them. Without a marker there is nothing to compare with.
        if (*space && !(*space)->matchesModel(m_root))
            return std::unexpected(QString::fromLatin1(modelFilesText));
        auto made = VisionEmbedder::create(m_root);
        if (!made)
            return std::unexpected(made.error().text());
        // Vectors of another width would be another space whatever the marker says.
        if (*space && (*space)->dim != made->dim())
            return std::unexpected(QString::fromLatin1(modelFilesText));
        embedder = std::move(*made);
    }
    std::optional<NSFWClassifier> nsfw = m_nsfw;
    // Created on demand: suggestions and look-alikes pass false and do without this model, while
    // classify passes true.
    if (!nsfw && needNSFW) {
        auto made = NSFWClassifier::create(m_root);
        if (!made)
            return std::unexpected(made.error().text());
        nsfw = std::move(*made);
    }
    // Loading takes time, and the pack may have been replaced meanwhile. This second look comes
    // before any member changes.
    if (auto same = checkSpace(key); !same)
        return same;

    m_table = std::move(table);
    m_embedder = std::move(embedder);
    m_nsfw = std::move(nsfw);
    m_loadedSpaceKey = key;
    // The cache takes its width from the embedder now held, and is pinned to the key so that it
    // keeps to the loaded space even if the marker changes later.
    EmbeddingCache cache = EmbeddingCache::forSupport(m_root, m_embedder->dim());
    cache.pinnedNamespace = key;
    m_cache = cache;
    return {};
}

void LocalClassifier::setFrameHasher(FrameHasher hasher)
{
    std::lock_guard guard(m_lock);
    m_hasher = std::move(hasher);
}

// Returns a copy made under the lock, so the caller can go on using it without holding anything.
std::expected<PromptTable, QString> LocalClassifier::promptTable() const
{
    std::lock_guard guard(m_lock);
    if (m_table)
        return *m_table;
    return std::unexpected(QString::fromUtf8(noPromptTableText));
}

std::optional<QString> LocalClassifier::zeroShotNote(const QString& root)
{
    // Looks at the folder rather than at m_table, so it can be asked before any model is loaded.
    if (PromptTable::isInstalled(root))
        return std::nullopt;
    QString text = QString::fromUtf8(noPromptTableText);
    // The shared text is written to follow other words; a capital and a full stop make it stand
    // alone.
    text[0] = text[0].toUpper();
    return text + u'.';
}

std::optional<EmbeddingCache> LocalClassifier::cache() const
{
    std::lock_guard guard(m_lock);
    return m_cache;
}

LocalClassifier::Counters LocalClassifier::counters() const
{
    std::lock_guard guard(m_lock);
    return m_counters;
}

// Doesn't load the models itself: without an earlier loadModels the locked part answers with the
// notLoaded error.
std::expected<LocalClassifier::EmbeddedFrames, QString>
LocalClassifier::embedFrames(const QString& path, const std::atomic_bool& cancel)
{
    auto fromShare = readFromShare(path, cancel);
    if (!fromShare)
        return std::unexpected(fromShare.error());
    std::lock_guard guard(m_lock);
    return embedFramesLocked(path, cancel, std::move(*fromShare));
}

std::expected<std::optional<LocalClassifier::FramesRead>, QString>
LocalClassifier::readFromShare(const QString& path, const std::atomic_bool& cancel)
{
    if (!networkVolumeOf(path))
        return std::nullopt;
    const auto stopped = [] { return std::unexpected(QStringLiteral("the analysis was stopped")); };
    // Two layers of optional: the outer one is empty when the wait was given up, the inner one
    // when the file has no readable revision.
    const auto revision = awaitDiskWork<std::optional<SourceRevision>>(
        DiskWork::frames, path, cancel,
        [path](const std::atomic_bool&) { return SourceRevision::current(path); });
    if (!revision)
        return stopped();
    if (!*revision)
        return std::unexpected(errorText(ErrorKind::noScores, path));
    FrameHasher hasher;
    {
        std::lock_guard guard(m_lock);
        // Empty frames with a revision tell embedFramesLocked to take the frames from the memo.
        // The lock is held just for this lookup and the hasher copy.
        if (m_memo.lookupAt(path, **revision))
            return FramesRead{**revision, {}, {}};
        hasher = m_hasher;
    }
    using Read = std::expected<FramesRead, QString>;
    // The job gets copies of the path, revision and hasher, because after a cancel it may still be
    // running when this call has returned.
    auto read = awaitDiskWork<Read>(
        DiskWork::frames, path, cancel,
        [path, before = **revision, hasher](const std::atomic_bool& stop) -> Read {
            const auto noScores = [&] { return std::unexpected(errorText(ErrorKind::noScores, path)); };
            const auto duration = FrameSampler::loadDuration(path);
            // Checked after the length is read, so that the length and the frames sampled by it
            // belong to the same file contents.
            if (!duration || !std::isfinite(*duration) || !(*duration > 0) || !unchanged(path, before))
                return noScores();
            auto frames = FrameSampler::sampleFrames(path, *duration, maxFrames, stop);
            if (!frames)
                return std::unexpected(frames.error().text());
            // Sampling a share can be slow; frames from a file that changed meanwhile must not be
            // labelled with the earlier revision.
            if (!unchanged(path, before))
                return noScores();
            FramesRead out{before, std::move(*frames), {}};
            for (const auto& frame : out.frames)
                out.hashes.push_back(hasher(frame.image));
            return out;
        });
    if (!read)
        return stopped();
    if (!*read)
        return std::unexpected(read->error());
    return std::move(**read);
}

// The caller must hold m_lock, as the memo, counters, embedder and cache are used without further
// locking. On success frames, hashes and vectors have equal length and position i means the same
// frame in all three.
std::expected<LocalClassifier::EmbeddedFrames, QString>
LocalClassifier::embedFramesLocked(const QString& path, const std::atomic_bool& cancel,
                                   std::optional<FramesRead> fromShare)
{
    if (!m_embedder || !m_loadedSpaceKey || !m_cache)
        return std::unexpected(errorText(ErrorKind::notLoaded));
    const QString key = *m_loadedSpaceKey;
    if (auto same = checkSpace(key); !same)
        return std::unexpected(same.error());
    const auto noScores = [&] { return std::unexpected(errorText(ErrorKind::noScores, path)); };
    // For a share the revision comes with the frames: asking the file again could block here with
    // m_lock held.
    const auto rev0 = fromShare ? std::optional(fromShare->revision) : SourceRevision::current(path);
    if (!rev0)
        return noScores();

    EmbeddedFrames out;
    auto remembered = fromShare ? m_memo.lookupAt(path, *rev0) : m_memo.lookup(path);
    // The hashes are kept beside the memo, not in it, so the lengths are compared before the two
    // are paired by position.
    if (remembered && m_memoHashes.size() == remembered->size()) {
        out.frames = std::move(*remembered);
        out.hashes = m_memoHashes;
    } else {
        // Cleared before reading, so a failed read can't leave the previous video's frames next to
        // hashes of another.
        m_memo.clear();
        m_memoHashes.clear();
        // Frames read ahead count only when read from the file as it is now, and when it has not
        // changed since; anything else is read again here.
        if (fromShare) {
            if (fromShare->frames.empty())
                return noScores(); // the memo that held them let them go meanwhile
            ++m_counters.decodedVideos;
            out.frames = std::move(fromShare->frames);
            out.hashes = std::move(fromShare->hashes);
        } else if (auto read = takeReadAhead(path, *rev0);
                   read && !read->frames.empty() && unchanged(path, *rev0)) {
            ++m_counters.decodedVideos;
            out.frames = std::move(read->frames);
            out.hashes = std::move(read->hashes);
        } else {
            // The length and a fresh revision are read and compared with the first one before
            // sampling. A file replaced in between would be sampled by the wrong length.
            const auto duration = FrameSampler::loadDuration(path);
            const auto revision = SourceRevision::current(path);
            if (!duration || !std::isfinite(*duration) || !(*duration > 0) || !revision ||
                !(*revision == *rev0) || !unchanged(path, *rev0))
                return noScores();
            auto frames = FrameSampler::sampleFrames(path, *duration, maxFrames, cancel);
            if (!frames)
                return std::unexpected(frames.error().text());
            ++m_counters.decodedVideos;
            // The decode has already been counted, since the work was done, but its frames are
            // dropped if the file changed under it.
            if (!unchanged(path, *rev0))
                return noScores();
            out.frames = std::move(*frames);
            for (const auto& frame : out.frames)
                out.hashes.push_back(m_hasher(frame.image));
        }
        // Memo and hashes are set together; the next call for this video can then skip decoding
        // and hashing.
        m_memo.remember(path, *rev0, out.frames);
        m_memoHashes = out.hashes;
    }

    out.vectors.assign(out.frames.size(), std::nullopt);
    std::vector<FrameSampler::SampledFrame> missing;
    std::vector<size_t> missingAt;
    // Sorts out what still needs the embedder. If positions 1 and 3 of five frames have no cached
    // vector, missing holds two frames and missingAt is {1, 3}, which later leads their vectors
    // back to those positions.
    for (size_t i = 0; i < out.frames.size(); ++i) {
        if (out.hashes[i]) {
            if (auto vector = m_cache->load(*out.hashes[i])) {
                out.vectors[i] = std::move(*vector);
                continue;
            }
        }
        missing.push_back(out.frames[i]);
        missingAt.push_back(i);
    }
    if (!missing.empty()) {
        auto embedded = m_embedder->embed(missing, cancel);
        if (!embedded)
            return std::unexpected(embedded.error().text());
        m_counters.embeddedFrames += int(missing.size());
        // Matched by frame index and not by position, because the embedder may return fewer
        // results than it was given. A frame without a result keeps an empty vector.
        std::map<int, std::vector<float>> byIndex;
        for (auto& embedding : *embedded)
            byIndex[embedding.index] = std::move(embedding.vector);
        for (size_t at : missingAt) {
            const auto found = byIndex.find(out.frames[at].index);
            if (found == byIndex.end())
                continue;
            out.vectors[at] = found->second;
            // A frame that could not be encoded has no name: its vector is used, never cached.
            if (out.hashes[at])
                m_cache->store(*out.hashes[at], found->second);
        }
    }
    // Last look at a local file, after embedding. Vectors stored above can stay in the cache, as
    // they are named by the image and not by the path.
    if (!fromShare && !unchanged(path, *rev0)) {
        m_memo.clear();
        m_memoHashes.clear();
        return noScores();
    }
    if (auto same = checkSpace(key); !same)
        return std::unexpected(same.error());
    return out;
}

std::expected<LookAlikes::Result, QString>
LocalClassifier::findLookAlikes(const QString& tag, const std::vector<LookAlikes::Entry>& tagged,
                                const std::vector<LookAlikes::Entry>& pool, int limit)
{
    // Must come before the guard below: loadModels takes m_lock itself, and a std::mutex can't be
    // locked twice by one thread.
    if (auto loaded = loadModels(false); !loaded)
        return std::unexpected(loaded.error());
    std::lock_guard guard(m_lock);
    if (!m_cache || !m_loadedSpaceKey)
        return std::unexpected(errorText(ErrorKind::notLoaded));
    // The lock was free between loading and here, so the space is compared once more before cached
    // vectors are used.
    if (auto same = checkSpace(*m_loadedSpaceKey); !same)
        return std::unexpected(same.error());
    return LookAlikes::find(tag, tagged, pool, limit, *m_cache,
                            LookAlikes::cutoffOf(VisionEmbedder::modelPath(m_root)));
}

// Loads, reads from a share without the lock, then embeds and scores under it. The verdict comes
// from the frames themselves, not from their vectors; embedding first leaves those vectors in the
// cache for suggestions and look-alikes.
std::expected<BuiltInClassifier::Verdict, QString> LocalClassifier::classify(const QString& path,
                                                                             const std::atomic_bool& cancel)
{
    if (auto loaded = loadModels(true); !loaded)
        return std::unexpected(loaded.error());
    auto fromShare = readFromShare(path, cancel);
    if (!fromShare)
        return std::unexpected(fromShare.error());
    std::lock_guard guard(m_lock);
    if (!m_nsfw || !m_loadedSpaceKey)
        return std::unexpected(errorText(ErrorKind::notLoaded));
    auto embedded = embedFramesLocked(path, cancel, std::move(*fromShare));
    if (!embedded)
        return std::unexpected(embedded.error());
    if (embedded->frames.empty())
        return std::unexpected(errorText(ErrorKind::noScores, path));
    auto probabilities = m_nsfw->classify(embedded->frames, cancel);
    if (!probabilities)
        return std::unexpected(probabilities.error().text());
    if (auto same = checkSpace(*m_loadedSpaceKey); !same)
        return std::unexpected(same.error());
    Verdict verdict;
    std::vector<double> scores;
    for (size_t i = 0; i < embedded->frames.size(); ++i) {
        if (cancel.load())
            return std::unexpected(QStringLiteral("the analysis was stopped"));
        const auto& frame = embedded->frames[i];
        // A frame the model gave no result for is left out of both lists, so the prediction's
        // frame count means scored frames.
        const auto found = probabilities->find(frame.index);
        if (found == probabilities->end())
            continue;
        // The raw value goes into the prediction and the rounded one into the frame list, so the
        // mean isn't built from rounded numbers.
        scores.push_back(found->second.nsfw);
        // A frame without a hash is named by its index instead, such as f7 for index 7.
        verdict.frames.push_back(
            {frame.time, round4(found->second.nsfw),
             embedded->hashes[i].value_or(QStringLiteral("f") + QString::number(frame.index))});
    }
    // Without a single score there is no maximum to report, so this is an error and not a Safe
    // verdict.
    if (scores.empty())
        return std::unexpected(errorText(ErrorKind::noScores, path));
    verdict.prediction = predictionOf(scores, unixTimeNow());
    return verdict;
}

} // namespace brc
