// When frames are taken, how they are decoded from a generated clip, and the memo of the last
// video's frames.

#include "suggestions/FrameSampler.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <limits>
#include <utime.h>

using namespace brc;
using namespace brc::FrameSampler;

namespace {

// Tests frame sampling from the choice of times to the decoded pixels, and the memo that keeps one
// video's frames. The timing tests need no file: sampleStep gives the spacing, sampleTimes lists
// the moments, thinTimes cuts the list to a limit, and takenTimes must give the same answer in one
// call. The decoding tests let the ffmpeg program generate clips through this helper, which
// returns the path even when encoding failed, having recorded the failure. The last test uses that
// program again as the reference for sampleFrames.
QString makeClip(const test::TempFolder& folder, const QString& name, const QString& source, double seconds,
                 const QStringList& encoding = {"-pix_fmt", "yuv420p"})
{
    const QString path = folder.file(name);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", source, "-t",
                                       QString::number(seconds)} +
                               encoding + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << name.toStdString();
    return path;
}

} // namespace

TEST(FrameSamplerTest, StepsAndTimes)
{
    struct Case {
        double duration;
        int limit;
        std::vector<double> times;
    };
    // The expected times fit a step of a quarter of the duration, held between 0.2 and 5 seconds:
    // 0.5 s would give 0.125 and takes 0.2, 10 s gives 2.5, and 100 s would give 25 and takes 5.
    // The end itself is never a sample, so 0.8 s stops at the fourth time. That one is 3 × 0.2 in
    // floating point, hence the long literal.
    const std::vector<Case> cases{
        {0.5, 40, {0, 0.2, 0.4}},
        {0.8, 40, {0, 0.2, 0.4, 0.6000000000000001}},
        {10, 40, {0, 2.5, 5, 7.5}},
        {20, 40, {0, 5, 10, 15}},
        {100, 40, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95}},
        {0, 40, {}},
        {-3, 40, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thinTimes(sampleTimes(c.duration, sampleStep(c.duration)), c.limit), c.times) << c.duration;
        EXPECT_EQ(takenTimes(c.duration, c.limit), c.times) << c.duration;
    }

    // 3600 s at a step of 5 is 720 times; keeping one in 18 leaves 40, spaced 90 s apart, the last
    // at 39 × 90 = 3510.
    const auto hour = thinTimes(sampleTimes(3600, sampleStep(3600)), 40);
    ASSERT_EQ(hour.size(), 40u);
    EXPECT_EQ(hour[1], 90);
    EXPECT_EQ(hour.back(), 3510);
    // Only the count matters here. 300 / 40 is 7.5, and a stride of 7 would leave 43 times, over
    // the limit; the stride is rounded up, so the result may fall short of the limit.
    std::vector<double> many(300);
    EXPECT_EQ(thinTimes(many, 40).size(), 38u); // stride 8
}

TEST(FrameSamplerTest, AContainerClaimingAnAbsurdLengthIsSampledWithoutListingEveryStep)
{
    // The longest length a container can state (2^63 µs), and more than any: forty times spread
    // evenly, as for an ordinary video.
    for (double duration : {9.2e12, 1e300}) {
        // At a step of 5 s the shorter of these would need about 1.8 million million entries, so
        // the times must be worked out without building the full list.
        const auto times = takenTimes(duration, 40);
        ASSERT_EQ(times.size(), 40u) << duration;
        EXPECT_EQ(times[0], 0);
        // Compared as a fraction of the duration, because an absolute tolerance means nothing at
        // these magnitudes.
        EXPECT_NEAR(times[1] / duration, 1.0 / 40, 1e-9) << duration;
        EXPECT_LT(times.back(), duration);
    }
    // At 600000 steps the full list is still affordable, so the direct result can be held against
    // the listed and thinned one.
    EXPECT_EQ(takenTimes(3e6, 40), thinTimes(sampleTimes(3e6, 5), 40));
    EXPECT_TRUE(takenTimes(std::numeric_limits<double>::infinity(), 40).empty());
}

TEST(FrameSamplerTest, FrameSizesFitWithinTheSide)
{
    // The longer side is brought down to 384 and the other follows in proportion; a picture
    // already within it is not enlarged. For 4000 × 10 the height works out at 0.96 and comes out
    // as 1, since an image needs at least one row.
    EXPECT_EQ(frameSize({320, 240}), QSize(320, 240));
    EXPECT_EQ(frameSize({1920, 1080}), QSize(384, 216));
    EXPECT_EQ(frameSize({1080, 1920}), QSize(216, 384));
    EXPECT_EQ(frameSize({4000, 10}), QSize(384, 1));
}

TEST(FrameSamplerTest, DecodesUprightFramesAtTheSampledTimes)
{
    test::TempFolder folder;
    const QString clip = makeClip(folder, "a.mp4", "testsrc=size=640x360:rate=10", 3);
    std::atomic_bool cancel = false;
    // Without a duration the sampler finds it in the file: 3 s gives a step of 0.75 and four
    // frames. The times can be compared exactly because multiples of 0.75 have no rounding error
    // in binary.
    const auto frames = sampleFrames(clip, std::nullopt, 40, cancel);
    ASSERT_TRUE(frames) << frames.error().text().toStdString();
    ASSERT_EQ(frames->size(), 4u);
    for (size_t i = 0; i < frames->size(); ++i) {
        EXPECT_EQ((*frames)[i].index, int(i));
        EXPECT_EQ((*frames)[i].time, 0.75 * double(i));
        EXPECT_EQ((*frames)[i].image.size(), QSize(384, 216));
    }
    // testsrc counts time on the picture: different moments, different frames.
    EXPECT_NE((*frames)[0].image, (*frames)[1].image);
    // Passing the duration instead of having it read must lead to the same picture.
    const auto again = sampleFrames(clip, 3.0, 40, cancel);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[2].image, (*frames)[2].image);
}

TEST(FrameSamplerTest, RefusesWhatCannotBeRead)
{
    test::TempFolder folder;
    std::atomic_bool cancel = false;
    const auto missing = sampleFrames(folder.file("none.mp4"), std::nullopt, 40, cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "could not read video: none.mp4");
    const QString clip = makeClip(folder, "a.mp4", "testsrc=size=160x120:rate=10", 1);
    // A caller's duration that is not finite is refused even though the clip itself is readable.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        const auto refused = sampleFrames(clip, bad, 40, cancel);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, SamplerErrorKind::unreadable);
    }
    EXPECT_TRUE(sampleFrames(clip, 0.0, 40, cancel)); // loads the duration itself
    test::writeAll(folder.file("junk.mp4"), "not a video at all");
    // The duration is supplied, so the failure comes from decoding and carries a different message
    // from that of the missing file.
    const auto junk = sampleFrames(folder.file("junk.mp4"), 2.0, 40, cancel);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().text(), "no frames could be decoded: junk.mp4");
    // Set last, because the calls above share this flag and would have stopped as well.
    cancel = true;
    const auto stopped = sampleFrames(clip, std::nullopt, 40, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, SamplerErrorKind::cancelled);
}

TEST(FrameSamplerTest, TheMemoKeepsOneUnchangedVideoWithinItsBudget)
{
    test::TempFolder folder;
    test::writeAll(folder.file("a"), "aaaa");
    test::writeAll(folder.file("b"), "bbbb");
    const QString a = folder.file("a");
    // 100 × 100 pixels of 3 bytes are 30000 bytes, well within the memo's budget of 1048576.
    std::vector<SampledFrame> frames{{0, 0, QImage(100, 100, QImage::Format_RGB888)}};
    FrameMemo memo(1 << 20);
    memo.remember(a, *SourceRevision::current(a), frames);
    EXPECT_TRUE(memo.lookup(a));
    EXPECT_FALSE(memo.lookup(folder.file("b")));

    // A fixed time long past, so the file's revision differs from the remembered one although its
    // content is the same.
    struct utimbuf times {
        1000000, 1000000
    };
    ASSERT_EQ(::utime(QFile::encodeName(a).constData(), &times), 0);
    EXPECT_FALSE(memo.lookup(a));
    EXPECT_FALSE(memo.isEmpty()); // a stale entry stays until replaced

    memo.remember(a, *SourceRevision::current(a), frames);
    // 1024 × 1024 × 3 is 3145728 bytes, three times the budget. Such frames are not kept, and
    // remembering them also drops the entry for the first file, leaving the memo empty.
    std::vector<SampledFrame> huge{{0, 0, QImage(1024, 1024, QImage::Format_RGB888)}};
    memo.remember(folder.file("b"), *SourceRevision::current(folder.file("b")), huge);
    EXPECT_TRUE(memo.isEmpty());
    EXPECT_FALSE(memo.lookup(a));
}

TEST(FrameSamplerTest, FramesAreTheFfmpegProgramsOwnPixelsWhateverTheSizeAndColourTags)
{
    // The Python engine reads its frames through the ffmpeg program: the built-in frames must be the
    // same pixels, so both routes score the same pictures. Sizes kept as they are (below the
    // models' input, odd, 370 × 370), a size scaled down, one filmed on its side, and the colour
    // matrices and ranges a file may state.
    struct Case {
        const char* name;
        const char* source;
        QStringList encoding;
        const char* turned = nullptr; // the rotation the file states, in degrees
    };
    const QStringList yuv420{"-pix_fmt", "yuv420p"};
    const QStringList yuv444{"-pix_fmt", "yuv444p"};
    const std::vector<Case> cases{
        {"plain.mp4", "testsrc2=size=370x370", yuv420},
        {"bt709.mp4", "testsrc2=size=370x370", yuv420 + QStringList{"-colorspace", "bt709"}},
        {"full.mp4", "testsrc2=size=370x370", yuv420 + QStringList{"-color_range", "pc"}},
        {"jpeg.mp4", "testsrc2=size=370x370", {"-pix_fmt", "yuvj420p"}},
        {"bt2020.mp4", "testsrc2=size=370x370", yuv420 + QStringList{"-colorspace", "bt2020nc"}},
        {"odd.mp4", "testsrc=size=371x243", yuv444 + QStringList{"-colorspace", "smpte240m"}},
        {"small.mp4", "testsrc=size=101x79", yuv444 + QStringList{"-colorspace", "bt709"}},
        {"large.mp4", "testsrc2=size=1280x720", yuv420 + QStringList{"-colorspace", "bt709"}},
        // Filmed on its side and scaled down: turned upright first, as the ffmpeg program does.
        {"turned.mp4", "testsrc2=size=1280x720", yuv420, "90"},
        {"turnedodd.mp4", "testsrc=size=853x479", yuv444, "270"},
    };
    test::TempFolder folder;
    // Each clip lasts 2 s, so the sampler takes four frames, 0.5 s apart. Every one is compared
    // with what the ffmpeg program gives for the same file, moment and size.
    for (const Case& c : cases) {
        QString clip = makeClip(folder, c.name, QString::fromLatin1(c.source) + ":rate=10", 2, c.encoding);
        if (c.turned) {
            // The rotation is stated by the container, so it is written by copying the stream.
            const QString upright = clip;
            clip = folder.file(QStringLiteral("turned-") + QString::fromLatin1(c.name));
            ASSERT_EQ(
                QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", upright, "-c", "copy",
                                             "-metadata:s:v:0", QStringLiteral("rotate=") + c.turned, clip}),
                0)
                << c.name;
        }
        std::atomic_bool cancel = false;
        const auto frames = sampleFrames(clip, std::nullopt, 40, cancel);
        ASSERT_TRUE(frames) << c.name;
        ASSERT_EQ(frames->size(), 4u) << c.name;
        for (const SampledFrame& frame : *frames) {
            const QSize size = frame.image.size();
            QProcess ffmpeg;
            // The target size comes from the sampled frame, so this compares the pixels, not the
            // choice of size. The seek stands before the input, and the picture arrives on
            // standard output as packed RGB without a header.
            ffmpeg.start("ffmpeg",
                         {"-v", "error", "-nostdin", "-ss", QString::asprintf("%.6f", frame.time), "-i", clip,
                          "-frames:v", "1", "-vf",
                          QString::asprintf("scale=%d:%d:flags=bilinear", size.width(), size.height()), "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"});
            ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << c.name;
            const QByteArray pixels = ffmpeg.readAllStandardOutput();
            const auto rowBytes = qsizetype(size.width()) * 3;
            // Must hold before the rows are compared, as the loop reads this many bytes from the
            // output.
            ASSERT_EQ(pixels.size(), rowBytes * size.height()) << c.name;
            int differing = 0;
            // Compared by row because QImage may pad its rows while the raw output has none: 370
            // pixels are 1110 bytes in the output but 1112 in the image. Counting the rows that
            // differ shows whether a failure is local or covers the whole picture.
            for (int y = 0; y < size.height(); ++y)
                differing += std::memcmp(frame.image.constScanLine(y), pixels.constData() + y * rowBytes,
                                         size_t(rowBytes)) != 0;
            EXPECT_EQ(differing, 0) << c.name << " at " << frame.time << " s: rows that differ of "
                                    << size.height();
        }
    }
}
