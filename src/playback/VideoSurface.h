#pragma once
// The view that shows the engine's picture: a Qt Quick item that draws the mpv core through
// mpv's OpenGL render API. It draws no controls of its own; the whole picture fits inside the
// item, keeping its proportions.
//
// Two ways of drawing: into a framebuffer object that the scene then draws like any texture (an
// item anywhere, also in a sheet over other items), or — `underScene` — straight into the window
// at the start of each frame, before the scene is drawn over it, which saves a copy of every
// frame. The latter is for the one video of a window, with nothing opaque beneath it; mpv's
// margins keep the picture inside the item. Under the scene, on a software rasterizer, a video
// frame with nothing of the scene on the picture goes on screen alone: only the picture's
// rectangle is drawn and shown, not the whole window again.

#include "playback/MpvPlayerEngine.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QRectF>
#include <array>
#include <memory>
#include <optional>

namespace brc {

class VideoSurface : public QQuickFramebufferObject {
    Q_OBJECT
    Q_PROPERTY(QObject* engine READ engineObject WRITE setEngineObject NOTIFY engineChanged)
    Q_PROPERTY(int framesDrawn READ framesDrawn NOTIFY framesDrawnChanged)
    Q_PROPERTY(bool underScene READ underScene WRITE setUnderScene NOTIFY underSceneChanged)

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
    // mpv has a new picture to show.
    void videoChanged();

    bool underScene() const { return m_underScene; }
    // Whether a video frame with nothing of the scene on the picture can go on screen alone (known
    // once the window has drawn the picture).
    bool canPresentAlone() const;
    void setUnderScene(bool value);

    // What draws under the scene, on the window's render thread.
    struct Underlay;

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void engineChanged();
    void framesDrawnChanged();
    void underSceneChanged();
    // The first frame of the run is on screen.
    void firstFrame();

private:
    QPointer<MpvPlayerEngine> m_engine;
    std::shared_ptr<Link> m_link;
    int m_framesDrawn = 0;
    bool m_underScene = false;
    std::shared_ptr<Underlay> m_underlay;  // while under the scene of a window
    using Margins = std::array<double, 4>; // left, right, top, bottom, as ratios of the window
    std::optional<Margins> m_margins;      // as last given to mpv
    QRectF m_placedArea;                   // where the picture was last placed, in the scene
    bool m_aloneOnPicture = false;         // nothing else of the scene drawn there, when last placed

    void attachUnderlay(QQuickWindow* window);
    void detachUnderlay();
    // On the render thread while the GUI thread waits (synchronizing): where the picture goes.
    void placeUnderlay();
    void applyMargins(Margins margins);
};

} // namespace brc
