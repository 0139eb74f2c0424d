#pragma once
// Posters for the playlist's rows and tiles, asked for as images of the "poster" image
// provider ("image://poster/small/<id>" or "image://poster/big/<id>", the id being the path in
// base64url). The requests wait in a queue on the GUI thread and reach the media cache a few at
// a time, newest first, so that the rows on screen get their posters before the rows a fling
// passed by; a row that leaves the screen cancels its request, and a request still waiting then
// costs nothing. Posters in the cache's memory pass straight through while a slot is free.
// Videos on each network volume have slots of their own: posters waiting on a share that stopped
// answering never hold the slots of local videos' posters.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace brc {

class MediaCache;

class PosterQueue final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int waiting READ waiting NOTIFY waitingChanged)

public:
    // How many posters are asked of the media cache at once, for the local videos and for the
    // videos of each network volume.
    static constexpr int defaultSlots = 4;

    struct Request;
    using Ticket = std::shared_ptr<Request>;

    explicit PosterQueue(MediaCache& media, int slotCount = defaultSlots, QObject* parent = nullptr);
    ~PosterQueue() override;

    // Asks for the poster; `done` runs on the GUI thread with the poster (null when there is
    // none), unless the request is cancelled first. GUI thread.
    Ticket request(const QString& path, bool big, std::function<void(const QImage&)> done);
    // Drops the request: a waiting one leaves the queue, a running one's answer is ignored.
    void cancel(const Ticket& ticket);

    // Requests waiting for a slot, and the most that ever waited at once.
    int waiting() const { return int(m_waiting.size()); }
    int peakWaiting() const { return m_peakWaiting; }
    int running() const;
    void resetPeak() { m_peakWaiting = waiting(); }

    // The image URL of a video's poster.
    static QString posterUrl(const QString& path, bool big);
    // The path and size an image id ("small/<id>" or "big/<id>") names; false when it names none.
    static bool parseId(const QString& id, QString* path, bool* big);

signals:
    void waitingChanged();

private:
    void pump();

    MediaCache& m_media;
    int m_slots;
    // Requests running, by the mount point of their network volume (empty for a local video).
    QHash<QString, int> m_running;
    int m_peakWaiting = 0;
    bool m_pumping = false;
    std::deque<Ticket> m_waiting;
};

// The "poster" image provider: hands each request to the queue on the GUI thread.
class PosterImageProvider final : public QQuickAsyncImageProvider {
public:
    explicit PosterImageProvider(PosterQueue* queue);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    QPointer<PosterQueue> m_queue;
};

} // namespace brc
