#include "VideoSurface.h"

#include "MpvPlayerEngine.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGRendererInterface>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

// Made on the render thread with the window's context current; the engine is told there and then
// that mpv can draw, so a file opened without its picture takes it as soon as its track is known.
mpv_render_context* makeRenderContext(mpv_handle* handle, QPointer<MpvPlayerEngine> engine,
                                      VideoSurface::Link* link)
{
    mpv_opengl_init_params gl{procAddress, nullptr};
    int advanced = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* context = nullptr;
    if (mpv_render_context_create(&context, handle, params) < 0)
        return nullptr;
    mpv_render_context_set_update_callback(
        context,
        [](void* link) { static_cast<VideoSurface::Link*>(link)->post(&VideoSurface::videoChanged); }, link);
    // The engine outlives every render context made on its core.
    if (engine)
        engine->renderContextMade();
    return context;
}

// Draws mpv's current frame into the framebuffer; the surface hears of each new video frame drawn.
void renderFrame(mpv_render_context* context, int framebuffer, QSize size, bool flipY,
                 VideoSurface::Link* link)
{
    mpv_opengl_fbo target{framebuffer, size.width(), size.height(), 0};
    int flip = flipY ? 1 : 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const std::uint64_t flags = mpv_render_context_update(context);
    mpv_render_context_render(context, params);
    if (flags & MPV_RENDER_UPDATE_FRAME)
        link->post(&VideoSurface::noteFrameDrawn);
}

// The bindings and settings of an OpenGL context that mpv's set-up of a render context may
// change (its probing of texture formats binds textures; it turns dithering off), kept while it
// lives and put back when it goes, for a renderer that expects to find them as it left them.
class KeptGlState {
public:
    explicit KeptGlState(QOpenGLFunctions* gl) : m_gl(gl)
    {
        gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_framebuffer);
        gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpackAlignment);
        m_dither = gl->glIsEnabled(GL_DITHER);
    }
    ~KeptGlState()
    {
        m_gl->glActiveTexture(GL_TEXTURE0);
        m_gl->glBindTexture(GL_TEXTURE_2D, GLuint(m_texture));
        m_gl->glActiveTexture(GLenum(m_activeTexture));
        m_gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_framebuffer));
        m_gl->glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
        m_gl->glUseProgram(GLuint(m_program));
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
        if (m_dither)
            m_gl->glEnable(GL_DITHER);
        else
            m_gl->glDisable(GL_DITHER);
    }
    KeptGlState(const KeptGlState&) = delete;
    KeptGlState& operator=(const KeptGlState&) = delete;

private:
    QOpenGLFunctions* m_gl;
    GLint m_activeTexture = GL_TEXTURE0;
    GLint m_texture = 0;
    GLint m_framebuffer = 0;
    GLint m_arrayBuffer = 0;
    GLint m_program = 0;
    GLint m_unpackAlignment = 4;
    GLboolean m_dither = GL_TRUE;
};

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
        m_context = makeRenderContext(engine->handle(), engine, m_link.get());
    }

    void render() override
    {
        if (!m_context)
            return;
        QOpenGLFramebufferObject* fbo = framebufferObject();
        renderFrame(m_context, int(fbo->handle()), fbo->size(), false, m_link.get());
    }

private:
    std::shared_ptr<VideoSurface::Link> m_link;
    mpv_render_context* m_context = nullptr;
};

} // namespace

// Drawn on the render thread after the window's clear and before the scene; what it draws is set
// while the GUI thread waits in the synchronization.
struct VideoSurface::Underlay {
    std::shared_ptr<VideoSurface::Link> link;
    QQuickWindow* window = nullptr;
    std::mutex mutex;
    mpv_handle* handle = nullptr;
    QPointer<MpvPlayerEngine> engine;
    mpv_render_context* context = nullptr;
    QMetaObject::Connection drawing;
    // Where the picture lies in the window's framebuffer (GL's origin, bottom left), as last placed.
    QRect picture;
    // The window's size in pixels when the picture was placed: the rectangle holds only for it.
    QSize placedFor;
    // A video frame alone can be put on screen without drawing the window again: the picture is
    // drawn into the back buffer and only its rectangle is copied to the window. Only with a
    // software rasterizer, where drawing the whole window for each frame costs the processor the
    // most, and only through GLX's sub-buffer copy.
    std::atomic<bool> canPresentAlone = false;
    std::atomic<bool> presentQueued = false;
    bool presentChecked = false;
    using CurrentDisplay = void* (*)();
    using CurrentDrawable = unsigned long (*)();
    using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);
    CurrentDisplay currentDisplay = nullptr;
    CurrentDrawable currentDrawable = nullptr;
    CopySubBuffer copySubBuffer = nullptr;

    // The scene's pass, or a pass of its own, may have left tests on that mpv does not expect.
    static void readyForMpv()
    {
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDisable(GL_STENCIL_TEST);
        gl->glDisable(GL_BLEND);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    // On the render thread with the window's context current, once.
    void checkPresentAlone()
    {
        presentChecked = true;
        QOpenGLContext* current = QOpenGLContext::currentContext();
#if QT_CONFIG(xcb_glx_plugin)
        if (!current->nativeInterface<QNativeInterface::QGLXContext>())
            return;
#else
        return;
#endif
        const auto* renderer = reinterpret_cast<const char*>(current->functions()->glGetString(GL_RENDERER));
        if (!renderer || (!std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe")))
            return;
        using QueryExtensions = const char* (*)(void*, int);
        const auto query =
            reinterpret_cast<QueryExtensions>(current->getProcAddress("glXQueryExtensionsString"));
        currentDisplay = reinterpret_cast<CurrentDisplay>(current->getProcAddress("glXGetCurrentDisplay"));
        currentDrawable = reinterpret_cast<CurrentDrawable>(current->getProcAddress("glXGetCurrentDrawable"));
        copySubBuffer = reinterpret_cast<CopySubBuffer>(current->getProcAddress("glXCopySubBufferMESA"));
        if (!query || !currentDisplay || !currentDrawable || !copySubBuffer || !currentDisplay())
            return;
        const char* extensions = query(currentDisplay(), 0);
        canPresentAlone = extensions && std::strstr(extensions, "GLX_MESA_copy_sub_buffer");
    }

    // In the window's synchronization, on the render thread with the window's context current:
    // mpv starts the picture's decoder only once its render context exists, so the context is
    // made as soon as the window's context does rather than in the first pass that draws, and the
    // decoder works while the window's first frame is made. No command of Qt's renderer has run
    // yet in this frame; what mpv's set-up changes of the context's state is put back.
    void prepare()
    {
        std::lock_guard lock(mutex);
        if (context || !handle)
            return;
        // mpv's objects belong to the context they were made in: only the window's will do.
        QOpenGLContext* current = QOpenGLContext::currentContext();
        QSGRendererInterface* renderer = window->rendererInterface();
        if (!current || !renderer ||
            current != renderer->getResource(window, QSGRendererInterface::OpenGLContextResource))
            return;
        const KeptGlState kept(current->functions());
        context = makeRenderContext(handle, engine, link.get());
    }

    void render()
    {
        std::lock_guard lock(mutex);
        if (!handle)
            return;
        window->beginExternalCommands();
        readyForMpv();
        if (!presentChecked)
            checkPresentAlone();
        if (!context)
            context = makeRenderContext(handle, engine, link.get());
        if (context)
            renderFrame(context, int(QOpenGLContext::currentContext()->defaultFramebufferObject()),
                        window->size() * window->effectiveDevicePixelRatio(), true, link.get());
        window->endExternalCommands();
    }

    // On the render thread between the scene's frames: the new video frame into the back buffer,
    // then its rectangle alone onto the window. mpv also clears the back buffer around the
    // picture, which is never copied; the next frame of the scene draws all of it again.
    void presentAlone()
    {
        presentQueued = false;
        std::lock_guard lock(mutex);
        QOpenGLContext* current = QOpenGLContext::currentContext();
        // A window resized since the picture was placed draws its next frame through the scene,
        // which places the picture anew.
        const QSize size = window->size() * window->effectiveDevicePixelRatio();
        if (!handle || !context || !canPresentAlone || picture.isEmpty() || size != placedFor || !current ||
            !current->makeCurrent(window)) {
            // The frame is not lost: the scene draws it.
            link->post(&QQuickItem::update);
            return;
        }
        readyForMpv();
        QOpenGLFunctions* gl = current->functions();
        const GLuint framebuffer = current->defaultFramebufferObject();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        renderFrame(context, int(framebuffer), size, true, link.get());
        copySubBuffer(currentDisplay(), currentDrawable(), picture.x(), picture.y(), picture.width(),
                      picture.height());
        // The scene's next frame finds the context as it leaves it.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glUseProgram(0);
    }
    // On the render thread, before the engine's core goes.
    void release()
    {
        std::lock_guard lock(mutex);
        handle = nullptr;
        if (context)
            mpv_render_context_free(std::exchange(context, nullptr));
    }
};

namespace {

// A video frame put on screen alone. A job the window drops unrun (a window no longer exposed)
// lets the next frame be asked for again.
class PresentJob final : public QRunnable {
public:
    explicit PresentJob(std::shared_ptr<VideoSurface::Underlay> underlay) : m_underlay(std::move(underlay)) {}
    ~PresentJob() override { m_underlay->presentQueued = false; }
    void run() override { m_underlay->presentAlone(); }

private:
    std::shared_ptr<VideoSurface::Underlay> m_underlay;
};

} // namespace

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickFramebufferObject(parent), m_link(std::make_shared<Link>())
{
    m_link->surface = this;
}

VideoSurface::~VideoSurface()
{
    detachUnderlay();
    std::lock_guard lock(m_link->mutex);
    m_link->surface = nullptr;
}

bool VideoSurface::canPresentAlone() const
{
    return m_underlay && m_underlay->canPresentAlone;
}

void VideoSurface::setUnderScene(bool value)
{
    if (m_underScene == value)
        return;
    m_underScene = value;
    if (value && window())
        attachUnderlay(window());
    else if (!value)
        detachUnderlay();
    emit underSceneChanged();
    update();
}

void VideoSurface::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange && m_underScene) {
        detachUnderlay();
        if (value.window)
            attachUnderlay(value.window);
    }
    QQuickFramebufferObject::itemChange(change, value);
}

void VideoSurface::attachUnderlay(QQuickWindow* window)
{
    m_underlay = std::make_shared<Underlay>();
    m_underlay->link = m_link;
    m_underlay->window = window;
    m_margins.reset();
    connect(window, &QQuickWindow::beforeSynchronizing, this, &VideoSurface::placeUnderlay,
            Qt::DirectConnection);
    // Both hold the underlay: the render context is freed with the window's scene even when this
    // item has gone first.
    m_underlay->drawing = connect(
        window, &QQuickWindow::beforeRenderPassRecording, window,
        [underlay = m_underlay] { underlay->render(); }, Qt::DirectConnection);
    connect(
        window, &QQuickWindow::sceneGraphInvalidated, window,
        [underlay = m_underlay] { underlay->release(); }, Qt::DirectConnection);
}

void VideoSurface::detachUnderlay()
{
    if (!m_underlay)
        return;
    std::shared_ptr<Underlay> underlay = std::exchange(m_underlay, nullptr);
    if (underlay->window) {
        disconnect(underlay->window, &QQuickWindow::beforeSynchronizing, this, &VideoSurface::placeUnderlay);
        disconnect(underlay->drawing);
        {
            std::lock_guard lock(underlay->mutex);
            underlay->handle = nullptr;
        }
        underlay->window->scheduleRenderJob(QRunnable::create([underlay] { underlay->release(); }),
                                            QQuickWindow::BeforeSynchronizingStage);
        underlay->window->update();
    }
}

namespace {

// Whether any item of the scene draws something within the area (given in scene coordinates),
// leaving out `self` and what lies inside it.
bool drawnWithin(const QQuickItem* item, const QRectF& area, const QQuickItem* self)
{
    for (const QQuickItem* child : item->childItems()) {
        if (child == self || !child->isVisible() || child->opacity() <= 0)
            continue;
        const bool overlaps = child->mapRectToScene(child->boundingRect()).intersects(area);
        if (overlaps && (child->flags() & QQuickItem::ItemHasContents))
            return true;
        if (child->clip() && !overlaps)
            continue;
        if (drawnWithin(child, area, self))
            return true;
    }
    return false;
}

} // namespace

void VideoSurface::placeUnderlay()
{
    if (!m_underlay)
        return;
    QQuickWindow* window = m_underlay->window;
    const bool shown = isVisible() && width() > 0 && height() > 0 && m_engine && m_engine->handle();
    {
        std::lock_guard lock(m_underlay->mutex);
        m_underlay->handle = shown ? m_engine->handle() : nullptr;
        m_underlay->engine = m_engine;
    }
    m_underlay->prepare();
    m_placedArea = {};
    if (!shown || window->width() <= 0 || window->height() <= 0)
        return;
    // mpv draws over the whole window; margins keep the picture inside this item.
    const QRectF area = mapRectToScene(boundingRect());
    const double w = window->width();
    const double h = window->height();
    {
        const double ratio = window->effectiveDevicePixelRatio();
        const QRect inPixels = QRectF(area.left() * ratio, (h - area.bottom()) * ratio, area.width() * ratio,
                                      area.height() * ratio)
                                   .toAlignedRect();
        std::lock_guard lock(m_underlay->mutex);
        m_underlay->placedFor = window->size() * ratio;
        m_underlay->picture = inPixels.intersected(QRect(QPoint(0, 0), m_underlay->placedFor));
    }
    m_placedArea = area;
    // Read here, where every change of the scene passes on its way to the screen, rather than for
    // each video frame.
    m_aloneOnPicture = !drawnWithin(window->contentItem(), area, this);
    // Rounded, so that a still item never sends mpv the same margins again.
    const auto ratio = [](double part, double whole) {
        return std::round(std::clamp(part / whole, 0.0, 1.0) * 1e5) / 1e5;
    };
    const Margins margins{ratio(area.left(), w), ratio(w - area.right(), w), ratio(area.top(), h),
                          ratio(h - area.bottom(), h)};
    if (m_margins && margins == *m_margins)
        return;
    m_margins = margins;
    QMetaObject::invokeMethod(
        this, [this, margins] { applyMargins(margins); }, Qt::QueuedConnection);
}

void VideoSurface::applyMargins(Margins margins)
{
    if (!m_engine || !m_engine->handle())
        return;
    // Never the waiting call: the core may be waiting for the render thread, which waits for this one.
    const char* names[] = {"video-margin-ratio-left", "video-margin-ratio-right", "video-margin-ratio-top",
                           "video-margin-ratio-bottom"};
    for (size_t i = 0; i < margins.size(); ++i)
        mpv_set_property_async(m_engine->handle(), 0, names[i], MPV_FORMAT_DOUBLE, &margins[i]);
}

void VideoSurface::videoChanged()
{
    // A new video frame: when nothing else of the window lay on the picture in the scene's last
    // frame and it stands where it was then, the frame goes on screen alone; otherwise the window
    // draws it in a frame of the scene.
    QQuickWindow* window = this->window();
    if (m_underlay && window && window->isExposed() && m_underlay->canPresentAlone && m_aloneOnPicture &&
        !m_placedArea.isEmpty() && mapRectToScene(boundingRect()) == m_placedArea) {
        if (!m_underlay->presentQueued.exchange(true))
            window->scheduleRenderJob(new PresentJob(m_underlay), QQuickWindow::NoStage);
        return;
    }
    update();
}

QSGNode* VideoSurface::updatePaintNode(QSGNode* node, UpdatePaintNodeData* data)
{
    if (m_underScene) {
        // Nothing of the scene's own: the picture lies under it.
        delete node;
        return nullptr;
    }
    return QQuickFramebufferObject::updatePaintNode(node, data);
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

#include "moc_VideoSurface.cpp"
