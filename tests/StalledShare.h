#pragma once
// A network share that stops answering, as a NAS whose server hangs or an sshfs share whose
// network went away: a folder exported through a real sshfs mount (FUSE, file system
// "fuse.sshfs"), which speaks SFTP to a local sftp-server (no daemon, no port, no keys). pause()
// stops the server with SIGSTOP: from then on every open, stat and read on the mount waits until
// resume() sends SIGCONT. The fixture resumes the server and takes the mount down when it goes.
//
// Mind the test's own thread: anything it touches on the mount while paused waits too. Put files
// in through exported() (the server's own folder), never through the mount, while it is paused.

#include "TestSupport.h"
#include "library/VolumeMap.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace brc::test {

class StalledShare {
public:
    // Exports a folder named after `name` (made unique to this process, so that test programs
    // running side by side never mount two volumes of one name) and mounts it.
    explicit StalledShare(const QString& name = QStringLiteral("NAS"))
    {
        static std::atomic<int> made{0};
        m_name = QStringLiteral("%1-%2-%3").arg(name).arg(::getpid()).arg(made++);
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            m_skip = QStringLiteral("/dev/fuse cannot be opened here (%1): no FUSE mount possible")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        ::close(fuse);
        if (QStandardPaths::findExecutable("sshfs").isEmpty() ||
            QStandardPaths::findExecutable("fusermount3").isEmpty()) {
            m_skip = QStringLiteral("sshfs is not installed (package sshfs)");
            return;
        }
        const QString sftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");
        if (!QFileInfo(sftpServer).isExecutable()) {
            m_skip = QStringLiteral("no %1 (package openssh-sftp-server)").arg(sftpServer);
            return;
        }
        QDir().mkpath(exported());
        QDir().mkpath(mountPoint());
        // The wrapper leaves the server's process id behind: the server is what gets paused. It
        // also leaves a watcher behind that, should this test program end without taking the
        // share down (killed by a time limit while the server was paused), lets the server go
        // on and unmounts it, so that no stopped share outlives the program.
        const QString wrapper = m_server.file("sftp-server.sh");
        writeAll(wrapper, "#!/bin/sh\necho $$ > '" + QFile::encodeName(m_server.file("server.pid")) +
                              "'\n(while kill -0 " + QByteArray::number(qint64(::getpid())) +
                              " 2>/dev/null; do sleep 1; done; kill -CONT $$; fusermount3 -u -z '" +
                              QFile::encodeName(mountPoint()) +
                              "') </dev/null >/dev/null 2>&1 &\nexec " + sftpServer.toUtf8() + "\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess sshfs;
        // No cache of names or attributes: every stat reaches the server, as on a share another
        // device changes.
        sshfs.start("sshfs",
                    {"-o", "ssh_command=" + wrapper, "-o", "dir_cache=no,attr_timeout=0,entry_timeout=0",
                     "localhost:" + exported(), mountPoint()});
        if (!sshfs.waitForFinished(20000) || sshfs.exitCode() != 0) {
            m_skip =
                "sshfs could not mount: " + QString::fromLocal8Bit(sshfs.readAllStandardError()).trimmed();
            return;
        }
        m_mounted = true;
        m_serverPid = readAll(m_server.file("server.pid")).trimmed().toInt();
        // The program reads the mount table at most once a second.
        QDeadlineTimer seen(3000);
        while (m_volume.mountPoint.isEmpty() && !seen.hasExpired()) {
            for (const MountedVolume& volume : mountTable()->volumes())
                if (volume.mountPoint == mountPoint())
                    m_volume = volume;
            if (m_volume.mountPoint.isEmpty())
                QThread::msleep(100);
        }
        if (m_serverPid <= 0)
            m_skip = QStringLiteral("the sftp-server's process id was not written");
        else if (m_volume.name != m_name || !m_volume.network)
            m_skip = QStringLiteral("the mount is not seen as the network volume %1").arg(m_name);
    }

    ~StalledShare()
    {
        resume();
        if (m_mounted)
            QProcess::execute("fusermount3", {"-u", "-z", mountPoint()});
    }

    StalledShare(const StalledShare&) = delete;
    StalledShare& operator=(const StalledShare&) = delete;

    // Why the share could not be made (sshfs or FUSE missing); empty when it stands.
    const QString& skipReason() const { return m_skip; }
    // The share's name, as its video keys begin.
    const QString& name() const { return m_name; }
    const MountedVolume& volume() const { return m_volume; }
    // A path in the server's own folder: what is put there shows on the share.
    QString exported(const QString& relative = {}) const
    {
        return m_server.file(m_name) + (relative.isEmpty() ? QString() : "/" + relative);
    }
    // The same path through the mount.
    QString mounted(const QString& relative = {}) const
    {
        return mountPoint() + (relative.isEmpty() ? QString() : "/" + relative);
    }

    // The server stops answering; whatever touches the share waits from now on. Should the test
    // itself wait on the share by mistake, the server answers again by itself after
    // `guardMs`, so that the test fails rather than hangs (paused() is false then).
    void pause(int guardMs = 60000)
    {
        if (m_serverPid <= 0 || m_paused)
            return;
        m_paused = ::kill(pid_t(m_serverPid), SIGSTOP) == 0;
        if (!m_paused)
            return;
        stopGuard();
        m_guarding = true;
        m_guard = std::thread([this, guardMs] {
            std::unique_lock lock(m_guardMutex);
            if (!m_guardWake.wait_for(lock, std::chrono::milliseconds(guardMs),
                                      [&] { return !m_guarding; })) {
                ::kill(pid_t(m_serverPid), SIGCONT);
                m_paused = false;
            }
        });
    }
    // The server answers again, and what waited goes on.
    void resume()
    {
        stopGuard();
        if (m_serverPid > 0 && m_paused && ::kill(pid_t(m_serverPid), SIGCONT) == 0)
            m_paused = false;
    }
    bool paused() const { return m_paused; }

    // Runs `call` on this thread while the server is paused. Should the call wait on the share,
    // the server answers again after `patienceMs`, so that the test goes on (and can fail) rather
    // than hang. Returns whether the call came back by itself.
    bool returnsWhilePaused(const std::function<void()>& call, int patienceMs = 5000)
    {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!returned.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return done; })) {
                rescued = true;
                if (m_serverPid > 0)
                    ::kill(pid_t(m_serverPid), SIGCONT);
            }
        });
        call();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        returned.notify_all();
        watchdog.join();
        if (rescued)
            m_paused = false;
        return !rescued;
    }

private:
    void stopGuard()
    {
        {
            std::lock_guard lock(m_guardMutex);
            m_guarding = false;
        }
        m_guardWake.notify_all();
        if (m_guard.joinable())
            m_guard.join();
    }

    QString mountPoint() const { return m_point.file(m_name); }

    TempFolder m_server;
    TempFolder m_point;
    QString m_name;
    QString m_skip;
    MountedVolume m_volume;
    bool m_mounted = false;
    std::atomic<bool> m_paused = false;
    int m_serverPid = 0;
    std::thread m_guard;
    std::mutex m_guardMutex;
    std::condition_variable m_guardWake;
    bool m_guarding = false;
};

} // namespace brc::test
