#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>

namespace brc {

namespace {

const char* placedProperty = "brcPlaced";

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
    }
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace brc
