#pragma once
// The one place where file paths become video keys and back.
//
// A Mac mounts every volume under "/Volumes/<name>" and stores a video that lies on a volume
// under the key "<name>/<rest>". Here volumes are read from the mount table: a network mount is
// named by its share, a removable or extra disk under /media/<user>/, /run/media/<user>/, /mnt/
// or /Volumes/ by its folder name. A Mac and a Linux machine that mount the same share thus agree
// on keys.

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace brc {

struct MountedVolume {
    QString name;       // the volume's name, the first component of its video keys
    QString mountPoint; // where it is mounted, without a trailing "/"
    bool network = false;
};

// Where the volumes come from; tests hand in their own table.
class MountTable {
public:
    virtual ~MountTable() = default;
    // The mounted volumes, in mount order.
    virtual QList<MountedVolume> volumes() const = 0;
};

// Reads /proc/self/mountinfo (at most once a second; mounts change rarely).
class ProcMountTable final : public MountTable {
public:
    QList<MountedVolume> volumes() const override;
};

// A fixed table, for tests and tools.
class FixedMountTable final : public MountTable {
public:
    explicit FixedMountTable(QList<MountedVolume> volumes) : m_volumes(std::move(volumes)) {}
    QList<MountedVolume> volumes() const override { return m_volumes; }

private:
    QList<MountedVolume> m_volumes;
};

// The volumes named by the text of a mountinfo file: network mounts anywhere, other mounts
// only under the volume folders. A name met twice keeps its first mount.
QList<MountedVolume> parseMountInfo(const QByteArray& mountinfo);

// Whether a file system type is one of a network volume.
bool isNetworkFileSystem(const QString& fsType);

// The process-wide table; the mount table of the system unless a test replaced it.
std::shared_ptr<MountTable> mountTable();
void setMountTable(std::shared_ptr<MountTable> table);

// The video key of a full path (see above); every other path is its own key. A path that
// begins with "/Volumes/" is keyed as a Mac keys it, whatever is mounted.
QString videoKey(const QString& path);

// videoKey for many paths against one reading of the mount table, taken when it is made.
class VideoKeys {
public:
    VideoKeys();
    QString operator()(const QString& path) const;

private:
    QList<MountedVolume> m_volumes;
};

// The full path of a video key: a key that begins with "/" is the path itself; "<name>/<rest>"
// lies on the volume of that name, or under "/Volumes/" when no such volume is mounted.
QString pathFromVideoKey(const QString& key);

// The mount point of the volume that holds a path, or "/" when it lies on no volume.
QString volumeRoot(const QString& path);

// The names of the mounted volumes, sorted by character codes.
QStringList mountedVolumes();

// The network volume that holds a path; none for a path on a local disk. Reads only the mount
// table, never the path: a share that stopped answering is told from a local disk at once.
std::optional<MountedVolume> networkVolumeOf(const QString& path);

// Whether the named volume is a network volume (false when it is not mounted).
bool isNetworkVolume(const QString& name);

// The names of the mounted network volumes, sorted like mountedVolumes().
QStringList networkShares();

} // namespace brc
