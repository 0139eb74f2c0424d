#include "suggestions/NsfwCorrection.h"

#include "library/DiskWork.h"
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

struct NsfwCorrection::Answer {
    quint64 generation = 0;
    bool headRead = false;
    std::shared_ptr<const LogisticHead> head;
    qint64 dim = 0;
    std::vector<std::pair<QString, std::optional<double>>> known;
};

NsfwCorrection::NsfwCorrection(QString root, std::function<QString()> profile, std::function<void()> answered)
    : m_root(std::move(root)), m_profile(std::move(profile)), m_answered(std::move(answered))
{
}

NsfwCorrection::~NsfwCorrection()
{
    if (m_reading.valid())
        m_reading.wait();
}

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
    m_profileName = profile;
    m_state = state;
    m_space = space;
    ++m_generation;
    m_known.clear();
    m_asked.clear();
    m_waiting.clear();
    m_head.reset();
    m_dim = 0;
    // Without a heads file there is nothing to read: no video has a correction.
    m_headRead = !state;
}

NsfwCorrection::Score NsfwCorrection::probability(const VideoAnalysis& record)
{
    if (!record.predictedLabel() || record.frameScores.empty())
        return {};
    follow();
    if (m_headRead && !m_head)
        return {};
    std::vector<QString> hashes;
    QStringList names;
    for (const FrameScore& frame : record.frameScores) {
        hashes.push_back(frame.hash);
        names << frame.hash;
    }
    const QString known = names.join(QLatin1Char(','));
    if (const auto found = m_known.constFind(known); found != m_known.cend())
        return {false, *found};
    if (!m_waiting.contains(known)) {
        m_waiting.insert(known);
        m_asked.push_back({known, std::move(hashes)});
    }
    startReading();
    return {true, std::nullopt};
}

void NsfwCorrection::startReading()
{
    if (m_asked.empty() || m_readRunning)
        return; // the read running starts the next one when it is in
    m_readRunning = true;
    auto promise = std::make_shared<std::promise<void>>();
    m_reading = promise->get_future();
    runDiskWork(DiskWork::aiFiles, [this, promise, root = m_root, profile = m_profileName,
                                    generation = m_generation, headRead = m_headRead, head = m_head,
                                    dim = m_dim, asked = std::exchange(m_asked, {})] {
        Answer answer{generation, !headRead, head, dim, {}};
        if (!headRead) {
            const TrainedHeads heads = TrainedHeads::load(root, QString::fromLatin1(headsSlug), profile);
            if (heads.nsfw && heads.dim > 0) {
                answer.head = std::make_shared<const LogisticHead>(*heads.nsfw);
                answer.dim = heads.dim;
            }
        }
        if (answer.head) {
            const EmbeddingCache cache = EmbeddingCache::forSupport(root, answer.dim);
            for (const Request& request : asked) {
                std::optional<double> corrected;
                const auto videos = TrainedHeads::videoVectors({{QString(), request.hashes}}, cache);
                if (!videos.vectors.empty()) {
                    const std::vector<float> vector(videos.vectors.front().begin(),
                                                    videos.vectors.front().end());
                    const double p = answer.head->probability(vector);
                    if (std::isfinite(p))
                        corrected = p;
                }
                answer.known.emplace_back(request.known, corrected);
            }
        }
        // Posted before the read counts as ended: the destructor waits for that, so the receiver
        // still stands; a post it no longer takes goes with it.
        QMetaObject::invokeMethod(
            &m_receiver, [this, answer = std::move(answer)] { take(answer); }, Qt::QueuedConnection);
        promise->set_value();
    });
}

void NsfwCorrection::take(const Answer& answer)
{
    m_readRunning = false;
    if (answer.generation == m_generation) {
        if (answer.headRead) {
            m_headRead = true;
            m_head = answer.head;
            m_dim = answer.dim;
        }
        for (const auto& [known, corrected] : answer.known) {
            m_known.insert(known, corrected);
            m_waiting.remove(known);
        }
        if (!m_head) { // no head: nothing is pending
            m_asked.clear();
            m_waiting.clear();
        }
    }
    startReading();
    if (m_answered)
        m_answered();
}

} // namespace brc
