// A share whose server stops answering (a real sshfs mount over a paused sftp-server) holds only
// the work on that share: the player plays the next, local, video at once and tells that the
// share's video did not answer; posters and lengths of local videos come while those of the
// share's wait; once the server answers again, the share's videos play and get their posters
// without a restart.

#include "StalledShare.h"
#include "TestSupport.h"
#include "playback/MediaCache.h"
#include "playback/MpvPlayerEngine.h"

#include <QImage>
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
    int ended = 0;
    engine.onEnded = [&] { ++ended; };

    // While the server answers, the share's video plays as any other.
    engine.load(share.mounted("one.mp4"), 0);
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return !times.empty() && times.back() > 0.2; }, 20000));
    EXPECT_NEAR(engine.duration(), 2, 0.2);
    // Read through the engine's own streams, it seeks and ends as a local file does.
    engine.seek(1.5);
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 20000));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();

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

TEST_F(AShareThatStalls, HoldsNoneOfTheLocalPostersAndLengths)
{
    TempFolder support;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(QFile::copy(local.file("local.mp4"), local.file(QString("clip %1.mp4").arg(i))));
    {
        // A length learned while the share answered.
        MediaCache earlier(support.path());
        earlier.recordDuration(share.mounted("one.mp4"), 2);
        ASSERT_TRUE(waitUntil([&] {
            earlier.saveDurations();
            return readObject(support.file("durations.json")).contains(share.name() + "/one.mp4");
        }));
    }
    MediaCache media(support.path());

    // Every poster worker is asked for a video of the share first, as when a share's playlist
    // was scrolled, and then the share stops answering.
    share.pause();
    int shareAnswers = 0;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"})
        for (bool big : {false, true})
            media.loadThumbnail(share.mounted(name), big, [&](const QImage&) { ++shareAnswers; });
    // The window never waits on the share for a length, known or new.
    EXPECT_TRUE(share.returnsWhilePaused([&] {
        EXPECT_EQ(media.findDuration(share.mounted("one.mp4")), std::nullopt);
        media.recordDuration(share.mounted("two.mp4"), 2);
    })) << "a length of the share's video was looked up on the calling thread";
    ASSERT_TRUE(share.paused());

    // The local videos get their posters, and their lengths are kept, while the share waits.
    int localPosters = 0;
    for (int i = 0; i < 6; ++i)
        media.loadThumbnail(local.file(QString("clip %1.mp4").arg(i)), false,
                            [&](const QImage& poster) { localPosters += poster.isNull() ? 0 : 1; });
    ASSERT_TRUE(waitUntil([&] { return localPosters == 6; }, 20000))
        << localPosters << " of 6 local posters came while the share stalled";
    media.recordDuration(local.file("local.mp4"), 2);
    EXPECT_EQ(media.findDuration(local.file("local.mp4")), 2);
    EXPECT_EQ(shareAnswers, 0);

    // Once the server answers, so do the share's posters and its lengths.
    share.resume();
    ASSERT_TRUE(waitUntil([&] { return shareAnswers == 6; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return media.findDuration(share.mounted("one.mp4")) == 2; }));
    ASSERT_TRUE(waitUntil([&] {
        media.saveDurations();
        return readObject(support.file("durations.json")).contains(share.name() + "/two.mp4");
    }));
}

} // namespace
} // namespace brc
