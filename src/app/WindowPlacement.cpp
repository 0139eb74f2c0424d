#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>

namespace brc {

namespace {

const char* placedProperty = "brcPlaced";
const char* framePositionProperty = "brcFramePosition";

// Notes where a window's frame stood as it closes. Closing takes the window's native window
// away, and Qt makes the next one at the last place of the window's inside while asking the window
// manager to put the frame there: each reopening would come down and right by the frame's
// title bar and border. The frame's own place, given back as a frame place, does not drift.
class FramePositionKeeper final : public QObject {
public:
    explicit FramePositionKeeper(QWindow* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QWindow*>(watched);
        // Only while the native window is there does the window know its frame.
        if (event->type() == QEvent::Close && window && window->handle() && window->isVisible())
            window->setProperty(framePositionProperty, window->framePosition());
        return false;
    }
};

} // namespace

QPoint placeOver(QSize frame, const QRect& over, const QRect& available)
{
    const auto fit = [](int wanted, int length, int start, int span) {
        return std::max(start, std::min(wanted, start + span - length));
    };
    const QPoint centred = over.center() - QPoint(frame.width() / 2, frame.height() / 2) + QPoint(1, 1);
    return {fit(centred.x(), frame.width(), available.left(), available.width()),
            fit(centred.y(), frame.height(), available.top(), available.height())};
}

void bringForward(QQuickWindow* window, QQuickWindow* over)
{
    if (!window->property(placedProperty).toBool()) {
        window->setProperty(placedProperty, true);
        new FramePositionKeeper(window);
        QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
        const bool overShown = over && over->isVisible();
        if (screen) {
            const QRect available = screen->availableGeometry();
            // The window manager's frame is known once a window is on screen: the player
            // window's stands for this one's.
            const QMargins frame = overShown ? over->frameMargins() : QMargins();
            const QSize room = available.size().shrunkBy(frame);
            if (window->width() > room.width() || window->height() > room.height())
                window->resize(window->size().boundedTo(room));
            const QRect under = overShown ? over->frameGeometry() : available;
            window->setFramePosition(placeOver(window->size().grownBy(frame), under, available));
        }
    } else if (const QVariant kept = window->property(framePositionProperty);
               !window->isVisible() && kept.isValid()) {
        window->setFramePosition(kept.toPoint());
    }
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace brc
