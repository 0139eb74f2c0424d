// Destination names, gather folders, and moving a file without ever replacing one or losing it.

#include "library/FilePlacement.h"

#include "ScratchVolume.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace brc::detail {
// The call through which the library flushes a descriptor to the disk. A test can put its own
// function here to watch the flushes, and must put the old one back, because the pointer is shared
// by the whole test program.
extern int (*syncCall)(int fd);
}

using namespace brc;
using namespace brc::test;

namespace {

// What moveFile reports: "moved", or the reason it did not move the file.
std::string tryMove(const QString& from, const QString& to)
{
    // An empty optional means the file was moved, so value_or turns success into a word and both
    // outcomes can be compared as plain text.
    return moveFile(from, to).value_or("moved").toStdString();
}

TEST(FilePlacement, UniqueDestinationPathNumbersTakenNames)
{
    TempFolder folder;
    for (const char* name : {"a.mov", "a (2).mov", "notes", "archive.tar.gz", ".profile"})
        writeAll(folder.file(name), "x");
    // The first argument is the target, gone.mov, which is not created. A check that follows links
    // would call b.mov free.
    ASSERT_TRUE(QFile::link(folder.file("gone.mov"), folder.file("b.mov"))); // a dangling link

    // The number goes before the last suffix, so archive.tar.gz becomes "archive.tar (2).gz". A
    // name whose one dot stands in front has no suffix, hence ".profile (2)". For a.mov the number
    // 2 is taken too, so the search goes on to 3.
    const std::vector<std::pair<QString, QString>> cases{
        {"free.mov", "free.mov"},
        {"a.mov", "a (3).mov"},
        {"notes", "notes (2)"},
        {"archive.tar.gz", "archive.tar (2).gz"},
        {".profile", ".profile (2)"},
        {"b.mov", "b (2).mov"}, // a name held by a link is taken even when the link leads nowhere
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(uniqueDestinationPath(folder.path(), name).value_or("(none)").toStdString(),
                  folder.file(expected).toStdString());
}

// A NUL would cut the path at a name that is always taken (the folder itself): the search for a
// free name never ended. Such names, and a folder whose numbers are all taken, get none.
TEST(FilePlacement, UniqueDestinationPathEndsForEveryName)
{
    TempFolder folder;
    // The NUL is tried at the start of the name, inside it, and in the folder's path, since each
    // of them would cut the joined path at a different place.
    EXPECT_EQ(uniqueDestinationPath(folder.path(), QString(QChar(0)) + "b.mov"), std::nullopt);
    EXPECT_EQ(uniqueDestinationPath(folder.path(), QString("a") + QChar(0) + "b.mov"), std::nullopt);
    EXPECT_EQ(uniqueDestinationPath(folder.path() + QChar(0) + "x", "a.mov"), std::nullopt);
    // A control character other than NUL is refused as well.
    EXPECT_EQ(uniqueDestinationPath(folder.path(), "tab\there.mov"), std::nullopt);
    writeAll(folder.file("n.mov"), "x");
    // With n.mov itself and the numbers 2 to maxNumberedNames all taken, no candidate is left and
    // the search has to give up.
    for (int n = 2; n <= maxNumberedNames; ++n)
        writeAll(folder.file(QString("n (%1).mov").arg(n)), "");
    EXPECT_EQ(uniqueDestinationPath(folder.path(), "n.mov"), std::nullopt);
}

TEST(FilePlacement, GatherParentFolderPrefersTheVideosOwnFolder)
{
    struct Case {
        QStringList videos;
        std::optional<QString> root;
        std::optional<QString> expected;
    };
    // Videos that share one folder are gathered there, whatever the root is. Otherwise the root is
    // used, and without one the folder of the first video in the list: /v/b before /v/a gives
    // /v/b, so order counts and nothing is sorted. An empty root is treated like a missing one.
    const std::vector<Case> cases{
        {{"/v/a/1.mov", "/v/a/2.mov"}, "/root", "/v/a"},
        {{"/v/a/1.mov", "/v/b/2.mov"}, "/root", "/root"},
        {{"/v/a/1.mov", "/v/b/2.mov"}, "", "/v/a"},
        {{"/v/b/1.mov", "/v/a/2.mov"}, std::nullopt, "/v/b"},
        {{"/1.mov"}, std::nullopt, "/"},
        {{}, "/root", "/root"},
        {{}, std::nullopt, std::nullopt},
        {{}, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gatherParentFolder(c.videos, c.root).value_or("(none)").toStdString(),
                  c.expected.value_or("(none)").toStdString())
            << c.videos.join(", ").toStdString();
}

// Tags arrive from other devices' share files; a folder named after one must stay a readable,
// visible folder inside the chosen parent.
TEST(FilePlacement, GatherFolderNameStaysInsideTheParent)
{
    // Slashes and colons become "-", spaces around the name and dots in front of it go, and a name
    // with nothing left becomes "Tag". For "../.." the leading dots go and the slash turns into a
    // dash, which gives "-..": the dots at the end are harmless because they no longer stand
    // alone.
    const std::vector<std::pair<QString, QString>> cases{
        {"Trip: 2023/05", "Trip- 2023-05"},
        {"  Beach \n", "Beach"},
        {"   ", "Tag"},
        {"", "Tag"},
        {".", "Tag"},
        {"..", "Tag"},
        {" .. ", "Tag"},
        {"...", "Tag"},
        {".hidden", "hidden"},
        {"..Trip", "Trip"},
        {". Trip", "Trip"},
        {"../..", "-.."},
        {"../escape", "-escape"},
        {"v1.2", "v1.2"},
        // Trimmed and stripped until nothing more goes: none of these may become ".." or ".".
        {". ..", "Tag"},
        {" . .. ", "Tag"},
        {".\t..", "Tag"},
        {". .", "Tag"},
        {". . Trip", "Trip"},
    };
    for (const auto& [tag, name] : cases) {
        const QString made = gatherFolderName(tag);
        EXPECT_EQ(made.toStdString(), name.toStdString()) << "tag " << tag.toStdString();
        // These checks state the rule itself, apart from the expected names, so a case added later
        // with a wrong expectation still cannot let a path or a hidden name through.
        EXPECT_FALSE(made.contains('/'));
        EXPECT_FALSE(made.startsWith('.'));
        EXPECT_NE(made.trimmed(), "..");
        EXPECT_NE(made.trimmed(), ".");
    }
}

TEST(FilePlacement, MoveFileNeverReplacesAFile)
{
    TempFolder folder;
    writeAll(folder.file("a.mov"), "moving");
    writeAll(folder.file("b.mov"), "staying");
    EXPECT_EQ(tryMove(folder.file("a.mov"), folder.file("b.mov")), "File exists");
    // A plain rename would replace b.mov without a word, so both contents are read back and not
    // just the error.
    EXPECT_EQ(readAll(folder.file("a.mov")), "moving");
    EXPECT_EQ(readAll(folder.file("b.mov")), "staying");

    // The missing folder is not created for the move, and a.mov has to survive this failure for
    // the next move to work.
    EXPECT_EQ(tryMove(folder.file("a.mov"), folder.file("sub/a.mov")), "No such file or directory");
    EXPECT_EQ(tryMove(folder.file("a.mov"), folder.file("c.mov")), "moved");
    EXPECT_FALSE(QFileInfo::exists(folder.file("a.mov")));
    EXPECT_EQ(readAll(folder.file("c.mov")), "moving");
}

TEST(FilePlacement, MoveAcrossFileSystemsCopiesThenRemoves)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TempFolder folder;
    const QString source = folder.file("a.mov");
    writeAll(source, QByteArray(3 << 20, 'v'));
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    // A time in the past and the mode 0640 are set so that a file freshly written on the other
    // volume would differ, and a match shows that both were carried over.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        // The file time can be set only on an open file; the block closes it again before the
        // move.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    writeAll(volume.file("taken.mov"), "staying");

    // The refusal to replace is checked again here, because across file systems the move takes the
    // copying path and not a rename.
    EXPECT_EQ(tryMove(source, volume.file("taken.mov")), "File exists");
    EXPECT_EQ(readAll(volume.file("taken.mov")), "staying");

    EXPECT_EQ(tryMove(source, volume.file("a.mov")), "moved");
    EXPECT_FALSE(QFileInfo::exists(source));
    const QFileInfo moved(volume.file("a.mov"));
    EXPECT_EQ(moved.size(), 3 << 20);
    EXPECT_EQ(readAll(moved.filePath()), QByteArray(3 << 20, 'v'));
    EXPECT_EQ(moved.lastModified(), modified);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(moved.filePath()).constData(), &info), 0);
    // st_mode also holds the file type, which the mask 07777 takes away so that the permission
    // bits remain.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Across file systems the copy and its folder are on the disk before the original goes.
TEST(FilePlacement, AMoveAcrossFileSystemsFlushesTheNewFolderBeforeRemovingTheOriginal)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TempFolder folder;
    // A plain function pointer can hold only a lambda without captures, so what the lambda needs
    // has to be static. Statics outlive one run of the test, which is why all three are assigned
    // again below.
    static QString source;
    static QString flushedFolder;
    static bool sourceThereWhenFlushed = false;
    source = folder.file("a.mov");
    flushedFolder = volume.path();
    sourceThereWhenFlushed = false;
    writeAll(source, "video");
    auto* saved = detail::syncCall;
    detail::syncCall = [](int fd) {
        // The link in /proc names what the descriptor stands for, which tells a flush of the
        // folder from a flush of the copy. It gives the resolved path, so the folder is compared
        // by its canonical path.
        const QString path = QFileInfo(QString("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        if (path == QFileInfo(flushedFolder).canonicalFilePath())
            sourceThereWhenFlushed = QFileInfo::exists(source);
        // The real flush still runs and its result is passed on, so the move goes on as it would
        // without the watcher.
        return ::fsync(fd);
    };
    const std::string result = tryMove(source, volume.file("a.mov"));
    // Put back before the checks, so that no later test runs with this watcher.
    detail::syncCall = saved;
    EXPECT_EQ(result, "moved");
    EXPECT_TRUE(sourceThereWhenFlushed);
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST(FilePlacement, AMoveRefusesAPathWithANul)
{
    TempFolder folder;
    // The file is named "a" because that is what the first path would mean if it were cut at the
    // NUL: without the refusal, the wrong file would be moved. In the same way the second call
    // would create "c".
    writeAll(folder.file("a"), "x");
    EXPECT_EQ(tryMove(folder.file("a") + QChar(0) + "b.mov", folder.file("c.mov")), "Invalid argument");
    EXPECT_EQ(tryMove(folder.file("a"), folder.file("c") + QChar(0) + ".mov"), "Invalid argument");
    EXPECT_TRUE(QFileInfo::exists(folder.file("a")));
    EXPECT_FALSE(QFileInfo::exists(folder.file("c")));
}

TEST(FilePlacement, AFailedCopyKeepsTheOriginal)
{
    // The volume holds 256 KiB and the file 2 MiB, so the copy starts and then runs out of room.
    ScratchVolume volume(256 << 10);
    BRC_NEED_SCRATCH_VOLUME(volume);
    TempFolder folder;
    const QByteArray content(2 << 20, 'v');
    writeAll(folder.file("big.mov"), content);

    EXPECT_EQ(tryMove(folder.file("big.mov"), volume.file("big.mov")), "No space left on device");
    EXPECT_EQ(readAll(folder.file("big.mov")), content);
    EXPECT_FALSE(QFileInfo::exists(volume.file("big.mov"))) << "the partial copy is removed";
}

} // namespace
