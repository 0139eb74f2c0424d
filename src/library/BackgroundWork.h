#pragma once
// Work the library hands to worker threads, and the way results come back: a result is posted
// to the GUI thread and applied only while the library still exists.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

namespace brc {

// Runs `work(*target)` on the GUI thread later, unless the target is gone by then. Callable
// from any thread; the QPointer is only read on the GUI thread.
template <class T, class Work> void postToGui(QPointer<T> target, Work work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, work = std::move(work)]() mutable {
            if (target)
                work(*target);
        },
        Qt::QueuedConnection);
}

// Whether a file exists at the path (following symbolic links), as the file manager tells it.
bool fileExistsAt(const QString& path);

// Checks on worker threads, in parallel chunks, which of the paths exist, then calls `then` on a
// worker thread with one flag per path, in the order of `paths`. The paths of each network volume
// are checked on that volume's own workers (DiskWork.h). Returns at once.
void checkPathsExist(QStringList paths, std::function<void(std::vector<char> exists)> then);

} // namespace brc
