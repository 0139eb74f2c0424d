#include "WindowSize.h"

#include <QScreen>
#include <QSettings>
#include <QWindow>
#include <algorithm>

namespace brc {

namespace {
constexpr auto widthKey = "playerWindowWidth";
constexpr auto heightKey = "playerWindowHeight";
constexpr auto maximizedKey = "playerWindowMaximized";
} // namespace

void restoreWindowSize(QWindow& window, const QSettings& settings)
{
    bool wide = false;
    bool high = false;
    const int width = settings.value(QLatin1String(widthKey)).toInt(&wide);
    const int height = settings.value(QLatin1String(heightKey)).toInt(&high);
    if (wide && high && width > 0 && height > 0) {
        // A size kept on a larger screen (or a hand-edited one) still fits the screen of this run.
        QSize room(width, height);
        if (const QScreen* screen = window.screen())
            room = room.boundedTo(screen->availableSize());
        window.resize(room.expandedTo(window.minimumSize()));
    }
    if (settings.value(QLatin1String(maximizedKey), false).toBool())
        window.setWindowStates(window.windowStates() | Qt::WindowMaximized);
}

void keepWindowSize(const QWindow& window, QSettings& settings)
{
    const Qt::WindowStates states = window.windowStates();
    if (states & Qt::WindowFullScreen)
        return;
    settings.setValue(QLatin1String(maximizedKey), bool(states & Qt::WindowMaximized));
    // A maximized window's size is the screen's: the size in a window is the one it had before.
    if (states & Qt::WindowMaximized)
        return;
    settings.setValue(QLatin1String(widthKey), window.width());
    settings.setValue(QLatin1String(heightKey), window.height());
}

} // namespace brc
