/*
 * Ranks videos by how far their embedding leans toward a tag and away from the library as a whole.
 * In find, cached frame vectors become one unit vector per video, the tagged ones are averaged
 * into a prototype, all known ones into a baseline, and the difference of the two is the direction
 * that rank scores against. Failure travels as an empty optional through the vector helpers until
 * find turns it into a reason. The remaining functions read calibration numbers from a model
 * folder and choose which videos or paths to process next.
 */
#include "suggestions/LookAlikes.h"

#include "library/JsonFile.h"
#include "suggestions/LocalClassifier.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>
#include <system_error>
#include <thread>

namespace brc {

// The first vector sets the width; vectors of another width are neither added nor counted. The
// first one matches itself, so count is at least 1 at the division. {1,0}, {0,1} and {5} give
// {0.5,0.5}.
std::optional<LookAlikes::Vector> LookAlikes::meanVector(const std::vector<Vector>& vectors)
{
    if (vectors.empty())
        return std::nullopt;
    const size_t width = vectors.front().size();
    Vector sum(width, 0.0);
    int count = 0;
    for (const Vector& v : vectors) {
        if (v.size() != width)
            continue;
        for (size_t j = 0; j < width; ++j)
            sum[j] += v[j];
        ++count;
    }
    for (double& s : sum)
        s /= count;
    return sum;
}

std::optional<LookAlikes::Vector> LookAlikes::unitVector(const std::optional<Vector>& vector)
{
    if (!vector || vector->empty())
        return std::nullopt;
    const double squared = dot(*vector, *vector);
    // Vectors that cancel out have no direction to scale. Written as a negation so that a NaN sum
    // is turned away as well.
    if (!(squared > 0))
        return std::nullopt;
    const double length = std::sqrt(squared);
    Vector out(*vector);
    for (double& v : out)
        v /= length;
    return out;
}

// Cut to the shorter of the two, so neither input is read past its end.
LookAlikes::Vector LookAlikes::difference(const Vector& a, const Vector& b)
{
    const size_t n = std::min(a.size(), b.size());
    Vector out(n);
    for (size_t j = 0; j < n; ++j)
        out[j] = a[j] - b[j];
    return out;
}

namespace {

double plainDot(const double* a, const double* b, size_t n)
{
    // Four independent sums let additions overlap. With n = 6 one round covers elements 0 to 3,
    // and the loop below adds 4 and 5 to s0.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        s0 += a[j] * b[j];
        s1 += a[j + 1] * b[j + 1];
        s2 += a[j + 2] * b[j + 2];
        s3 += a[j + 3] * b[j + 3];
    }
    for (; j < n; ++j)
        s0 += a[j] * b[j];
    return (s0 + s1) + (s2 + s3);
}

#if defined(__x86_64__)
// Four running sums of four products each: the loads of a long vector stay in flight instead of
// waiting on one chain of additions, which is what bounds a ranking of many vectors.
__attribute__((target("avx2,fma"))) double wideDot(const double* a, const double* b, size_t n)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j), _mm256_loadu_pd(b + j), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 4), _mm256_loadu_pd(b + j + 4), s1);
        s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 8), _mm256_loadu_pd(b + j + 8), s2);
        s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + j + 12), _mm256_loadu_pd(b + j + 12), s3);
    }
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    // _mm256_store_pd needs a 32-byte aligned target, unlike the unaligned loads above.
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, sum);
    // Up to 15 products remain after the blocks of 16: n = 20 takes one block and leaves 4 for
    // here.
    double rest = 0;
    for (; j < n; ++j)
        rest += a[j] * b[j];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + rest;
}

// Both features are required, since wideDot is compiled for them and would hit an illegal
// instruction elsewhere. A call to dot before this is initialised sees false and takes plainDot.
const bool wideDotAvailable = [] {
    __builtin_cpu_init(); // this may run before the compiler's own start-up code has
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

} // namespace

// Uses the common length, so an empty vector gives 0. The two implementations add in a different
// order and may differ in the last bits.
double LookAlikes::dot(const Vector& a, const Vector& b)
{
    const size_t n = std::min(a.size(), b.size());
#if defined(__x86_64__)
    if (wideDotAvailable)
        return wideDot(a.data(), b.data(), n);
#endif
    return plainDot(a.data(), b.data(), n);
}

std::optional<LookAlikes::Vector> LookAlikes::videoVector(const std::vector<QString>& hashes,
                                                          const EmbeddingCache& cache)
{
    // Scaling the mean to length 1 gives each video the same weight in later averages, however
    // many frames it has.
    const auto mean = cache.meanOf(hashes);
    if (!mean)
        return std::nullopt;
    return unitVector(*mean);
}

// Every early return sets reason and leaves candidates, unseen and spread at their defaults, so
// callers can tell "could not rank" from "nothing matched".
LookAlikes::Result LookAlikes::find(const QString& tag, const std::vector<Entry>& tagged,
                                    const std::vector<Entry>& pool, int limit, const EmbeddingCache& cache,
                                    double cutoff)
{
    Result result;
    result.tag = tag;
    std::vector<Vector> taggedVectors;
    for (const auto& [key, hashes] : tagged) {
        if (auto vector = videoVector(hashes, cache))
            taggedVectors.push_back(std::move(*vector));
    }
    // Counts videos that yielded a vector, not tagged entries: five tagged videos with one usable
    // vector report "have 1".
    if (taggedVectors.size() < 2) {
        result.reason =
            QStringLiteral("need 2+ tagged videos to form a prototype (have %1)").arg(taggedVectors.size());
        return result;
    }
    // The unscaled mean is kept beside the prototype because its length measures agreement. Two
    // unit vectors at right angles average to {0.5,0.5}, length 0.7071, which makes the spread
    // 0.2929.
    const auto mean = meanVector(taggedVectors);
    const auto prototype = unitVector(mean);
    if (!prototype) {
        result.reason = QStringLiteral("empty prototype");
        return result;
    }
    const double spread = LocalClassifier::round4(1 - std::sqrt(dot(*mean, *mean)));

    // Each pool video's vector is read once and used for the baseline and the score alike.
    std::map<QString, const std::vector<QString>*> poolHashes;
    // Holds pointers into pool, which outlives this call; for a repeated key the first entry
    // stays.
    for (const auto& [key, hashes] : pool)
        poolHashes.emplace(key, &hashes);
    // Also remembers videos without a vector, so those are not looked up again. It must stay a
    // node-based map: scorable keeps pointers to its values while later insertions happen.
    std::map<QString, std::optional<Vector>> vectors;
    const auto vectorOf = [&](const QString& key,
                              const std::vector<QString>& hashes) -> const std::optional<Vector>& {
        auto found = vectors.find(key);
        if (found == vectors.end())
            found = vectors.emplace(key, videoVector(hashes, cache)).first;
        return found->second;
    };
    std::vector<Vector> library;
    QSet<QString> listed;
    for (const auto& [key, hashes] : tagged) {
        const auto inPool = poolHashes.find(key);
        // The pool's hashes win over the tagged entry's, because the vector stored under this key
        // here is the one the scoring loop reuses.
        const auto& vector = vectorOf(key, inPool != poolHashes.end() ? *inPool->second : hashes);
        listed.insert(key);
        if (vector)
            library.push_back(*vector);
    }
    for (const auto& [key, hashes] : pool) {
        if (listed.contains(key))
            continue;
        listed.insert(key);
        if (const auto& vector = vectorOf(key, hashes))
            library.push_back(*vector);
    }
    // Needs at least 3 library vectors; the tagged videos count toward them.
    const auto baseline = library.size() < 3 ? std::nullopt : unitVector(meanVector(library));
    if (!baseline) {
        result.reason = QStringLiteral("no library baseline");
        return result;
    }
    result.spread = spread;
    // For a video's unit vector v, the dot product with this equals v·prototype − v·baseline:
    // similarities of 0.8 and 0.5 score 0.3. The direction itself is not scaled to length 1.
    const Vector direction = difference(*prototype, *baseline);

    std::vector<Scorable> scorable;
    scorable.reserve(pool.size());
    for (const auto& [key, hashes] : pool) {
        const std::optional<Vector>* vector = hashes.empty() ? nullptr : &vectorOf(key, hashes);
        if (vector && *vector)
            scorable.emplace_back(key, &**vector);
        else
            result.unseen << key;
    }
    result.candidates = rank(direction, scorable, limit, cutoff);
    result.unseenPool = result.unseen.size();
    return result;
}

std::optional<double> LookAlikes::calibratedNumber(const QString& modelFolder, const char* section,
                                                   const char* key, double low, double high)
{
    QFile file(modelFolder + QStringLiteral("/model.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A descriptor is a few hundred bytes; a larger file is not one.
    const std::optional<QJsonValue> document = parseJSON(file.read(1 << 20));
    if (!document)
        return std::nullopt;
    // A missing section or key, or a document that is no object, falls through as an undefined
    // value and fails the test below.
    const QJsonValue number =
        document->toObject().value(QLatin1String(section)).toObject().value(QLatin1String(key));
    const double value = number.toDouble(std::nan(""));
    // The bounds are exclusive, and NaN fails both comparisons.
    if (!number.isDouble() || !(value > low && value < high))
        return std::nullopt;
    return value;
}

double LookAlikes::cutoffOf(const QString& modelFolder)
{
    return calibratedNumber(modelFolder, "lookAlikes", "cutoff", -1, 1).value_or(defaultCutoff);
}

std::optional<double> LookAlikes::spreadLimitOf(const QString& modelFolder)
{
    return calibratedNumber(modelFolder, "lookAlikes", "spreadLimit", 0, 1);
}

std::vector<LookAlikes::Candidate>
LookAlikes::rank(const Vector& direction, const std::vector<Scorable>& scorable, int limit, double cutoff)
{
    // Besides saving the work, this keeps a negative limit from becoming a huge size_t further
    // down.
    if (limit <= 0)
        return {};
    // Every score stands alone, so a large pool is scored on several threads; the result is the
    // same as one pass. The rows are handed out in small chunks as the threads ask for them: a
    // thread the machine holds back then does less of the pool instead of holding up the answer.
    std::vector<double> scores(scorable.size());
    // Relaxed order is enough: fetch_add alone hands out distinct ranges, each thread writes only
    // its own elements of scores, and joining the threads makes them visible to the reader.
    std::atomic<size_t> next = 0;
    const auto scoreChunks = [&] {
        constexpr size_t chunk = 256;
        for (size_t first = next.fetch_add(chunk, std::memory_order_relaxed); first < scorable.size();
             first = next.fetch_add(chunk, std::memory_order_relaxed)) {
            const size_t last = std::min(scorable.size(), first + chunk);
            for (size_t i = first; i < last; ++i) {
                const Vector& vector = *scorable[i].second;
                // dot would return 0 here, which passes a cutoff of 0 or less; NaN keeps such a
                // row out at any cutoff.
                scores[i] = std::min(direction.size(), vector.size()) == 0
                                ? std::numeric_limits<double>::quiet_NaN()
                                : dot(direction, vector);
            }
        }
    };
    // 10,000 rows give 10000 / 4096 = 2 threads; 3,000 give 0, raised to 1. The calling thread is
    // one of them, hence threads - 1 workers.
    constexpr size_t rowsPerThread = 4096;
    // The processors this process may run on, not every processor the machine has.
    const size_t threads = std::clamp<size_t>(scorable.size() / rowsPerThread, 1,
                                              size_t(std::max(1, QThread::idealThreadCount())));
    {
        // The enclosing block matters: the jthread destructors join at its end, so scores is
        // complete before it is read.
        std::vector<std::jthread> workers;
        workers.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) {
            try {
                workers.emplace_back(scoreChunks);
            } catch (const std::system_error&) {
                break; // no more threads to be had: the ones running share the rest
            }
        }
        // The caller takes chunks too, so the pool gets finished even when no worker could be
        // started.
        scoreChunks();
    }

    struct Scored {
        double score; // rounded
        size_t position;
    };
    // With a cutoff of 0.1, a score of 0.09996 is dropped although it would round to 0.1. Keeping
    // NaN out also protects the sort, whose comparison needs ordered values.
    std::vector<Scored> scored;
    for (size_t i = 0; i < scores.size(); ++i) {
        // The threshold applies to the unrounded score; NaN fails it.
        if (scores[i] >= cutoff)
            scored.push_back({LocalClassifier::round4(scores[i]), i});
    }
    // Best rounded score first, pool order among equals: a total order, so the partial sort
    // keeps exactly what a stable sort of every candidate would.
    const auto better = [](const Scored& a, const Scored& b) {
        return a.score > b.score || (a.score == b.score && a.position < b.position);
    };
    const size_t kept = std::min(scored.size(), size_t(limit));
    std::partial_sort(scored.begin(), scored.begin() + ptrdiff_t(kept), scored.end(), better);
    std::vector<Candidate> candidates;
    candidates.reserve(kept);
    for (size_t i = 0; i < kept; ++i)
        candidates.push_back({scorable[scored[i].position].first, scored[i].score});
    return candidates;
}

// A key in leaveOut counts under leftBySet alone, and leaveOutTest is not called for it. An empty
// leaveOutTest leaves nothing out.
LookAlikes::Batch LookAlikes::unseenBatch(const QStringList& first, const QStringList& second,
                                          const QSet<QString>& leaveOut,
                                          const std::function<bool(const QString&)>& leaveOutTest, int limit)
{
    Batch batch;
    QSet<QString> met;
    for (const QString& key : first + second) {
        if (key.isEmpty() || met.contains(key))
            continue;
        met.insert(key);
        if (leaveOut.contains(key))
            ++batch.leftBySet;
        else if (leaveOutTest && leaveOutTest(key))
            ++batch.leftByTest;
        else
            batch.keys << key;
    }
    // Sorting precedes the cut, so the choice does not depend on input order: c, a, b with limit 2
    // gives a, b and beforeCut 3.
    std::sort(batch.keys.begin(), batch.keys.end());
    batch.beforeCut = int(batch.keys.size());
    // A negative limit is raised to 0, since mid with a length of -1 would return the whole list.
    batch.keys = batch.keys.mid(0, std::max(0, limit));
    return batch;
}

// Repeated paths are kept and counted each time. Directories count as existing; a link whose
// target is gone counts as missing.
std::pair<QStringList, int> LookAlikes::existingPaths(const QStringList& paths)
{
    QStringList existing;
    int missing = 0;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            existing << path;
        else
            ++missing;
    }
    return {existing, missing};
}

} // namespace brc
