#include "AppDelegate.h"

#include "playback/PlaybackController.h"
#include "playback/PlaylistPaths.h"
#include "playback/VideoFolderListing.h"
#include "ui/shared/AppModel.h"

#include <QDir>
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
    // A path that cannot be opened is named in a notice; the rest are opened. Nothing of it
    // reaches the player, so it never stands in the recent folders.
    QStringList sorted;
    QStringList refused;
    QString refusedPath;
    for (const QString& path : paths) {
        if (const std::optional<QString> why = whyNotOpenable(path)) {
            refused.append(*why);
            refusedPath = path;
        } else {
            sorted.append(path);
        }
    }
    if (!refused.isEmpty())
        m_app->showNotice(refused.size() == 1
                              ? QStringLiteral("Could not open “") + fileName(QDir::cleanPath(refusedPath)) +
                                    QStringLiteral("”")
                              : QStringLiteral("Could not open %1 of the items").arg(refused.size()),
                          refused.join(QLatin1Char('\n')));
    if (sorted.isEmpty())
        return;
    // Plain text order, not the playlist's natural order: "B" before "a", "10" before "2".
    std::sort(sorted.begin(), sorted.end());
    m_app->player()->openPaths(sorted);
}

} // namespace brc

#include "moc_AppDelegate.cpp"
