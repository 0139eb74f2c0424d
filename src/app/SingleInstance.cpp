#include "SingleInstance.h"

#include "InstanceChannel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace brc {

SupportFolderLock::SupportFolderLock(QString supportFolder) : m_folder(std::move(supportFolder)) {}

SupportFolderLock::~SupportFolderLock()
{
    release();
}

void SupportFolderLock::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1)); // lets go of the lock
}

bool SupportFolderLock::acquire()
{
    if (m_fd >= 0)
        return true;
    // The folder itself is locked: there is no lock file to delete or leave behind.
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // the folder cannot be opened: the library will say what it cannot save
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    return error != EWOULDBLOCK;
}

LaunchOutcome claimSupportFolder(InstanceChannel* channel, SupportFolderLock& lock, const QStringList& paths,
                                 std::chrono::milliseconds patience)
{
    if (channel && channel->handOver(paths))
        return LaunchOutcome::handedOver;
    // Launched at the same moment as another, or the other is busy: it holds the folder, and
    // takes the paths once it listens or has time again.
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (lock.acquire())
            return LaunchOutcome::startHere;
        if (channel && channel->handOver(paths, 500))
            return LaunchOutcome::handedOver;
        if (deadline.hasExpired())
            return LaunchOutcome::ownerDoesNotAnswer;
        QThread::msleep(100);
    }
}

QString ownerDoesNotAnswerMessage(const QString& supportFolder)
{
    return QStringLiteral("Brindlecast is already running with the library in %1, but it did not answer. "
                          "Nothing was opened; try again when it responds.")
        .arg(supportFolder);
}

} // namespace brc
