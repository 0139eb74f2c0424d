// Quitting writes unpublished tags at once but never waits long for a share: a share that does
// not answer (here one where putting a file in place never returns) cannot keep the program from
// ending.

#include "SharingHarness.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <sys/stat.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace brc::detail {
extern int (*renameCall)(const char* from, const char* to); // JsonFile.cpp
}

namespace {

class Quitting : public SharingHarness {};

// The folder under which a rename hangs, as on a share that stopped answering.
QByteArray hangingFolder;
int renameThatHangs(const char* from, const char* to)
{
    if (QByteArray(to).startsWith(hangingFolder))
        for (;;)
            ::pause();
    return ::rename(from, to);
}

// Runs in a child process, since quitting ends every wait for the shares for good. Exits 0 when
// quitting wrote the share that answers, gave up on the one that does not in time, and freed the
// library's worker stuck on it.
[[noreturn]] void quitWhileAShareHangs(const MountedVolume& archive, const MountedVolume& media,
                                       const QString& archiveFile, const QString& stuckFile)
{
    Device a("studio", {archive, media});
    a.tag("Archive/a.mov", {"Beach"});
    a.tag("Media/m.mov", {"Dog"});
    hangingFolder = QFile::encodeName(QFileInfo(stuckFile).path());
    detail::renameCall = renameThatHangs;
    a.library->publishShareTags([](const PublishResult&) {});
    const bool firstWritten = waitUntil([&] { return QFileInfo::exists(archiveFile); });
    a.tag("Archive/b.mov", {"Sea"}); // unpublished at quit

    QElapsedTimer clock;
    clock.start();
    const bool finished = a.exchange->publishAtQuit(300);
    const bool workersFree = QThreadPool::globalInstance()->waitForDone(3000);
    const TagStore archived = decodeTagStore(readAll(archiveFile)).value_or(TagStore());
    const bool ok = firstWritten && !finished && workersFree && clock.elapsed() < 3000 &&
                    archived.value("b.mov") == QStringList{"Sea"};
    ::_exit(ok ? 0 : 1);
}

} // namespace

TEST_F(Quitting, UnpublishedTagsAreWrittenAndAShareThatDoesNotAnswerIsNotWaitedFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MountedVolume archive = share("Archive"), media = share("Media");
    QDir().mkpath(media.mountPoint + "/.Brindlecast/anna");
    EXPECT_EXIT(
        quitWhileAShareHangs(archive, media, tagsFile("Archive", "studio"), tagsFile("Media", "studio")),
        ::testing::ExitedWithCode(0), "");
}
