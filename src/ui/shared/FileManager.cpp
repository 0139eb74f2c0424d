/*
 * Asks the desktop's file manager over D-Bus to show files, and falls back to opening their
 * folders through the desktop's default handler. The fallback can happen at once, when the bus
 * does not offer the service, or later from the event loop, when the asynchronous call ends in an
 * error. The caller is not told which way was taken.
 */
#include "FileManager.h"

#include "library/FilePlacement.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace brc {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

void openFolders(const QStringList& paths)
{
    QStringList folders;
    for (const QString& path : paths)
        if (const QString folder = folderOf(path); !folders.contains(folder))
            folders.append(folder);
    for (const QString& folder : folders)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool offersFileManager(const QDBusConnection& bus)
{
    const QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return false;
    // A service that is not running still counts if the bus can start it on demand. A failed query
    // yields false or an empty list, so it reads as "not offered".
    return daemon->isServiceRegistered(fileManagerService).value() ||
           daemon->activatableServiceNames().value().contains(fileManagerService);
}

} // namespace

void revealInFileManager(const QStringList& paths, QDBusConnection bus)
{
    if (paths.isEmpty())
        return;
    if (!offersFileManager(bus)) {
        openFolders(paths);
        return;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
    QDBusMessage call =
        QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                       fileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes two arguments, the URIs and a startup id, so the second is passed even
    // though it is empty.
    call << uris << QString();
    // Starting the file manager may take a while; the window must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The lambda keeps its own copy of the paths, because this function has returned by the time
    // the reply arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [paths](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             openFolders(paths);
                         // The watcher has no parent and must delete itself, but not directly
                         // while it is still emitting the signal.
                         done->deleteLater();
                     });
}

} // namespace brc
