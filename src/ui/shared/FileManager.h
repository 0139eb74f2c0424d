#pragma once
// Showing files in the desktop's file manager.

#include <QDBusConnection>
#include <QStringList>

namespace brc {

// Opens the file manager with the files selected, through the freedesktop FileManager1 service
// when `bus` offers it; otherwise, or when that call fails, opens the folder of each file (each
// folder once).
void revealInFileManager(const QStringList& paths, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace brc
