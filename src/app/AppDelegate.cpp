#include "AppDelegate.h"

#include "playback/PlaybackController.h"
#include "ui/shared/AppModel.h"

#include <algorithm>

namespace brc {

void AppDelegate::setApp(AppModel* app)
{
    m_app = app;
    if (!m_pending.isEmpty()) {
        const QStringList waiting = std::exchange(m_pending, {});
        openPaths(waiting);
    }
}

void AppDelegate::openPaths(const QStringList& paths)
{
    if (!m_app || !m_app->ready() || !m_app->player()) {
        m_pending += paths;
        return;
    }
    QStringList sorted = paths;
    // Plain text order, not the playlist's natural order: "B" before "a", "10" before "2".
    std::sort(sorted.begin(), sorted.end());
    m_app->player()->openPaths(sorted);
}

} // namespace brc

#include "moc_AppDelegate.cpp"
