/*
 * Checks the code that ties mounted volumes to the keys videos are stored under. The parse tests
 * hand raw mount table text to parseMountInfo and compare the resulting list, order included. The
 * path tests first install a fixed table through the fixture, because videoKey, pathFromVideoKey,
 * volumeRoot and the listing functions take no table argument and read the process-wide one. One
 * test reads the real table of the machine and checks only the shape of what it finds.
 */
#include "library/VolumeMap.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <vector>

namespace brc {
namespace {

using test::TempFolder;

// A failed comparison of std::string values prints as plain text, and SCOPED_TRACE takes one as
// its message, so results go through here before they are compared.
std::string str(const QString& text)
{
    return text.toStdString();
}

// Replaces the process-wide mount table for one test and puts the previous one back after it.
class VolumeMapTest : public ::testing::Test {
protected:
    // gtest calls this even when an ASSERT has ended the test early, so a failing test can't leave
    // its table behind for the next one.
    void TearDown() override { setMountTable(m_saved); }
    void use(QList<MountedVolume> volumes)
    {
        // The shared pointer hands ownership to the process-wide slot. A second call in the same
        // test replaces the table whole; nothing is merged.
        setMountTable(std::make_shared<FixedMountTable>(std::move(volumes)));
    }

private:
    // Filled while the fixture is constructed, which is before the test body can call use(), so it
    // holds the table that was there before the test.
    std::shared_ptr<MountTable> m_saved = mountTable();
};

// A laptop with a USB disk, a disk under /mnt, a NAS share and, inside the share's mount, a
// second share mounted deeper.
QList<MountedVolume> laptopVolumes()
{
    // Media stands before Clips, and Clips is mounted inside it. Code that took the first matching
    // mount point would turn /srv/media/clips/b.mp4 into Media/clips/b.mp4 instead of Clips/b.mp4.
    return {
        {QStringLiteral("Disk"), QStringLiteral("/media/anna/Disk"), false},
        {QStringLiteral("My Disk"), QStringLiteral("/media/anna/My Disk"), false},
        {QStringLiteral("Media"), QStringLiteral("/srv/media"), true},
        {QStringLiteral("Clips"), QStringLiteral("/srv/media/clips"), true},
    };
}

// Compares position by position, so two lists with the same volumes in another order count as
// different.
bool sameVolumes(const QList<MountedVolume>& actual, const QList<MountedVolume>& expected)
{
    // Must come first: the loop uses one index for both lists, and equal sizes keep it in range
    // for the expected one.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual[i].name != expected[i].name || actual[i].mountPoint != expected[i].mountPoint ||
            actual[i].network != expected[i].network)
            return false;
    }
    return true;
}

// Builds the text shown when a comparison fails, for example "[Media at /srv/media net]" for a
// network share.
std::string describe(const QList<MountedVolume>& volumes)
{
    std::string text;
    for (const MountedVolume& volume : volumes)
        text +=
            "[" + str(volume.name) + " at " + str(volume.mountPoint) + (volume.network ? " net" : "") + "] ";
    return text;
}

TEST(VolumeMapParse, ReadsVolumesFromMountInfo)
{
    // The number of optional fields before the lone dash varies: none for /proc, two for My Disk
    // (shared:30 master:2). The file system type and the source therefore have to be found by the
    // dash and not by a fixed column. A space inside a path is written as the octal escape \040.
    // The last two lines have no dash and must be passed over without ending the parse.
    const QByteArray mountinfo = "22 1 0:21 / /proc rw,nosuid,nodev,noexec - proc proc rw\n"
                                 "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
                                 "26 25 8:1 /home /home rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "40 25 8:17 / /media/anna/My\\040Disk rw,nosuid shared:30 master:2 - exfat "
                                 "/dev/sdb1 rw\n"
                                 "41 25 8:33 / /mnt/x rw,relatime - ext4 /dev/sdc1 rw\n"
                                 "42 41 8:34 / /mnt/x/inner rw,relatime - ext4 /dev/sdc2 rw\n"
                                 "43 25 0:50 / /srv/media rw,relatime shared:40 - cifs //nas.local/Media "
                                 "rw,vers=3.0\n"
                                 "44 25 0:51 / /net/films rw - nfs4 nas:/export/Films rw\n"
                                 "45 25 8:49 / /run/media/bob/USB rw - vfat /dev/sdd1 rw\n"
                                 "46 25 0:52 / /media/anna rw - tmpfs tmpfs rw\n"
                                 "47 25 0:53 / /mnt/Media rw - ext4 /dev/sde1 rw\n"
                                 "48 25 8:65 / /Volumes/Archive rw - ext4 /dev/sdf1 rw\n"
                                 "not a mount line\n"
                                 "49 25 8:81 / /mnt/broken rw no-separator ext4 /dev/sdg1 rw\n";

    // Volumes come in the order of their lines. A disk is named after its mount folder, a share
    // after its source: //nas.local/Media mounted at /srv/media gives "Media", not "media". The
    // share at /net/films counts although no disk would be looked for there, while /mnt/x/inner
    // lies one folder too deep for a disk.
    const QList<MountedVolume> expected{
        {QStringLiteral("My Disk"), QStringLiteral("/media/anna/My Disk"), false},
        {QStringLiteral("x"), QStringLiteral("/mnt/x"), false},
        {QStringLiteral("Media"), QStringLiteral("/srv/media"), true},
        {QStringLiteral("Films"), QStringLiteral("/net/films"), true},
        {QStringLiteral("USB"), QStringLiteral("/run/media/bob/USB"), false},
        // /mnt/Media is left out: the share met first owns the name.
        {QStringLiteral("Archive"), QStringLiteral("/Volumes/Archive"), false},
    };
    const QList<MountedVolume> actual = parseMountInfo(mountinfo);
    EXPECT_TRUE(sameVolumes(actual, expected)) << describe(actual);
}

TEST(VolumeMapParse, NamesEachMount)
{
    // One row is one whole mount table, so rows can't affect each other through names already
    // taken.
    struct Case {
        const char* name;
        QByteArray mountinfo;
        QList<MountedVolume> expected;
    };
    // The octal escapes \134 and \011 stand for a backslash and a tab, so the folder a\134b\011c
    // is expected back with those two characters in both name and mount point.
    // "host:/export/Share/" shows that a closing slash doesn't make the last component empty. The
    // two lines at /mnt/share must give one volume, taken from the later nfs4 line.
    const std::vector<Case> cases{
        {"smb share by its last component",
         "50 25 0:60 / /home/anna/nas rw - smb3 //host/Share rw\n",
         {{QStringLiteral("Share"), QStringLiteral("/home/anna/nas"), true}}},
        {"nfs export by its last component",
         "50 25 0:60 / /data rw - nfs host:/export/Share/ rw\n",
         {{QStringLiteral("Share"), QStringLiteral("/data"), true}}},
        {"nfs export of a server's root by the host",
         "50 25 0:60 / /data rw - nfs host:/ rw\n",
         {{QStringLiteral("host"), QStringLiteral("/data"), true}}},
        {"sshfs",
         "50 25 0:60 / /home/anna/remote rw - fuse.sshfs anna@host:/srv/Videos rw\n",
         {{QStringLiteral("Videos"), QStringLiteral("/home/anna/remote"), true}}},
        {"escaped space in a share",
         "50 25 0:60 / /mnt/s rw - cifs //host/My\\040Films rw\n",
         {{QStringLiteral("My Films"), QStringLiteral("/mnt/s"), true}}},
        {"escaped backslash and tab in a folder",
         "50 25 8:1 / /mnt/a\\134b\\011c rw - ext4 /dev/sdb1 rw\n",
         {{QStringLiteral("a\\b\tc"), QStringLiteral("/mnt/a\\b\tc"), false}}},
        {"no optional fields",
         "50 25 8:1 / /mnt/plain rw - xfs /dev/sdb1 rw\n",
         {{QStringLiteral("plain"), QStringLiteral("/mnt/plain"), false}}},
        {"automount placeholder replaced by the real share",
         "50 25 0:60 / /mnt/share rw - autofs systemd-1 rw\n"
         "51 50 0:61 / /mnt/share rw - nfs4 nas:/export/Share rw\n",
         {{QStringLiteral("Share"), QStringLiteral("/mnt/share"), true}}},
        {"volume folder too deep or too shallow",
         "50 25 8:1 / /media/Disk rw - ext4 /dev/sdb1 rw\n"
         "51 25 8:2 / /media/anna/Disk/part rw - ext4 /dev/sdb2 rw\n"
         "52 25 8:3 / /mnt rw - ext4 /dev/sdb3 rw\n"
         "53 25 8:4 / /run/media/Disk rw - ext4 /dev/sdb4 rw\n",
         {}},
        {"network share at the root is no volume", "50 1 0:60 / / rw - nfs server:/export/root rw\n", {}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure inside this turn of the loop; without it the message
        // would not tell which row failed.
        SCOPED_TRACE(c.name);
        const QList<MountedVolume> actual = parseMountInfo(c.mountinfo);
        EXPECT_TRUE(sameVolumes(actual, c.expected)) << describe(actual);
    }
}

TEST(VolumeMapParse, KnowsNetworkFileSystems)
{
    for (const char* type :
         {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "9p", "fuse.sshfs", "fuse.gvfsd-fuse", "davfs"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(isNetworkFileSystem(QString::fromLatin1(type)));
    }
    // "fuse" and "fuseblk" count as local although "fuse.sshfs" does not, so a test on the prefix
    // "fuse" would be wrong. "NFS" shows that letter case matters, and the empty type is local
    // too.
    for (const char* type : {"ext4", "exfat", "vfat", "fuse", "fuseblk", "tmpfs", "autofs", "NFS", ""}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(isNetworkFileSystem(QString::fromLatin1(type)));
    }
}

// On a machine without volumes the loop makes no turn and the test passes.
TEST(VolumeMapSystem, ReadsThisMachinesVolumes)
{
    // Which volumes exist depends on the machine; each one must still be well formed.
    for (const MountedVolume& volume : ProcMountTable().volumes()) {
        SCOPED_TRACE(str(volume.mountPoint));
        EXPECT_FALSE(volume.name.isEmpty());
        // In a key the volume name ends at the first slash, so a name holding a slash could not be
        // found again.
        EXPECT_FALSE(volume.name.contains(u'/'));
        EXPECT_TRUE(volume.mountPoint.startsWith(u'/'));
        // The rest of a key starts with its own slash, as in /media/anna/Disk plus /films/a.mkv,
        // so the mount point must not bring a second one. This also rules out "/" as a volume.
        EXPECT_FALSE(volume.mountPoint.endsWith(u'/'));
    }
}

TEST_F(VolumeMapTest, KeysPaths)
{
    use(laptopVolumes());
    struct Case {
        QString path;
        QString key;
    };
    // A mount point matches only as whole folders: /media/anna/Diskette is not on Disk, and
    // /srv/media/clipsx belongs to Media, not Clips. Where two match, the deeper one wins. Under
    // /Volumes/ the prefix is cut whether or not such a volume is mounted, and what follows the
    // volume is kept as it is, doubled slashes included. A path on no volume is its own key.
    const std::vector<Case> cases{
        {"/Volumes/Media/a.mp4", "Media/a.mp4"},
        {"/srv/media/a.mp4", "Media/a.mp4"},
        {"/Volumes/Elsewhere/a.mp4", "Elsewhere/a.mp4"},
        {"/Volumes/", ""},
        {"/volumes/Media/a.mp4", "/volumes/Media/a.mp4"},
        {"/home/anna/a.mp4", "/home/anna/a.mp4"},
        {"/media/anna/Disk/films/a.mkv", "Disk/films/a.mkv"},
        {"/media/anna/My Disk/a.mkv", "My Disk/a.mkv"},
        {"/media/anna/Disk", "Disk"},
        {"/media/anna/Disk/", "Disk/"},
        {"/media/anna/Disk//a.mp4", "Disk//a.mp4"},
        {"/media/anna/Diskette/a.mp4", "/media/anna/Diskette/a.mp4"},
        {"/media/anna/disk/a.mp4", "/media/anna/disk/a.mp4"},
        {"/srv/media/clips/b.mp4", "Clips/b.mp4"},
        {"/srv/media/clipsx/b.mp4", "Media/clipsx/b.mp4"},
        {"relative/a.mp4", "relative/a.mp4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.path));
        EXPECT_EQ(str(videoKey(c.path)), str(c.key));
    }
}

TEST_F(VolumeMapTest, TurnsKeysBackIntoPaths)
{
    use(laptopVolumes());
    struct Case {
        QString key;
        QString path;
    };
    // The part before the first slash is looked up among the mounted names, with letter case:
    // "Disk" is found, "disk" is not and falls back to /Volumes/disk. A key that starts with a
    // slash is a path already and comes back unchanged.
    const std::vector<Case> cases{
        {"Disk/films/a.mkv", "/media/anna/Disk/films/a.mkv"},
        {"Disk", "/media/anna/Disk"},
        {"Disk/", "/media/anna/Disk/"},
        {"My Disk/a.mkv", "/media/anna/My Disk/a.mkv"},
        {"Clips/b.mp4", "/srv/media/clips/b.mp4"},
        {"Elsewhere/a.mp4", "/Volumes/Elsewhere/a.mp4"},
        {"disk/a.mp4", "/Volumes/disk/a.mp4"},
        {"/home/anna/a.mp4", "/home/anna/a.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.key));
        EXPECT_EQ(str(pathFromVideoKey(c.key)), str(c.path));
    }
}

TEST_F(VolumeMapTest, PathsSurviveTheRoundTrip)
{
    use(laptopVolumes());
    // /Volumes/Media/a.mp4 could not stand in this list: it shares the key Media/a.mp4 with
    // /srv/media/a.mp4, and a key leads back to one path only. /Volumes/Elsewhere survives because
    // no mounted volume has that name.
    for (const char* path :
         {"/media/anna/Disk/films/a.mkv", "/media/anna/Disk", "/media/anna/Disk/", "/srv/media/clips/b.mp4",
          "/srv/media/a b/c.mp4", "/home/anna/a.mp4", "/Volumes/Elsewhere/a.mp4"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(str(pathFromVideoKey(videoKey(QString::fromUtf8(path)))), path);
    }
}

TEST_F(VolumeMapTest, FindsVolumeRoots)
{
    use(laptopVolumes());
    struct Case {
        QString path;
        QString root;
    };
    // A path on no volume has the root "/". Under /Volumes/ the root is the first named folder,
    // with a doubled slash before it dropped, and it stays in that form even though Media is
    // mounted at /srv/media.
    const std::vector<Case> cases{
        {"/home/anna/a.mp4", "/"},
        {"/Volumes/", "/Volumes/"},
        {"/Volumes/Media/a/b.mp4", "/Volumes/Media"},
        {"/Volumes//Media/x", "/Volumes/Media"},
        {"/media/anna/Disk/a.mp4", "/media/anna/Disk"},
        {"/media/anna/Disk", "/media/anna/Disk"},
        {"/media/anna/Diskette/a.mp4", "/"},
        {"/srv/media/clips/b.mp4", "/srv/media/clips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.path));
        EXPECT_EQ(str(volumeRoot(c.path)), str(c.root));
    }
}

TEST_F(VolumeMapTest, ListsOnlyVolumesThatAreFolders)
{
    TempFolder folder;
    // These folders have to exist on disk, since the listing leaves out volumes whose mount point
    // is no folder.
    for (const char* name : {"b-disk", "a-local", "A-share", "target"})
        ASSERT_TRUE(QDir().mkpath(folder.file(QString::fromLatin1(name))));
    test::writeAll(folder.file("plain-file"), "not a folder");
    // The link leads to a folder, so the volume mounted at it is still expected in the list.
    ASSERT_TRUE(QFile::link(folder.file("target"), folder.file("link")));

    use({
        {QStringLiteral("b-disk"), folder.file("b-disk"), false},
        {QStringLiteral("a-local"), folder.file("a-local"), false},
        {QStringLiteral("A-share"), folder.file("A-share"), true},
        {QStringLiteral("Linked"), folder.file("link"), true},
        {QStringLiteral("File"), folder.file("plain-file"), false},
        {QStringLiteral("Gone"), folder.file("missing"), true},
    });

    // Sorted by code point, capitals first: "Linked" comes before "a-local", which an order
    // ignoring letter case would reverse. The table above starts with b-disk, so its own order
    // would fail here. "File" and "Gone" drop out because a plain file and a missing path are no
    // folders.
    EXPECT_EQ(mountedVolumes(), QStringList({"A-share", "Linked", "a-local", "b-disk"}));
    EXPECT_EQ(networkShares(), QStringList({"A-share", "Linked"}));

    struct Case {
        QString name;
        bool network;
    };
    // A name that is not in the table counts as local.
    const std::vector<Case> cases{
        {"A-share", true}, {"Linked", true}, {"a-local", false}, {"b-disk", false}, {"Unknown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.name));
        EXPECT_EQ(isNetworkVolume(c.name), c.network);
    }
}

} // namespace
} // namespace brc
