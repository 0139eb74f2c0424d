// A poster frame, whole process against whole process: this program started again with --poster
// (which makes only the poster) against ffmpegthumbnailer. The lengths of 200 videos, work against
// work in this process: ours against a plain libavformat loop that follows the same rule (the
// length the container's header states; the stream information read only when it states none).
// Usage: bench_media [--runs N] [--out DIR].

#include "BenchPairs.h"
#include "playback/MediaCache.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int lengthFileCount = 200;

void runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
}

// The clips, made once per run.
struct Fixture {
    QTemporaryDir dir;
    QString hdClip;
    QStringList smallClips;

    Fixture()
    {
        // Ten seconds of 1080p as a camera or a download has it: H.264 with B-frames.
        hdClip = dir.filePath("hd.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libx264", "-preset",
                   "veryfast", "-pix_fmt", "yuv420p", hdClip});

        // A folder of short videos in the common containers.
        const QString seed = dir.filePath("seed.mp4");
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=5", "-f", "lavfi", "-i", "sine=d=5", "-c:v",
                   "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", seed});
        const QStringList kinds{"mp4", "mkv", "mov", "avi"};
        for (const QString& kind : kinds) {
            if (kind != "mp4")
                runFfmpeg({"-i", seed, "-c", "copy", dir.filePath("seed." + kind)});
        }
        QDir().mkpath(dir.filePath("videos"));
        for (int i = 0; i < lengthFileCount; ++i) {
            const QString kind = kinds[i % kinds.size()];
            const QString path =
                dir.filePath(QString("videos/video-%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(kind));
            QFile::copy(dir.filePath("seed." + kind), path);
            smallClips.append(path);
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The container's stated length, or else its longest stream's; 0 when neither is known.
double headerLength(const AVFormatContext* format)
{
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
    }
    return longest;
}

// The reference length: open, take the length the header states, and read the stream
// information only when it states none.
double libavformatLength(const QString& path, int& probed)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    double seconds = headerLength(format);
    if (!(seconds > 0)) {
        ++probed;
        if (avformat_find_stream_info(format, nullptr) >= 0)
            seconds = headerLength(format);
    }
    avformat_close_input(&format);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    const QStringList args = app.arguments();
    // Our side's own process for the poster: the poster made from scratch, nothing else.
    if (args.size() == 4 && args[1] == "--poster") {
        const QString poster = brc::localPosterPath(args[2], args[3], true, QFileInfo(args[3]).size());
        QFile::remove(poster); // otherwise the poster is read back from its file
        const QImage image = brc::generatePoster(args[2], args[3], true);
        return image.isNull() || !QFile::exists(poster) ? 1 : 0;
    }
    int runs = 5;
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());

    Fixture& f = fixture();
    const QString self = QCoreApplication::applicationFilePath();
    const QString support = f.dir.filePath("support");
    if (QProcess::execute(self, {"--poster", support, f.hdClip}) != 0)
        std::printf("no poster was made\n");
    brc::bench::Report report("bench-media");
    const QString out = f.dir.filePath("ffmpegthumbnailer.jpg");
    const auto poster = brc::bench::interleave(
        [&] {
            brc::bench::processMs(self, {"--poster", support, f.hdClip});
        },
        [&] {
            brc::bench::processMs("ffmpegthumbnailer", {"-s", "320", "-i", f.hdClip, "-o", out});
        },
        std::max(runs, 9));
    report.pair("one 320x180 poster of a 1080p clip vs ffmpegthumbnailer", poster.first, poster.second, 0,
                1.0);

    int unread = 0;
    int probed = 0;
    const auto lengths = brc::bench::interleave(
        [&] {
            for (const QString& path : f.smallClips)
                if (!brc::probeDuration(path))
                    ++unread;
        },
        [&] {
            for (const QString& path : f.smallClips)
                if (!(libavformatLength(path, probed) > 0))
                    ++unread;
        },
        runs);
    if (unread)
        std::printf("%d lengths were not read\n", unread);
    std::printf("  the reference read the stream information of %d of %lld files a run\n",
                probed / (runs + 1), static_cast<long long>(f.smallClips.size()));
    // The same work on both sides: the goal is to add nothing to it beyond run-to-run noise.
    report.pair("lengths of 200 videos vs a libavformat loop, same rule", lengths.first, lengths.second, 0,
                1.05);
    report.write();
    return 0;
}
