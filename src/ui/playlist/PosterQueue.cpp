/*
 * Hands poster requests to the media cache through a limited number of slots per volume, and
 * carries them between Qt Quick's image loading and the GUI thread. PosterImageProvider makes a
 * PosterResponse, which posts its request to the queue's thread; request() stores a ticket, pump()
 * starts it when a slot is free, and the answer goes back through the callback to the response's
 * finished signal. Tickets and the response's state are shared pointers, so a late answer still
 * finds them after their owner is gone. The queue has no lock and belongs to one thread; the
 * response's state has a mutex.
 */
#include "PosterQueue.h"

#include "library/FileNameBytes.h"
#include "library/VolumeMap.h"
#include "playback/MediaCache.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <algorithm>

namespace brc {

// Held jointly by the caller, the waiting list and the callback of a running load. `done` is
// emptied after the answer or on cancelling, which also frees whatever it captured.
struct PosterQueue::Request {
    QString path;
    QString volume; // the mount point of its network volume; empty for a local video
    bool big = false;
    std::function<void(const QImage&)> done;
    bool cancelled = false;
    bool started = false;
};

// At least one slot is kept: with zero, the test in pump() would be 0 < 0 and no request would
// ever start.
PosterQueue::PosterQueue(MediaCache& media, int slotCount, QObject* parent)
    : QObject(parent), m_media(media), m_slots(std::max(slotCount, 1))
{
}

PosterQueue::~PosterQueue() = default;

// A free slot and a poster in memory can make `done` run before this returns, so the caller may
// not have its ticket yet when the answer comes.
PosterQueue::Ticket PosterQueue::request(const QString& path, bool big,
                                         std::function<void(const QImage&)> done)
{
    auto ticket = std::make_shared<Request>();
    ticket->path = path;
    if (const std::optional<MountedVolume> volume = networkVolumeOf(path))
        ticket->volume = volume->mountPoint;
    ticket->big = big;
    ticket->done = std::move(done);
    m_waiting.push_back(ticket);
    // Taken before pump(), so a request that starts at once is counted in the peak too.
    m_peakWaiting = std::max(m_peakWaiting, waiting());
    emit waitingChanged();
    pump();
    return ticket;
}

// A null or already cancelled ticket is ignored. A started request keeps its slot until the media
// cache answers, because the load itself goes on.
void PosterQueue::cancel(const Ticket& ticket)
{
    if (!ticket || ticket->cancelled)
        return;
    ticket->cancelled = true;
    ticket->done = nullptr;
    if (!ticket->started) {
        std::erase(m_waiting, ticket);
        emit waitingChanged();
    }
}

// Sums over all volumes, so it can exceed m_slots: with 4 slots, 4 local posters and 4 on one
// share make 8.
int PosterQueue::running() const
{
    int all = 0;
    for (int count : m_running)
        all += count;
    return all;
}

// Starts requests until none is left whose volume has a free slot. m_pumping keeps an answer that
// arrives inside the loop from calling pump() again, which would nest one call per poster.
void PosterQueue::pump()
{
    m_pumping = true;
    for (;;) {
        // Newest first: the rows that just came on screen, among those with a slot free.
        const auto next = std::find_if(m_waiting.rbegin(), m_waiting.rend(), [this](const Ticket& waiting) {
            // value() gives 0 for a volume with nothing running and adds no entry for it.
            return m_running.value(waiting->volume) < m_slots;
        });
        if (next == m_waiting.rend())
            break;
        Ticket ticket = *next;
        // A reverse iterator's base() lies one element further on, hence the step before it. With
        // three waiting, rbegin() has its base at index 3, and the next one has it at index 2, the
        // last element. The ticket was copied first because erasing destroys the deque's own.
        m_waiting.erase(std::next(next).base());
        ticket->started = true;
        // Counted before the load, since the answer may come inside loadThumbnail and count down
        // again.
        ++m_running[ticket->volume];
        QPointer<PosterQueue> self(this);
        m_media.loadThumbnail(ticket->path, ticket->big, [self, ticket](const QImage& image) {
            // The caller gets its answer even if the queue is gone by now; only the slot count
            // below needs the queue.
            if (ticket->done)
                ticket->done(image);
            ticket->done = nullptr;
            if (!self)
                return;
            if (--self->m_running[ticket->volume] <= 0)
                self->m_running.remove(ticket->volume);
            // A poster that answered from memory arrives inside loadThumbnail: the loop above
            // goes on by itself; one that was made later starts the next waiting request.
            if (!self->m_pumping)
                self->pump();
        });
    }
    m_pumping = false;
    emit waitingChanged();
}

// The base64url alphabet has no slash, so parseId() can split the id at the first one.
QString PosterQueue::posterUrl(const QString& path, bool big)
{
    return QStringLiteral("image://poster/") + (big ? QStringLiteral("big/") : QStringLiteral("small/")) +
           QString::fromLatin1(
               encodeFileName(path).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Writes to path and big only on success; on false both keep what they held.
bool PosterQueue::parseId(const QString& id, QString* path, bool* big)
{
    const qsizetype slash = id.indexOf(u'/');
    if (slash < 0)
        return false;
    const QString size = id.first(slash);
    if (size != QLatin1String("big") && size != QLatin1String("small"))
        return false;
    // Decoding stops at a bad character. Skipping it, as Qt does by default, would yield some
    // other path.
    const auto decoded = QByteArray::fromBase64Encoding(id.sliced(slash + 1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (*decoded).isEmpty())
        return false;
    // The name's own bytes travel in the address, so a name that is not UTF-8 comes back as it was.
    *path = decodeFileName(*decoded);
    *big = size == QLatin1String("big");
    return true;
}

namespace {

class PosterResponse;

// What the response and the queue's answer share; the engine may cancel or delete the response
// from its own thread while the answer arrives on the GUI thread.
struct PosterState {
    QMutex lock;
    QImage image;
    bool cancelled = false;
    PosterResponse* response = nullptr; // none once the response is gone
    PosterQueue::Ticket ticket;
};

// One image request of the engine. Whatever it posts to the GUI thread works on the shared state,
// because the response itself may be deleted first.
class PosterResponse final : public QQuickImageResponse {
public:
    PosterResponse(QPointer<PosterQueue> queue, const QString& id)
        : m_queue(std::move(queue)), m_state(std::make_shared<PosterState>())
    {
        m_state->response = this;
        QString path;
        bool big = false;
        if (!m_queue || !PosterQueue::parseId(id, &path, &big)) {
            // Answered from the event loop: the engine connects to finished after this returns.
            QMetaObject::invokeMethod(
                this, [this] { emit finished(); }, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(
            m_queue.data(),
            [state = m_state, queue = m_queue, path, big] {
                if (!queue)
                    return;
                {
                    // A response cancelled or deleted before this ran does not enter the queue at
                    // all.
                    QMutexLocker lock(&state->lock);
                    if (state->cancelled || !state->response)
                        return;
                }
                PosterQueue::Ticket ticket = queue->request(path, big, [state](const QImage& image) {
                    // The lock is held until the signal is out, so the destructor, which takes it
                    // too, cannot finish in between.
                    QMutexLocker lock(&state->lock);
                    if (state->cancelled || !state->response)
                        return;
                    state->image = image;
                    emit state->response->finished();
                });
                // If cancel() ran before the ticket was stored, it found none to cancel. The flag
                // is therefore read again under the same lock, and the cancelling is done here.
                bool cancelledMeanwhile = false;
                {
                    QMutexLocker lock(&state->lock);
                    state->ticket = ticket;
                    cancelledMeanwhile = state->cancelled;
                }
                if (cancelledMeanwhile)
                    queue->cancel(ticket);
            },
            Qt::QueuedConnection);
    }

    ~PosterResponse() override
    {
        QMutexLocker lock(&m_state->lock);
        m_state->response = nullptr;
    }

    QQuickTextureFactory* textureFactory() const override
    {
        QMutexLocker lock(&m_state->lock);
        if (m_state->image.isNull()) {
            // No poster: an empty picture, and the view keeps its placeholder.
            QImage empty(1, 1, QImage::Format_ARGB32_Premultiplied);
            empty.fill(Qt::transparent);
            return QQuickTextureFactory::textureFactoryForImage(empty);
        }
        return QQuickTextureFactory::textureFactoryForImage(m_state->image);
    }

    void cancel() override
    {
        PosterQueue::Ticket ticket;
        {
            QMutexLocker lock(&m_state->lock);
            m_state->cancelled = true;
            ticket = m_state->ticket;
        }
        // The queue is not locked, so the cancelling is posted to its thread.
        if (QPointer<PosterQueue> queue = m_queue; queue && ticket)
            QMetaObject::invokeMethod(
                queue.data(),
                [queue, ticket] {
                    if (queue)
                        queue->cancel(ticket);
                },
                Qt::QueuedConnection);
        // Qt waits for finished even from a cancelled response, and the queue's callback stays
        // silent once the flag is set.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }

private:
    QPointer<PosterQueue> m_queue;
    std::shared_ptr<PosterState> m_state;
};

} // namespace

PosterImageProvider::PosterImageProvider(PosterQueue* queue) : m_queue(queue) {}

// The requested size is ignored; the id says small or big. The engine takes ownership of the
// response.
QQuickImageResponse* PosterImageProvider::requestImageResponse(const QString& id, const QSize&)
{
    return new PosterResponse(m_queue, id);
}

} // namespace brc

#include "moc_PosterQueue.cpp"
