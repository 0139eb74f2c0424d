// Poster frames and video lengths read in process with FFmpeg, against the programs a file
// manager would start for them: ffmpegthumbnailer for a poster, ffprobe for a length.

#include "BenchRatio.h"
#include "playback/MediaCache.h"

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

void PosterInProcess(benchmark::State& state)
{
    const QString support = fixture().dir.filePath("support");
    const QString poster =
        brc::localPosterPath(support, fixture().hdClip, true, QFileInfo(fixture().hdClip).size());
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(poster); // otherwise the poster is read back from its file
        state.ResumeTiming();
        const QImage image = brc::generatePoster(support, fixture().hdClip, true);
        if (image.isNull() || !QFile::exists(poster))
            state.SkipWithError("no poster was made");
    }
}

void FfmpegthumbnailerPoster(benchmark::State& state)
{
    const QString out = fixture().dir.filePath("ffmpegthumbnailer.jpg");
    for (auto _ : state)
        state.SetIterationTime(brc::bench::runReference(
            "ffmpegthumbnailer", {"-s", "320", "-i", fixture().hdClip, "-o", out}, false));
}

void LengthsInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& path : fixture().smallClips) {
            if (!brc::probeDuration(path))
                state.SkipWithError("a length was not read");
        }
    }
}

void FfprobeLengths(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = 0;
        for (const QString& path : fixture().smallClips)
            seconds += brc::bench::runReference(
                "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                false);
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK(PosterInProcess)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FfmpegthumbnailerPoster)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(LengthsInProcess)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FfprobeLengths)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    return brc::bench::runAndReport(
        argc, argv,
        {{"one 320x180 poster of a 1080p clip vs ffmpegthumbnailer", "PosterInProcess",
          "FfmpegthumbnailerPoster", 1.0},
         {"lengths of 200 videos vs ffprobe once per file", "LengthsInProcess", "FfprobeLengths", 0.25}});
}
