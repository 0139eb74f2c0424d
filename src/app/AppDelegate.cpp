#include "AppDelegate.h"

#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/VolumeMap.h"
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
    const quint64 request = ++m_requests;
    const auto onShare = std::find_if(paths.cbegin(), paths.cend(),
                                      [](const QString& path) { return networkVolumeOf(path).has_value(); });
    if (onShare != paths.cend()) {
        // A share that stopped answering would hold the window.
        runDiskWork(DiskWork::fileChecks, *onShare, [self = QPointer<AppDelegate>(this), paths, request] {
            QList<std::optional<QString>> why;
            for (const QString& path : paths)
                why.append(whyNotOpenable(path));
            postToGui(self, [paths, request, why](AppDelegate& delegate) {
                if (request == delegate.m_requests && delegate.m_app && delegate.m_app->player())
                    delegate.openChecked(paths, why);
            });
        });
        return;
    }
    QList<std::optional<QString>> why;
    for (const QString& path : paths)
        why.append(whyNotOpenable(path));
    openChecked(paths, why);
}

void AppDelegate::openChecked(const QStringList& paths, const QList<std::optional<QString>>& why)
{
    // A path that cannot be opened is named in a notice; the rest are opened. Nothing of it
    // reaches the player, so it never stands in the recent folders.
    QStringList sorted;
    QStringList refused;
    QString refusedPath;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (why[i]) {
            refused.append(*why[i]);
            refusedPath = paths[i];
        } else {
            sorted.append(paths[i]);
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
