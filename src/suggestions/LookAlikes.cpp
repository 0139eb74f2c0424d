#include "suggestions/LookAlikes.h"

#include "suggestions/LocalClassifier.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace brc {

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
    if (!(squared > 0))
        return std::nullopt;
    const double length = std::sqrt(squared);
    Vector out(*vector);
    for (double& v : out)
        v /= length;
    return out;
}

LookAlikes::Vector LookAlikes::difference(const Vector& a, const Vector& b)
{
    const size_t n = std::min(a.size(), b.size());
    Vector out(n);
    for (size_t j = 0; j < n; ++j)
        out[j] = a[j] - b[j];
    return out;
}

double LookAlikes::dot(const Vector& a, const Vector& b)
{
    const size_t n = std::min(a.size(), b.size());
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

std::optional<LookAlikes::Vector> LookAlikes::videoVector(const std::vector<QString>& hashes,
                                                          const EmbeddingCache& cache)
{
    const auto mean = cache.meanOf(hashes);
    if (!mean)
        return std::nullopt;
    return unitVector(*mean);
}

LookAlikes::Result LookAlikes::find(const QString& tag, const std::vector<Entry>& tagged,
                                    const std::vector<Entry>& pool, int limit, const EmbeddingCache& cache)
{
    Result result;
    result.tag = tag;
    std::vector<Vector> taggedVectors;
    for (const auto& [key, hashes] : tagged) {
        if (auto vector = videoVector(hashes, cache))
            taggedVectors.push_back(std::move(*vector));
    }
    if (taggedVectors.size() < 2) {
        result.reason =
            QStringLiteral("need 2+ tagged videos to form a prototype (have %1)").arg(taggedVectors.size());
        return result;
    }
    const auto prototype = unitVector(meanVector(taggedVectors));
    if (!prototype) {
        result.reason = QStringLiteral("empty prototype");
        return result;
    }

    // Each pool video's vector is read once and used for the baseline and the score alike.
    std::map<QString, const std::vector<QString>*> poolHashes;
    for (const auto& [key, hashes] : pool)
        poolHashes.emplace(key, &hashes);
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
    const auto baseline = library.size() < 3 ? std::nullopt : unitVector(meanVector(library));
    if (!baseline) {
        result.reason = QStringLiteral("no library baseline");
        return result;
    }
    const Vector direction = difference(*prototype, *baseline);

    struct Scored {
        Candidate candidate;
        size_t position;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < pool.size(); ++i) {
        const auto& [key, hashes] = pool[i];
        const auto& vector = hashes.empty() ? std::optional<Vector>() : vectorOf(key, hashes);
        if (!vector) {
            result.unseen << key;
            continue;
        }
        if (std::min(direction.size(), vector->size()) == 0)
            continue;
        const double score = dot(direction, *vector);
        if (score >= 0.1)
            scored.push_back({{key, LocalClassifier::round4(score)}, i});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.candidate.score > b.candidate.score; });
    for (const Scored& s : scored) {
        if (int(result.candidates.size()) >= limit)
            break;
        result.candidates.push_back(s.candidate);
    }
    result.unseenPool = result.unseen.size();
    return result;
}

namespace {

using Scored = std::pair<qint64, float>;

// Higher score first, then lower row.
bool better(const Scored& a, const Scored& b)
{
    return a.second > b.second || (a.second == b.second && a.first < b.first);
}

// The best `limit` rows of [first, last), best first.
std::vector<Scored> topRowsOf(const float* matrix, qint64 first, qint64 last, qint64 dim, const float* d,
                              int limit)
{
    std::vector<Scored> best; // a heap whose front is the worst kept
    for (qint64 r = first; r < last; ++r) {
        const float* row = matrix + r * dim;
        // Eight running sums: the loop vectorises without reordering a single sum.
        float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        qint64 j = 0;
        for (; j + 8 <= dim; j += 8) {
            for (int k = 0; k < 8; ++k)
                s[k] += row[j + k] * d[j + k];
        }
        float score = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
        for (; j < dim; ++j)
            score += row[j] * d[j];
        if (int(best.size()) < limit) {
            best.emplace_back(r, score);
            std::push_heap(best.begin(), best.end(), better);
        } else if (score > best.front().second) {
            std::pop_heap(best.begin(), best.end(), better);
            best.back() = {r, score};
            std::push_heap(best.begin(), best.end(), better);
        }
    }
    std::sort_heap(best.begin(), best.end(), better);
    return best;
}

} // namespace

std::vector<std::pair<qint64, float>> LookAlikes::topRows(const float* matrix, qint64 rows, qint64 dim,
                                                          const std::vector<float>& direction, int limit)
{
    if (limit <= 0 || rows <= 0 || qint64(direction.size()) < dim)
        return {};
    // One pass: reading the matrix is the cost (a second thread only competes for the memory).
    return topRowsOf(matrix, 0, rows, dim, direction.data(), limit);
}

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
    std::sort(batch.keys.begin(), batch.keys.end());
    batch.beforeCut = int(batch.keys.size());
    batch.keys = batch.keys.mid(0, std::max(0, limit));
    return batch;
}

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
