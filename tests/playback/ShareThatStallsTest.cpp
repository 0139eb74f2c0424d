// A share whose server stops answering (a real sshfs mount over a paused sftp-server) holds only
// the work on that share: the player plays the next, local, video at once and tells that the
// share's video did not answer; once the server answers again, the share's videos play without a
// restart.

#include "StalledShare.h"
#include "TestSupport.h"
#include "playback/MpvPlayerEngine.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace brc {
namespace {

using namespace brc::test;

// A clip of `seconds` with picture and sound; empty when ffmpeg made it, else what went wrong.
QString makeClip(const QString& path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
                            QString("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi",
                            "-i", QString("sine=sample_rate=48000:duration=%1").arg(seconds), "-c:v",
                            "libx264", "-preset", "ultrafast", "-c:a", "aac", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return "ffmpeg failed: " + QString::fromUtf8(ffmpeg.readAll());
    return {};
}

// Spins the event loop for a while, whatever happens meanwhile.
void spinFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

class AShareThatStalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share.skipReason().isEmpty())
            GTEST_SKIP() << share.skipReason().toStdString();
        const QString made = makeClip(local.file("local.mp4"), 2);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        for (const char* name : {"one.mp4", "two.mp4", "three.mp4"})
            ASSERT_TRUE(QFile::copy(local.file("local.mp4"), share.exported(name)));
    }

    StalledShare share;
    TempFolder local;
};

TEST_F(AShareThatStalls, LeavesThePlayerFreeForTheNextVideo)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    std::vector<double> times;
    QStringList failures;
    QStringList abandoned;
    engine.onTime = [&](double seconds) { times.push_back(seconds); };
    engine.onFailed = [&](const QString& text) { failures.append(text); };
    engine.onAbandoned = [&](const QString& path) { abandoned.append(path); };

    // While the server answers, the share's video plays as any other.
    engine.load(share.mounted("one.mp4"), 0);
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return !times.empty() && times.back() > 0.2; }, 20000));
    EXPECT_NEAR(engine.duration(), 2, 0.2);

    // The server stops answering while the next of its videos opens: the player waits on it...
    share.pause();
    engine.load(share.mounted("two.mp4"), 0);
    engine.play();
    spinFor(int(ShareStreams::unansweredAfter.count()) + 300);
    EXPECT_EQ(engine.duration(), 0);

    // ...but not the local video asked for next, which plays at once (long before the share
    // answers again, at the end of the test).
    times.clear();
    engine.load(local.file("local.mp4"), 0);
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return !times.empty() && times.back() > 0.2; }, 15000))
        << "the local video did not play while the share stalled";
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_EQ(abandoned, QStringList{share.mounted("two.mp4")});

    // Once the server answers, the share's videos play again.
    share.resume();
    times.clear();
    engine.load(share.mounted("three.mp4"), 0);
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return !times.empty() && times.back() > 0.2; }, 20000));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_EQ(abandoned.size(), 1);
}

} // namespace
} // namespace brc
