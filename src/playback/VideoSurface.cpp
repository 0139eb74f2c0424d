#include "VideoSurface.h"

#include "MpvPlayerEngine.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QQuickWindow>
#include <mpv/render_gl.h>
#include <mutex>

namespace brc {

// mpv calls back from its own threads; the link lets those calls reach the surface only while it
// lives, and only by posting to the GUI thread.
struct VideoSurface::Link {
    std::mutex mutex;
    VideoSurface* surface = nullptr;

    void post(void (VideoSurface::*method)())
    {
        std::lock_guard lock(mutex);
        if (surface)
            QMetaObject::invokeMethod(surface, method, Qt::QueuedConnection);
    }
};

namespace {

void* procAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

class MpvRenderer final : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(std::shared_ptr<VideoSurface::Link> link) : m_link(std::move(link)) {}

    // Runs on the render thread, so the render context is freed there, before the mpv core.
    ~MpvRenderer() override
    {
        if (m_context)
            mpv_render_context_free(m_context);
    }

    void synchronize(QQuickFramebufferObject* item) override
    {
        MpvPlayerEngine* engine = static_cast<VideoSurface*>(item)->engine();
        if (m_context || !engine || !engine->handle())
            return;
        mpv_opengl_init_params gl{procAddress, nullptr};
        int advanced = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&m_context, engine->handle(), params) < 0) {
            m_context = nullptr;
            return;
        }
        mpv_render_context_set_update_callback(
            m_context, [](void* link) { static_cast<VideoSurface::Link*>(link)->post(&QQuickItem::update); },
            m_link.get());
        // Files are opened only once the picture has somewhere to go.
        QPointer<MpvPlayerEngine> target(engine);
        QMetaObject::invokeMethod(
            engine,
            [target] {
                if (target)
                    target->setRenderContextReady();
            },
            Qt::QueuedConnection);
    }

    void render() override
    {
        if (!m_context)
            return;
        QOpenGLFramebufferObject* fbo = framebufferObject();
        mpv_opengl_fbo target{int(fbo->handle()), fbo->width(), fbo->height(), 0};
        int flipY = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &target},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        const std::uint64_t flags = mpv_render_context_update(m_context);
        mpv_render_context_render(m_context, params);
        if (flags & MPV_RENDER_UPDATE_FRAME)
            m_link->post(&VideoSurface::noteFrameDrawn);
    }

private:
    std::shared_ptr<VideoSurface::Link> m_link;
    mpv_render_context* m_context = nullptr;
};

} // namespace

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickFramebufferObject(parent), m_link(std::make_shared<Link>())
{
    m_link->surface = this;
}

VideoSurface::~VideoSurface()
{
    std::lock_guard lock(m_link->mutex);
    m_link->surface = nullptr;
}

QQuickFramebufferObject::Renderer* VideoSurface::createRenderer() const
{
    return new MpvRenderer(m_link);
}

QObject* VideoSurface::engineObject() const
{
    return m_engine;
}

void VideoSurface::setEngineObject(QObject* engine)
{
    auto* mpv = qobject_cast<MpvPlayerEngine*>(engine);
    if (mpv == m_engine)
        return;
    m_engine = mpv;
    emit engineChanged();
    update();
}

void VideoSurface::noteFrameDrawn()
{
    if (++m_framesDrawn == 1)
        emit firstFrame();
    emit framesDrawnChanged();
}

} // namespace brc
