#include "TrashCan.h"

#include "FileNameBytes.h"
#include "FilePlacement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brc {

namespace {

constexpr char infoSuffix[] = ".trashinfo";
constexpr qsizetype infoSuffixSize = sizeof infoSuffix - 1;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray joined(const QByteArray& folder, QByteArrayView name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    return path.append(name);
}

// The folder part of a path as bytes: "/a/b" → "/a", "/b" → "/".
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

std::optional<struct stat> statOf(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Makes a folder for this user alone unless it is there; 0 when it is a folder (or a link to one)
// afterwards.
int makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0)
        return 0;
    const int error = errno;
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return error;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Makes the folder and every missing folder above it; 0 when it is a folder afterwards.
int makeFolders(const QByteArray& path)
{
    for (qsizetype at = path.indexOf('/', 1); at > 0; at = path.indexOf('/', at + 1))
        if (const int error = makeFolder(path.left(at)); error != 0)
            return error;
    return makeFolder(path);
}

QByteArray homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return home;
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_dir ? QByteArray(user->pw_dir) : QByteArray("/");
}

// The home Trash: $XDG_DATA_HOME/Trash, where a relative XDG_DATA_HOME counts as unset.
QByteArray homeTrash()
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    return joined(data.startsWith('/') ? data : joined(homeFolder(), ".local/share"), "Trash");
}

// The device of the nearest folder at or above the path that exists.
std::optional<dev_t> deviceAtOrAbove(QByteArray path)
{
    for (;;) {
        if (const std::optional<struct stat> info = statOf(path))
            return info->st_dev;
        if (path == "/")
            return std::nullopt;
        path = parentOf(path);
    }
}

// The top folder of the volume that holds the (real, absolute) folder: the last folder going up
// that is still on its device.
QByteArray volumeTopOf(QByteArray folder, dev_t device)
{
    while (folder != "/") {
        const QByteArray parent = parentOf(folder);
        const std::optional<struct stat> info = statOf(parent);
        if (!info || info->st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

struct TrashFolder {
    QByteArray path;      // holds "files" and "info"
    QByteArray volumeTop; // empty for the home Trash
};

// Whether the folder is a real folder (not a link) of this user on the device, with its "files"
// and "info" made; 0 when it is, else why not.
int readyTrashFolder(const QByteArray& path, dev_t device)
{
    if (const int error = makeFolder(path); error != 0)
        return error;
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return errno;
    // Someone else's folder, or one that leads to another device, must not receive the file.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || info.st_dev != device)
        return EACCES;
    if (const int error = makeFolder(joined(path, "files")); error != 0)
        return error;
    return makeFolder(joined(path, "info"));
}

// A volume's own Trash: ".Trash/<uid>" when the volume's ".Trash" is a sticky folder shared by
// its users, else ".Trash-<uid>"; why neither can be used when none is found.
std::expected<TrashFolder, QString> volumeTrash(const QByteArray& top, dev_t device)
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray shared = joined(top, ".Trash");
    struct stat info;
    if (::lstat(shared.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) &&
        readyTrashFolder(joined(shared, uid), device) == 0)
        return TrashFolder{joined(shared, uid), top};
    const QByteArray own = joined(top, ".Trash-" + uid);
    if (const int error = readyTrashFolder(own, device); error != 0)
        return std::unexpected(QStringLiteral("no Trash folder can be made on this volume — ") +
                               errorText(error));
    return TrashFolder{own, top};
}

// The name the file takes in the Trash at the given try: its own name, then "a (2).mov",
// "a (3).mov" … Shortened to leave room for ".trashinfo" within the longest name a folder takes.
QByteArray trashName(const QByteArray& name, int attempt)
{
    const QString text = decodeFileName(name);
    const QString ext = extensionOf(text);
    QString base = ext.isEmpty() ? text : text.left(text.size() - ext.size() - 1);
    const QString tail = (attempt > 1 ? QStringLiteral(" (") + QString::number(attempt) + u')' : QString()) +
                         (ext.isEmpty() ? QString() : u'.' + ext);
    const qsizetype room = NAME_MAX - infoSuffixSize;
    QByteArray candidate = encodeFileName(base + tail);
    while (candidate.size() > room && !base.isEmpty()) {
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() && base[base.size() - 2].isHighSurrogate()
                      ? 2
                      : 1);
        candidate = encodeFileName(base + tail);
    }
    return candidate.size() > room ? candidate.left(room) : candidate;
}

bool writeAll(int fd, QByteArrayView data)
{
    while (!data.isEmpty()) {
        const ssize_t n = ::write(fd, data.data(), size_t(data.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data = data.sliced(n);
    }
    return true;
}

// Moves the file into the Trash folder. The entry is made first, with a name no other entry has
// (so two programs trashing at once never share one), and the file follows under the same name.
TrashOutcome moveInto(const TrashFolder& trash, const QByteArray& file, const QByteArray& recorded)
{
    const QByteArray name = file.mid(file.lastIndexOf('/') + 1);
    const QByteArray text =
        trashInfoText(trashEntryPath(recorded, trash.volumeTop), QDateTime::currentDateTime());
    for (int attempt = 1; attempt <= maxNumberedNames; ++attempt) {
        const QByteArray entryName = trashName(name, attempt);
        const QByteArray info = joined(joined(trash.path, "info"), entryName + infoSuffix);
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {TrashOutcome::Kind::failed, errorText(errno)};
        }
        const bool written = writeAll(fd, text);
        const int writeError = errno;
        if (::close(fd) != 0 || !written) {
            const int error = written ? errno : writeError;
            ::unlink(info.constData());
            return {TrashOutcome::Kind::failed, errorText(error)};
        }

        const QByteArray target = joined(joined(trash.path, "files"), entryName);
        int result = ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse to replace in one step.
            struct stat there;
            if (::lstat(target.constData(), &there) == 0)
                errno = EEXIST;
            else
                result = ::rename(file.constData(), target.constData());
        }
        if (result == 0)
            return {TrashOutcome::Kind::moved, {}};
        const int error = errno;
        ::unlink(info.constData());
        if (error != EEXIST) // a file left in "files" without its entry holds that name
            return {TrashOutcome::Kind::failed, errorText(error)};
    }
    return {TrashOutcome::Kind::failed, noFreeNameReason()};
}

} // namespace

QByteArray trashEntryPath(QByteArrayView file, QByteArrayView volumeTop)
{
    if (volumeTop == "/" && file.startsWith('/'))
        return file.sliced(1).toByteArray();
    if (volumeTop.isEmpty() || !file.startsWith(volumeTop) || file.size() <= volumeTop.size() + 1 ||
        file[volumeTop.size()] != '/')
        return file.toByteArray();
    return file.sliced(volumeTop.size() + 1).toByteArray();
}

QByteArray trashInfoText(QByteArrayView path, const QDateTime& deleted)
{
    // Everything but the letters, digits and marks that URLs leave as they are, and the "/"
    // between folders, is written as %XX of its byte.
    return "[Trash Info]\nPath=" + path.toByteArray().toPercentEncoding("/!*'()") +
           "\nDeletionDate=" + deleted.toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss")).toLatin1() + '\n';
}

TrashOutcome moveToTrash(const QString& path)
{
    // The very bytes the listing found: Qt's own conversion would name another file, or none.
    QByteArray file = encodeFileName(path);
    if (file.isEmpty() || file.contains('\0'))
        return {TrashOutcome::Kind::failed, errorText(EINVAL)};
    struct stat info;
    if (::lstat(file.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {TrashOutcome::Kind::failed, QStringLiteral("the file is not there any more")};
        return {TrashOutcome::Kind::failed, errorText(errno)};
    }
    while (file.size() > 1 && file.endsWith('/'))
        file.chop(1);
    if (!file.startsWith('/')) {
        char working[PATH_MAX];
        if (!::getcwd(working, sizeof working))
            return {TrashOutcome::Kind::failed, errorText(errno)};
        file = joined(QByteArray(working), file);
    }

    // The entry records the file in its real folder, links and ".." resolved, so that it comes back
    // to the same place whatever way it was reached.
    char resolved[PATH_MAX];
    if (!::realpath(parentOf(file).constData(), resolved))
        return {TrashOutcome::Kind::failed, errorText(errno)};
    const QByteArray recorded = joined(QByteArray(resolved), file.mid(file.lastIndexOf('/') + 1));

    const QByteArray home = homeTrash();
    int homeError = makeFolders(joined(home, "files"));
    if (homeError == 0)
        homeError = makeFolders(joined(home, "info"));
    if (deviceAtOrAbove(home) == info.st_dev) {
        if (homeError != 0)
            return {TrashOutcome::Kind::failed,
                    QStringLiteral("the Trash could not be made — ") + errorText(homeError)};
        return moveInto({home, {}}, file, recorded);
    }
    const std::expected<TrashFolder, QString> trash =
        volumeTrash(volumeTopOf(QByteArray(resolved), info.st_dev), info.st_dev);
    if (!trash)
        return {TrashOutcome::Kind::noTrash, trash.error()};
    return moveInto(*trash, file, recorded);
}

} // namespace brc
