#pragma once
// A small tmpfs mounted for one test, to act out a second file system (a disk or a share that
// is not the one the other files are on). Mounting needs root or CAP_SYS_ADMIN; without it
// mounted() is false and the test skips.

#include "TestSupport.h"

#include <QFile>
#include <sys/mount.h>

namespace brc::test {

class ScratchVolume {
public:
    explicit ScratchVolume(qint64 bytes = qint64(16) << 20)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs",
                            MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~ScratchVolume()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_folder.path(); }
    QString file(const QString& relative) const { return m_folder.file(relative); }

private:
    TempFolder m_folder;
    bool m_mounted = false;
};

#define BRC_NEED_SCRATCH_VOLUME(volume)                                                                      \
    if (!(volume).mounted())                                                                                 \
    GTEST_SKIP() << "mounting a tmpfs is not permitted here"

} // namespace brc::test
