// Quitting writes unpublished tags at once but never waits long for a share: a share that does
// not answer (here a file that blocks whoever opens it) cannot keep the program from ending.

#include "SharingHarness.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <sys/stat.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

class Quitting : public SharingHarness {};

// Runs in a child process, since quitting ends every wait for the shares for good. Exits 0 when
// quitting wrote the share that answers, gave up on the one that does not in time, and freed the
// library's worker stuck on it.
[[noreturn]] void quitWhileAShareHangs(const MountedVolume& archive, const MountedVolume& media,
                                       const QString& archiveFile, const QString& stuckFile)
{
    Device a("studio", {archive, media});
    a.tag("Archive/a.mov", {"Beach"});
    a.tag("Media/m.mov", {"Dog"});
    // This device's previous file is read before it is replaced: opening a FIFO with no writer
    // blocks, as a read from a share that stopped answering does.
    ::mkfifo(QFile::encodeName(stuckFile).constData(), 0644);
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
