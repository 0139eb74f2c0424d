#include "suggestions/NsfwCorrection.h"

#include "modelpacks/ModelSpace.h"
#include "suggestions/EmbeddingCache.h"
#include "suggestions/TrainedHeads.h"

#include <QFile>
#include <QStringList>
#include <cmath>
#include <sys/stat.h>

namespace brc {

namespace {

// The slug the heads file of the installed image model is kept under.
constexpr auto headsSlug = "siglip2_base";

// A file as last seen: a save replaces it by renaming, so a new file is a new inode.
std::optional<std::tuple<quint64, qint64, qint64, qint64>> fileState(const QString& file)
{
    struct stat status {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &status) != 0)
        return std::nullopt;
    return std::tuple{quint64(status.st_ino), qint64(status.st_size), qint64(status.st_mtim.tv_sec),
                      qint64(status.st_mtim.tv_nsec)};
}

} // namespace

NsfwCorrection::NsfwCorrection(QString root, std::function<QString()> profile)
    : m_root(std::move(root)), m_profile(std::move(profile))
{
}

NsfwCorrection::~NsfwCorrection() = default;

void NsfwCorrection::follow()
{
    const QString profile = m_profile ? m_profile() : QString();
    const QString file =
        profile.isEmpty() ? QString() : TrainedHeads::path(m_root, QString::fromLatin1(headsSlug), profile);
    const auto state = fileState(file);
    // A replaced image model gives the same frames other vectors: what was worked out from the
    // old ones no longer holds.
    const auto space = fileState(m_root + QLatin1Char('/') + QLatin1String(ModelSpace::markerPath));
    if (file == m_file && state == m_state && space == m_space)
        return;
    m_file = file;
    m_state = state;
    m_space = space;
    m_known.clear();
    m_head.reset();
    m_dim = 0;
    if (!state)
        return;
    const TrainedHeads heads = TrainedHeads::load(m_root, QString::fromLatin1(headsSlug), profile);
    if (heads.nsfw && heads.dim > 0) {
        m_head = std::make_unique<LogisticHead>(*heads.nsfw);
        m_dim = heads.dim;
    }
}

std::optional<double> NsfwCorrection::probability(const VideoAnalysis& record)
{
    if (!record.predictedLabel() || record.frameScores.empty())
        return std::nullopt;
    follow();
    if (!m_head)
        return std::nullopt;
    std::vector<QString> hashes;
    QStringList names;
    for (const FrameScore& frame : record.frameScores) {
        hashes.push_back(frame.hash);
        names << frame.hash;
    }
    const QString known = names.join(QLatin1Char(','));
    if (const auto found = m_known.constFind(known); found != m_known.cend())
        return *found;
    std::optional<double> corrected;
    const auto videos =
        TrainedHeads::videoVectors({{QString(), hashes}}, EmbeddingCache::forSupport(m_root, m_dim));
    if (!videos.vectors.empty()) {
        const std::vector<float> vector(videos.vectors.front().begin(), videos.vectors.front().end());
        const double p = m_head->probability(vector);
        if (std::isfinite(p))
            corrected = p;
    }
    m_known.insert(known, corrected);
    return corrected;
}

} // namespace brc
