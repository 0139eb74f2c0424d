#include "FilePlacement.h"

#include "FileNameBytes.h"
#include "TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brc {

namespace detail {
extern int (*syncCall)(int fd); // JsonFile.cpp
} // namespace detail

namespace {

// Flushes a folder's entries, so that a file put into it or taken out of it stays so.
bool syncFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = detail::syncCall(fd) == 0;
    ::close(fd);
    return ok;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether anything is at the path, a dangling symbolic link included: a name it holds is taken.
bool somethingAt(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies what is left of `in` to `out`; errno tells why it failed.
bool copyContents(int in, int out)
{
    // The kernel copies without a trip through this process, and on some network file systems
    // without a trip through this computer; file systems that cannot do it get plain reads.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, buffer.data(), size_t(n)))
            return false;
    }
}

// The move across file systems: the original is removed only once the copy is whole and on the
// disk, and a failed step removes the copy, so the file is always in exactly one place.
std::optional<QString> copyThenRemove(const QByteArray& source, const QByteArray& target)
{
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errorText(errno);
    struct stat info;
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        return errorText(error);
    }
    if (!S_ISREG(info.st_mode)) {
        // Only video files are carried across: a folder or a device is not copied over.
        ::close(in);
        return errorText(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // O_EXCL: a file that appeared at the target meanwhile is not overwritten.
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return errorText(error);
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    bool ok = copyContents(in, out) && ::fchmod(out, info.st_mode & 07777) == 0 &&
              ::futimens(out, times) == 0 && detail::syncCall(out) == 0;
    int error = errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ::close(in);
    // The copy's name must be on the disk too before the original goes.
    if (ok && !syncFolder(target)) {
        ok = false;
        error = errno;
    }
    if (ok && ::unlink(source.constData()) == 0) {
        syncFolder(source);
        return std::nullopt;
    }
    if (ok)
        error = errno;
    ::unlink(target.constData());
    return errorText(error);
}

} // namespace

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString fileNameOf(const QString& path)
{
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.sliced(dot + 1);
}

std::optional<QString> uniqueDestinationPath(const QString& folder, const QString& name)
{
    if (holdsControlCharacter(folder) || holdsControlCharacter(name))
        return std::nullopt;
    const QString ext = extensionOf(name);
    const QString base = ext.isEmpty() ? name : name.left(name.size() - ext.size() - 1);
    QString candidate = joinPath(folder, name);
    for (int n = 2; somethingAt(encodeFileName(candidate)); ++n) {
        if (n > maxNumberedNames)
            return std::nullopt;
        const QString numbered = base + QStringLiteral(" (") + QString::number(n) + u')';
        candidate = joinPath(folder, ext.isEmpty() ? numbered : numbered + u'.' + ext);
    }
    return candidate;
}

QString noFreeNameReason()
{
    return QStringLiteral("no free name is left for it in that folder");
}

QString canonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

std::optional<QString> gatherParentFolder(const QStringList& videos, const std::optional<QString>& root)
{
    QSet<QString> folders;
    for (const QString& video : videos)
        folders.insert(folderOf(video));
    if (folders.size() == 1 && !folders.cbegin()->isEmpty())
        return *folders.cbegin();
    if (root && !root->isEmpty())
        return *root;
    if (videos.isEmpty())
        return std::nullopt;
    return folderOf(videos.first());
}

QString gatherFolderName(const QString& tag)
{
    QString name = tag;
    name.replace(u'/', u'-').replace(u':', u'-');
    // ". .." trimmed once is "..": take dots and blanks off until the name stops changing.
    for (QString before; before != name;) {
        before = name;
        name = name.trimmed();
        qsizetype dots = 0;
        while (dots < name.size() && name[dots] == u'.')
            ++dots;
        name = name.sliced(dots);
    }
    return name.isEmpty() ? QStringLiteral("Tag") : name;
}

std::optional<QString> moveFile(const QString& from, const QString& to)
{
    // The system would take a path only up to a NUL: another file than the one meant.
    if (from.contains(QChar(0)) || to.contains(QChar(0)))
        return errorText(EINVAL);
    // The names' own bytes: Qt's conversion would change a name that is not UTF-8.
    const QByteArray source = encodeFileName(from);
    const QByteArray target = encodeFileName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system that cannot refuse to replace in one step (some network mounts).
        if (somethingAt(target))
            return errorText(EEXIST);
        if (::rename(source.constData(), target.constData()) == 0)
            return std::nullopt;
        error = errno;
    }
    if (error != EXDEV)
        return errorText(error);
    return copyThenRemove(source, target);
}

} // namespace brc
