#include "library/VolumeMap.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>

namespace brc {

namespace {

// What a Mac puts before every volume's name; its keys drop it.
const QString macVolumes = QStringLiteral("/Volumes/");

// mountinfo writes a space, tab, newline and backslash in a path as "\ooo" (three octal digits).
QByteArray decodeOctalEscapes(const QByteArray& field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray decoded;
    decoded.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            decoded.append(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                             (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        decoded.append(field[i]);
    }
    return decoded;
}

QString decodePath(const QByteArray& field)
{
    return QFile::decodeName(decodeOctalEscapes(field));
}

// The share a network mount serves: the last component of "//host/Share" or
// "host:/export/Share". An export of a server's root ("host:/") is named by the host.
QString shareName(const QString& source)
{
    const QStringList pieces = source.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString name = pieces.last();
    if (pieces.size() == 1 && name.endsWith(u':'))
        name.chop(1);
    return name;
}

// The name of a volume mounted in one of the volume folders, or nothing for any other place.
QString volumeFolderName(const QString& mountPoint)
{
    const QStringList parts = mountPoint.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() == 2 && (parts[0] == u"mnt" || parts[0] == u"Volumes"))
        return parts[1];
    if (parts.size() == 3 && parts[0] == u"media")
        return parts[2];
    if (parts.size() == 4 && parts[0] == u"run" && parts[1] == u"media")
        return parts[3];
    return {};
}

struct ParsedMount {
    QString mountPoint;
    QString fsType;
    QString source;
};

std::optional<ParsedMount> parseMountLine(const QByteArray& line)
{
    const QList<QByteArray> fields = line.split(' ');
    // id, parent, major:minor, root, mount point, options, optional fields, "-", type, source.
    constexpr qsizetype firstOptional = 6;
    if (fields.size() < firstOptional + 3)
        return std::nullopt;
    qsizetype separator = -1;
    for (qsizetype i = firstOptional; i < fields.size(); ++i) {
        if (fields[i] == "-") {
            separator = i;
            break;
        }
    }
    if (separator < 0 || separator + 2 >= fields.size())
        return std::nullopt;
    return ParsedMount{decodePath(fields[4]), decodePath(fields[separator + 1]),
                       decodePath(fields[separator + 2])};
}

QString cleanMountPoint(QString mountPoint)
{
    while (mountPoint.size() > 1 && mountPoint.endsWith(u'/'))
        mountPoint.chop(1);
    return mountPoint;
}

bool holds(const QString& mountPoint, const QString& path)
{
    return path.startsWith(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == u'/');
}

// The volume whose mount point holds the path; the deepest one when volumes are nested.
std::optional<MountedVolume> volumeHolding(const QList<MountedVolume>& volumes, const QString& path)
{
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : volumes) {
        if (holds(volume.mountPoint, path) && (!best || volume.mountPoint.size() > best->mountPoint.size()))
            best = &volume;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<MountedVolume> volumeNamed(const QList<MountedVolume>& volumes, const QString& name)
{
    for (const MountedVolume& volume : volumes) {
        if (volume.name == name)
            return volume;
    }
    return std::nullopt;
}

// The volumes that are really there, first of each name, sorted by name.
QList<MountedVolume> presentVolumes()
{
    QList<MountedVolume> present;
    QSet<QString> seen;
    for (const MountedVolume& volume : mountTable()->volumes()) {
        if (seen.contains(volume.name))
            continue;
        seen.insert(volume.name);
        if (QFileInfo(volume.mountPoint).isDir())
            present.append(volume);
    }
    std::sort(present.begin(), present.end(),
              [](const MountedVolume& a, const MountedVolume& b) { return a.name < b.name; });
    return present;
}

struct TableHolder {
    QMutex mutex;
    std::shared_ptr<MountTable> table = std::make_shared<ProcMountTable>();
};

TableHolder& tableHolder()
{
    static TableHolder holder;
    return holder;
}

} // namespace

QList<MountedVolume> parseMountInfo(const QByteArray& mountinfo)
{
    QList<MountedVolume> volumes;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const std::optional<ParsedMount> mount = parseMountLine(line);
        if (!mount)
            continue;
        const QString mountPoint = cleanMountPoint(mount->mountPoint);
        // A later mount on the same folder hides the earlier one, as when an automount
        // placeholder is replaced by the real file system.
        volumes.removeIf([&](const MountedVolume& volume) { return volume.mountPoint == mountPoint; });
        // A volume on "/" would turn every path into a volume key.
        if (mountPoint == u"/")
            continue;

        MountedVolume volume;
        volume.mountPoint = mountPoint;
        volume.network = isNetworkFileSystem(mount->fsType);
        volume.name = volume.network ? shareName(mount->source) : volumeFolderName(mountPoint);
        if (volume.name.isEmpty())
            continue;
        const bool taken = std::any_of(volumes.cbegin(), volumes.cend(),
                                       [&](const MountedVolume& other) { return other.name == volume.name; });
        if (!taken)
            volumes.append(volume);
    }
    return volumes;
}

bool isNetworkFileSystem(const QString& fsType)
{
    static const QSet<QString> network{
        QStringLiteral("nfs"),   QStringLiteral("nfs4"),       QStringLiteral("cifs"),
        QStringLiteral("smb3"),  QStringLiteral("smbfs"),      QStringLiteral("afpfs"),
        QStringLiteral("9p"),    QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("davfs"),
    };
    return network.contains(fsType);
}

QList<MountedVolume> ProcMountTable::volumes() const
{
    // Shared by every instance: there is one mount table per process.
    static QMutex mutex;
    static QElapsedTimer age;
    static QList<MountedVolume> cached;

    QMutexLocker lock(&mutex);
    if (!age.isValid() || age.elapsed() >= 1000) {
        QFile file(QStringLiteral("/proc/self/mountinfo"));
        cached = file.open(QIODevice::ReadOnly) ? parseMountInfo(file.readAll()) : QList<MountedVolume>{};
        age.start();
    }
    return cached;
}

std::shared_ptr<MountTable> mountTable()
{
    TableHolder& holder = tableHolder();
    QMutexLocker lock(&holder.mutex);
    return holder.table;
}

void setMountTable(std::shared_ptr<MountTable> table)
{
    TableHolder& holder = tableHolder();
    QMutexLocker lock(&holder.mutex);
    // No table means the system's again.
    holder.table = table ? std::move(table) : std::make_shared<ProcMountTable>();
}

namespace {

QString videoKeyAmong(const QList<MountedVolume>& volumes, const QString& path)
{
    if (path.startsWith(macVolumes))
        return path.sliced(macVolumes.size());
    const std::optional<MountedVolume> volume = volumeHolding(volumes, path);
    if (!volume)
        return path;
    // The rest keeps its leading "/", so a trailing or doubled "/" survives as written.
    return volume->name + path.sliced(volume->mountPoint.size());
}

} // namespace

QString videoKey(const QString& path)
{
    if (path.startsWith(macVolumes))
        return path.sliced(macVolumes.size());
    return videoKeyAmong(mountTable()->volumes(), path);
}

VideoKeys::VideoKeys() : m_volumes(mountTable()->volumes()) {}

QString VideoKeys::operator()(const QString& path) const
{
    return videoKeyAmong(m_volumes, path);
}

QString pathFromVideoKey(const QString& key)
{
    if (key.startsWith(u'/'))
        return key;
    const qsizetype slash = key.indexOf(u'/');
    const QString name = slash < 0 ? key : key.first(slash);
    const std::optional<MountedVolume> volume = volumeNamed(mountTable()->volumes(), name);
    if (!volume)
        return macVolumes + key;
    return volume->mountPoint + (slash < 0 ? QString() : key.sliced(slash));
}

QString volumeRoot(const QString& path)
{
    if (path.startsWith(macVolumes)) {
        const QStringList pieces = path.sliced(macVolumes.size()).split(u'/', Qt::SkipEmptyParts);
        return pieces.isEmpty() ? macVolumes : macVolumes + pieces.first();
    }
    if (const std::optional<MountedVolume> volume = volumeHolding(mountTable()->volumes(), path))
        return volume->mountPoint;
    return QStringLiteral("/");
}

QStringList mountedVolumes()
{
    QStringList names;
    for (const MountedVolume& volume : presentVolumes())
        names.append(volume.name);
    return names;
}

std::optional<MountedVolume> networkVolumeOf(const QString& path)
{
    std::optional<MountedVolume> volume = volumeHolding(mountTable()->volumes(), path);
    if (!volume || !volume->network)
        return std::nullopt;
    return volume;
}

bool isNetworkVolume(const QString& name)
{
    const std::optional<MountedVolume> volume = volumeNamed(mountTable()->volumes(), name);
    return volume && volume->network;
}

QStringList networkShares()
{
    QStringList names;
    for (const MountedVolume& volume : presentVolumes()) {
        if (volume.network)
            names.append(volume.name);
    }
    return names;
}

} // namespace brc
