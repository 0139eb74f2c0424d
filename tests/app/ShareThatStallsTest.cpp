// The whole program while a share stops answering (a real sshfs mount over a paused sftp-server):
// it was playing the share's videos and is handed a local folder; quitting then ends it at once
// with its state saved, and lets the next launch have the support folder, long before the share
// answers again.

#include "BuildPaths.h"
#include "StalledShare.h"
#include "TestSupport.h"
#include "app/InstanceChannel.h"
#include "app/SingleInstance.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <csignal>
#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace {

// A clip of `seconds`; whether ffmpeg made it.
bool makeClip(const QString& path, int seconds)
{
    return QProcess::execute("ffmpeg",
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              QString("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}) == 0;
}

// The state letter of a process ('Z' once it has ended and only waits to be reaped); none when it
// is gone.
std::optional<char> processState(qint64 pid)
{
    const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return std::nullopt;
    return stat[close + 2];
}

TEST(AShareThatStalls, NeitherHoldsQuittingNorTheNextLaunch)
{
    StalledShare share;
    if (!share.skipReason().isEmpty())
        GTEST_SKIP() << share.skipReason().toStdString();
    TempFolder support;
    TempFolder runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    TempFolder local;
    ASSERT_TRUE(makeClip(local.file("a.mp4"), 30));
    for (const char* name : {"b.mp4", "c.mp4"})
        ASSERT_TRUE(QFile::copy(local.file("a.mp4"), local.file(name)));
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(QFile::copy(local.file("a.mp4"),
                                share.exported(QString("clip %1.mp4").arg(i, 2, 10, QChar('0')))));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRC_SUPPORT", support.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRC_BUILD_DIR "/src/app/brindlecast"), {share.mounted()});
    ASSERT_TRUE(program.waitForStarted());
    const QString socket = *InstanceChannel::socketPathFor(support.path());
    const auto hand = [&](const QStringList& paths) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && program.state() == QProcess::Running) {
            if (InstanceChannel(socket).handOver(paths, 1000))
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    ASSERT_TRUE(hand({}));
    // The share's playlist shows and plays; then the share stops answering while the next of its
    // videos is asked for.
    QThread::msleep(2000);
    share.pause();
    ASSERT_TRUE(hand({share.mounted("clip 07.mp4")}));
    QThread::msleep(1500);
    ASSERT_TRUE(hand({local.path()}));
    QThread::msleep(1500);

    // Logging out quits as the menu does.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    // Bounded generously for a busy machine, and far below the share's pause, which lasts until
    // the end of the test.
    const auto quitWithin = 20000;
    SupportFolderLock next(support.path());
    bool free = false;
    while (!(free = next.acquire()) && clock.elapsed() < quitWithin)
        QThread::msleep(50);
    ASSERT_TRUE(free) << "the support folder was still held " << clock.elapsed() << " ms after quitting";
    const qint64 freeAfter = clock.elapsed();
    next.release();
    EXPECT_FALSE(QFileInfo::exists(socket));
    // What the program ran is over: it has ended, or only waits in the kernel for the share.
    QDeadlineTimer ended(quitWithin);
    while (processState(program.processId()).value_or('X') != 'Z' && program.state() == QProcess::Running &&
           !ended.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(program.state() != QProcess::Running || processState(program.processId()) == 'Z');
    EXPECT_TRUE(share.paused()) << "the share answered again before the program had quit";
    // Nothing was lost: the local folder it was handed is the saved session.
    const QJsonObject state = readObject(support.file("state.json"));
    EXPECT_EQ(state["session"].toObject()["root"].toString(), local.path())
        << readAll(support.file("state.json")).toStdString();
    EXPECT_TRUE(state["recent"].toArray().contains(local.path()));
    std::cout << "support folder free " << freeAfter << " ms after quitting; the process "
              << (program.state() == QProcess::Running ? "was held by the kernel until the share answered"
                                                        : "had ended")
              << "\n";

    // Once the share answers, the kernel lets the last of it go.
    share.resume();
    EXPECT_TRUE(program.waitForFinished(30000));
}

} // namespace
