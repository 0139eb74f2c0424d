#pragma once
// Only one Brindlecast writes to a support folder: the first launch holds a lock on the folder for
// its whole run and listens for later launches; a later launch hands its paths over and ends, and
// when the first does not answer it says so and ends too, rather than becoming a second writer
// whose saves would overwrite the first's.

#include <QString>
#include <QStringList>
#include <chrono>

namespace brc {

class InstanceChannel;

// An exclusive lock on the support folder, held until the object goes (or the process ends in
// any way: the system lets go of it then).
class SupportFolderLock {
public:
    explicit SupportFolderLock(QString supportFolder);
    ~SupportFolderLock();
    SupportFolderLock(const SupportFolderLock&) = delete;
    SupportFolderLock& operator=(const SupportFolderLock&) = delete;

    // Takes the lock; false while another process holds it. On a file system that cannot lock at
    // all the lock counts as taken: nothing better can be done there.
    bool acquire();
    bool held() const { return m_fd >= 0; }
    // Lets go of the lock now. A process whose threads still wait on a share that stopped
    // answering ends only once the share answers: the folder is given up before, for the next
    // launch.
    void release();

private:
    QString m_folder;
    int m_fd = -1;
};

enum class LaunchOutcome {
    handedOver,         // the running instance took the paths: this launch ends
    startHere,          // this launch holds the folder and becomes the running instance
    ownerDoesNotAnswer, // another process holds the folder but took nothing within `patience`
};

// How a launch goes on: hand the paths to the instance that holds the folder (retrying while it
// starts up or is busy, for up to `patience`), or take the folder. `channel` may be null when no
// private runtime folder was to be had.
LaunchOutcome claimSupportFolder(InstanceChannel* channel, SupportFolderLock& lock, const QStringList& paths,
                                 std::chrono::milliseconds patience);

// What a launch says when the instance holding its folder does not answer.
QString ownerDoesNotAnswerMessage(const QString& supportFolder);

} // namespace brc
