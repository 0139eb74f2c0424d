#pragma once
// The view that shows the engine's picture: a Qt Quick item that draws the mpv core through
// mpv's OpenGL render API. It draws no controls of its own; the whole picture fits inside the
// item, keeping its proportions.

#include "playback/MpvPlayerEngine.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <memory>

namespace brc {

class VideoSurface : public QQuickFramebufferObject {
    Q_OBJECT
    Q_PROPERTY(QObject* engine READ engineObject WRITE setEngineObject NOTIFY engineChanged)
    Q_PROPERTY(int framesDrawn READ framesDrawn NOTIFY framesDrawnChanged)

public:
    // What mpv's threads may reach of the surface while it lives.
    struct Link;

    explicit VideoSurface(QQuickItem* parent = nullptr);
    ~VideoSurface() override;

    Renderer* createRenderer() const override;

    QObject* engineObject() const;
    // Given the same engine again, the surface stays as it is.
    void setEngineObject(QObject* engine);
    MpvPlayerEngine* engine() const { return m_engine; }

    // How many video frames the surface has drawn (for tests and start-up timing).
    int framesDrawn() const { return m_framesDrawn; }
    void noteFrameDrawn();

signals:
    void engineChanged();
    void framesDrawnChanged();
    // The first frame of the run is on screen.
    void firstFrame();

private:
    QPointer<MpvPlayerEngine> m_engine;
    std::shared_ptr<Link> m_link;
    int m_framesDrawn = 0;
};

} // namespace brc
