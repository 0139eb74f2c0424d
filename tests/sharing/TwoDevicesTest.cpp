// Two devices that mount the same share see each other's tags: device A tags and publishes,
// device B takes the tags in; B takes a tag off and publishes, A collects and the tag is gone;
// A takes a tag off that B published again and collects first, and the tag stays gone.
// Once on a folder both devices use directly, and once on a real network mount: one exported
// folder mounted twice with sshfs, which speaks SFTP to a local sftp-server (no daemon, no port,
// no keys), each mount seen only by its own device.

#include "SharingHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// A and B exchange a tag and its removal through the share each of them sees as `a` and `b`.
void exchangeTagAndRemoval(const MountedVolume& a, const MountedVolume& b)
{
    ASSERT_EQ(a.name, b.name);
    const QString share = a.name;
    const QString clip = share + "/Holiday/clip 1.mp4";
    Device deviceA("studio", {a});
    Device deviceB("laptop", {b});
    deviceA.sync();
    deviceB.sync();

    deviceA.tag(clip, {"Beach", "4 Stars"});
    EXPECT_EQ(deviceA.publish().written, (QList<std::pair<QString, int>>{{share, 1}}));
    EXPECT_TRUE(deviceA.library->publishedClean());
    EXPECT_TRUE(QFileInfo::exists(b.mountPoint + "/.Brindlecast/anna/tags-studio.json"));

    // B opens the profile again, as at start-up: it takes A's tags in and publishes its own file.
    deviceB.open("Anna");
    EXPECT_EQ(deviceB.library->tags().value(clip), (QStringList{"Beach", "4 Stars"}));
    EXPECT_TRUE(QFileInfo::exists(a.mountPoint + "/.Brindlecast/anna/tags-laptop.json"));

    // B takes the tag off; the removal travels.
    deviceB.library->removeTag("Beach", {pathFromVideoKey(clip)});
    EXPECT_EQ(deviceB.library->tags().value(clip), QStringList{"4 Stars"});
    deviceB.library->setRating(0, {pathFromVideoKey(clip)});
    EXPECT_FALSE(deviceB.library->tags().contains(clip));
    deviceB.publish();
    EXPECT_TRUE(deviceB.library->publishedClean());

    EXPECT_EQ(deviceA.collect().applied, 1);
    EXPECT_FALSE(deviceA.library->tags().contains(clip)) << show(deviceA.library->tags());
    // Gone for good: A publishes, B collects, and nothing comes back.
    deviceA.publish();
    deviceB.collect();
    EXPECT_FALSE(deviceB.library->tags().contains(clip));

    // The other order: A tags, B takes the tag in and publishes it again; A takes it off and
    // collects before B does. B's older list does not bring the tag back.
    deviceA.tag(clip, {"Dog"});
    deviceA.publish();
    deviceB.collect();
    EXPECT_EQ(deviceB.library->tags().value(clip), QStringList{"Dog"});
    deviceB.publish();
    deviceA.library->removeTag("Dog", {pathFromVideoKey(clip)});
    deviceA.library->saveTags();
    deviceA.collect();
    EXPECT_FALSE(deviceA.library->tags().contains(clip)) << show(deviceA.library->tags());
    deviceA.publish();
    deviceB.collect();
    EXPECT_FALSE(deviceB.library->tags().contains(clip)) << show(deviceB.library->tags());
}

// Another device's profile file claims this profile's folder on the share for "bob" but cannot be
// read (trailing bytes, a comment): it was counted as no claim at all, and bob's tags were taken
// into this profile and this device published into bob's folder, without a word. A claim that
// cannot be read is another's until it reads: told, nothing taken in from the folder and nothing
// published into it.
void aClaimThatCannotBeReadKeepsItsFolder(const MountedVolume& volume)
{
    const QString folder = volume.mountPoint + "/" + share::profileFolder("Anna");
    const QString claim = folder + "/" + share::profileFileName;
    for (const QByteArray& damaged :
         {QByteArray(R"({"name": "bob"} x)"), QByteArray("{\"name\": \"bob\"} // his")}) {
        SCOPED_TRACE(damaged.toStdString());
        QDir(volume.mountPoint + "/" + share::hiddenFolderName).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        writeAll(claim, damaged);
        writeAll(folder + "/tags-bobs-phone.json", encodeTagStore(TagStore{{"x.mov", {"Bob's"}}}, true));
        Device laptop("laptop", {volume});
        QStringList told;
        QObject::connect(laptop.exchange.get(), &ShareExchange::troubleFound,
                         [&](const QStringList& notes) { told += notes; });
        laptop.tag(volume.name + "/y.mov", {"Anna's"});

        const QString why =
            "the folder .Brindlecast/anna is claimed by a profile file that cannot be read (it "
            "does not decode); nothing is taken in from it or published into it until that file "
            "can be read";
        EXPECT_EQ(laptop.publish().notes,
                  (QList<std::pair<QString, QString>>{{volume.name, "not written — " + why}}));
        EXPECT_FALSE(QFileInfo::exists(folder + "/tags-laptop.json"));
        for (int collect = 0; collect < 2; ++collect) {
            const ShareExchange::CollectOutcome outcome = laptop.collect();
            EXPECT_EQ(outcome.applied, 0);
            EXPECT_EQ(show(outcome.notes), show({volume.name + ": " + why}));
            laptop.exchange->reportTrouble(outcome.notes);
        }
        EXPECT_EQ(show(told), show({volume.name + ": " + why})) << "told once";
        std::optional<TagStore> fetched;
        laptop.exchange->fetchPublishedTags("Anna", [&](const TagStore& t) { fetched = t; });
        ASSERT_TRUE(waitUntil([&] { return fetched.has_value(); }));
        EXPECT_TRUE(fetched->isEmpty()) << show(*fetched);
        EXPECT_EQ(show(laptop.library->tags()), show(TagStore{{volume.name + "/y.mov", {"Anna's"}}}));
        EXPECT_EQ(readAll(claim), damaged);

        // Once it reads, the folder is the profile's again.
        writeAll(claim, R"({"name": "Anna"})");
        EXPECT_EQ(laptop.collect().applied, 1);
        EXPECT_EQ(show(laptop.library->tags().value(volume.name + "/x.mov")), "[Bob's]");
        EXPECT_TRUE(laptop.publish().notes.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(folder + "/tags-laptop.json"));
    }
}

class TwoDevices : public SharingHarness {};

// One network mount of `exported` at a folder of its own, through sshfs and a local sftp-server.
class SshfsMount {
public:
    SshfsMount(const QString& exported, const QString& wrapper)
    {
        QProcess sshfs;
        sshfs.start("sshfs",
                    {"-o", "ssh_command=" + wrapper, "-o", "dir_cache=no,attr_timeout=0,entry_timeout=0",
                     "localhost:" + exported, m_point.path()});
        if (!sshfs.waitForFinished(20000) || sshfs.exitCode() != 0) {
            m_problem =
                "sshfs could not mount: " + QString::fromLocal8Bit(sshfs.readAllStandardError()).trimmed();
            return;
        }
        // The volume as the mount table names it, from this mount's own line.
        QFile mountinfo("/proc/self/mountinfo");
        mountinfo.open(QIODevice::ReadOnly);
        for (const QByteArray& line : mountinfo.readAll().split('\n'))
            for (const MountedVolume& volume : parseMountInfo(line))
                if (volume.mountPoint == m_point.path())
                    m_volume = volume;
        m_mounted = true;
    }
    ~SshfsMount()
    {
        if (m_mounted)
            QProcess::execute("fusermount3", {"-u", "-z", m_point.path()});
    }
    const QString& problem() const { return m_problem; }
    const MountedVolume& volume() const { return m_volume; }

private:
    TempFolder m_point;
    bool m_mounted = false;
    QString m_problem;
    MountedVolume m_volume;
};

} // namespace

TEST_F(TwoDevices, SeeEachOthersTagsAndRemovalsOnOneFolder)
{
    const MountedVolume media = share("Media");
    exchangeTagAndRemoval(media, media);
}

TEST_F(TwoDevices, AClaimOnAFolderThatCannotBeReadKeepsItForAnother)
{
    aClaimThatCannotBeReadKeepsItsFolder(share("Media"));
}

// Profiles whose names differ in more than letter case but share a folder name ("a/b" and "a-b")
// must not mix their tags: the first to publish claims the folder, and the other neither writes
// into it nor collects from it, and is told, naming both. A rename carries the claim along.
TEST_F(TwoDevices, ProfilesOfDifferentNamesNeverShareAFolder)
{
    Device a("laptop", {share("Media")}, "a/b");
    Device b("studio", {share("Media")}, "a-b");
    ASSERT_EQ(share::profileFolder("a/b"), share::profileFolder("a-b"));
    a.tag("Media/x.mov", {"Dog"});
    EXPECT_TRUE(a.publish().notes.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(tagsFile("Media", "laptop", "a/b")));

    b.tag("Media/y.mov", {"Cat"});
    const PublishResult published = b.publish();
    const QString told =
        "the folder .Brindlecast/a-b belongs to the profile “a/b”, not to “a-b”; rename one of "
        "the two profiles to share both";
    EXPECT_EQ(published.notes, (QList<std::pair<QString, QString>>{{"Media", "not written — " + told}}));
    EXPECT_FALSE(QFileInfo::exists(tagsFile("Media", "studio", "a-b")));
    const auto collected = b.collect();
    EXPECT_EQ(collected.applied, 0);
    EXPECT_EQ(show(collected.notes), show({"Media: " + told}));
    EXPECT_EQ(show(b.library->tags()), show(TagStore{{"Media/y.mov", {"Cat"}}}));
    std::optional<TagStore> fetched;
    b.exchange->fetchPublishedTags("a-b", [&](const TagStore& t) { fetched = t; });
    ASSERT_TRUE(waitUntil([&] { return fetched.has_value(); }));
    EXPECT_TRUE(fetched->isEmpty()) << show(*fetched);

    // The owner goes on as before; the same name in another letter case is the same profile.
    EXPECT_TRUE(a.collect().notes.isEmpty());
    Device c("desk", {share("Media")}, "A/B");
    EXPECT_EQ(c.collect().applied, 1);
    EXPECT_EQ(show(c.library->tags()), show(TagStore{{"Media/x.mov", {"Dog"}}}));

    // Renamed, the profile keeps its folder under the new name and its claim.
    std::optional<QStringList> moved;
    a.profiles->renameProfileOnShares("a/b", "c", [&](const QStringList& m) { moved = m; });
    ASSERT_TRUE(waitUntil([&] { return moved.has_value(); }));
    ASSERT_TRUE(a.profiles->renameProfile("c"));
    EXPECT_TRUE(a.publish().notes.isEmpty());
    EXPECT_TRUE(b.publish().notes.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tagsFile("Media", "studio", "a-b")));
}

TEST_F(TwoDevices, SeeEachOthersTagsAndRemovalsThroughARealSshfsMount)
{
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        GTEST_SKIP() << "/dev/fuse cannot be opened here (" << strerror(errno) << "): no FUSE mount possible";
    ::close(fuse);
    if (QStandardPaths::findExecutable("sshfs").isEmpty() ||
        QStandardPaths::findExecutable("fusermount3").isEmpty())
        GTEST_SKIP() << "sshfs is not installed (package sshfs)";
    const QString sftpServer = "/usr/lib/openssh/sftp-server";
    if (!QFileInfo(sftpServer).isExecutable())
        GTEST_SKIP() << "no " << sftpServer.toStdString() << " (package openssh-sftp-server)";

    TempFolder server;
    const QString exported = server.file("Media");
    QDir().mkpath(exported);
    const QString wrapper = server.file("sftp-server.sh");
    writeAll(wrapper, "#!/bin/sh\nexec " + sftpServer.toUtf8() + "\n");
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SshfsMount a(exported, wrapper), b(exported, wrapper);
    if (!a.problem().isEmpty() || !b.problem().isEmpty())
        GTEST_SKIP() << (a.problem().isEmpty() ? b.problem() : a.problem()).toStdString();
    // Both mounts are network volumes named after the exported folder.
    ASSERT_EQ(a.volume().name, "Media");
    ASSERT_TRUE(a.volume().network);
    ASSERT_EQ(b.volume().name, "Media");
    exchangeTagAndRemoval(a.volume(), b.volume());
    // The exchange went through the server's folder.
    EXPECT_TRUE(QFileInfo::exists(exported + "/.Brindlecast/anna/tags-studio.json"));
    EXPECT_TRUE(QFileInfo::exists(exported + "/.Brindlecast/anna/tags-laptop.json"));
    aClaimThatCannotBeReadKeepsItsFolder(a.volume());
}
