// The costly paths of the built-in analysis, each against a reference doing the same work:
// - frame embedding, batches of 8: our embedder (frame preparation, the pack's MobileNetV2
//   TorchScript file in the AI module, unit length) on 8 sampled frames, against python3-torch
//   preparing the same frames the same way and running the same file with the same number of
//   threads (time per batch; images per second printed).
//
// - look-alike ranking, top 30 of 100,000 × 1280 vectors (BRC_BENCH_ROWS for another count)
//   against one float matrix–vector product in numpy and its top 30 (argpartition), on the same
//   data in memory; the memory the frame-vector cache takes per 100,000 frames is printed.
//
//   bench_suggestions        writes build/bench_suggestions.json

#include "BenchPairs.h"
#include "BuildPaths.h"
#include "BuiltPacks.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/AIModule.h"
#include "suggestions/FrameSampler.h"
#include "suggestions/LookAlikes.h"
#include "suggestions/VisionEmbedder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>

using namespace brc;
using brc::bench::Report;

namespace {

void embeddingBench(Report& report)
{
    const std::string label = "Frame embedding, batch 8, vs python3-torch";
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        std::printf("%s: the packs could not be built:\n%s\n", label.c_str(), qPrintable(error));
        return;
    }
    QTemporaryDir support;
    const QString folder = support.filePath(modelpaths::visionModel);
    QDir().mkpath(folder);
    for (const char* file : {"model.pt", "model.json"})
        QFile::copy(packs + "/models/embedder/" + file, folder + "/" + file);
    // Eight frames of a generated clip, as the sampler gives them (384 × 216).
    const QString clip = support.filePath("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=640x360:rate=10", "-t",
                            "60", "-pix_fmt", "yuv420p", clip});
    ffmpeg.waitForFinished(-1);
    std::atomic_bool cancel = false;
    auto sampled = FrameSampler::sampleFrames(clip, std::nullopt, 40, cancel);
    if (sampled && sampled->size() >= 8)
        sampled->resize(8);
    if (!sampled || sampled->size() != 8) {
        std::printf("%s: the clip could not be sampled\n", label.c_str());
        return;
    }
    QFile raw(support.filePath("frames.rgb"));
    raw.open(QIODevice::WriteOnly);
    for (const auto& frame : *sampled) {
        for (int y = 0; y < frame.image.height(); ++y)
            raw.write(reinterpret_cast<const char*>(frame.image.constScanLine(y)), frame.image.width() * 3);
    }
    raw.close();
    const QSize size = sampled->front().image.size();

    const int threads = std::min(2, QThread::idealThreadCount());
    auto runtime = AIModule::runtime();
    if (!runtime) {
        std::printf("%s: %s\n", label.c_str(), qPrintable(runtime.error()));
        return;
    }
    (*runtime)->setThreadCount(threads);
    auto embedder = VisionEmbedder::create(support.path());
    if (!embedder) {
        std::printf("%s: %s\n", label.c_str(), qPrintable(embedder.error().text()));
        return;
    }
    const int batches = 4;
    QProcess python;
    python.start(
        "/usr/bin/python3",
        {"-c",
         QString("import sys, time, torch\n"
                 "torch.set_num_threads(%1)\n"
                 "m = torch.jit.load(sys.argv[1])\n"
                 "w, h = %2, %3\n"
                 "raw = bytearray(open(sys.argv[2], 'rb').read())\n"
                 "print('ready', flush=True)\n"
                 "for line in sys.stdin:\n"
                 "    n = int(line)\n"
                 "    start = time.perf_counter()\n"
                 "    with torch.inference_mode():\n"
                 "        for _ in range(n):\n"
                 "            x = torch.frombuffer(raw, dtype=torch.uint8).reshape(8, h, w, 3)\n"
                 "            x = x.permute(0, 3, 1, 2).float() / 255.0\n"
                 "            x = torch.nn.functional.interpolate(x, size=(224, 224), mode='bilinear', "
                 "align_corners=True)\n"
                 "            v = m(x)\n"
                 "            v = v / v.norm(dim=1, keepdim=True)\n"
                 "    print(time.perf_counter() - start, flush=True)\n")
             .arg(threads)
             .arg(size.width())
             .arg(size.height()),
         folder + "/model.pt", raw.fileName()});
    python.waitForReadyRead(600000);
    python.readLine();
    const auto reference = [&] {
        python.write(QByteArray::number(batches) + "\n");
        python.waitForReadyRead(600000);
        return 1000.0 * python.readLine().trimmed().toDouble() / batches;
    };
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < batches; ++i)
            (void)embedder->embed(*sampled, cancel);
        return timer.nsecsElapsed() / 1e6 / batches;
    };
    const auto [mine, theirs] = bench::interleaveMeasured(ours, reference, 5);
    python.closeWriteChannel();
    python.waitForFinished();
    report.pair(label + " (ms per batch)", mine, theirs, 0, 1.0);
    report.value("  ours, images per second (median)", 8000.0 / mine.median, "images/s");
    report.value("  python3-torch, images per second (median)", 8000.0 / theirs.median, "images/s");
}

void lookAlikeBench(Report& report)
{
    const std::string label = "Look-alikes top 30 of 100,000 x 1280 vs numpy";
    const qint64 rows = qEnvironmentVariableIsSet("BRC_BENCH_ROWS")
                            ? qEnvironmentVariable("BRC_BENCH_ROWS").toLongLong()
                            : 100000;
    const qint64 dim = 1280;
    QTemporaryDir scratch;
    const QString file = scratch.filePath("vectors.f32");
    std::vector<float> matrix(static_cast<size_t>(rows * dim));
    QRandomGenerator random(11);
    for (float& v : matrix)
        v = float(random.generateDouble() - 0.5);
    std::vector<float> direction(static_cast<size_t>(dim));
    for (float& v : direction)
        v = float(random.generateDouble() - 0.5);
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(reinterpret_cast<const char*>(direction.data()), qint64(direction.size() * 4));
        out.write(reinterpret_cast<const char*>(matrix.data()), qint64(matrix.size() * 4));
    }
    QProcess python;
    python.start("/usr/bin/python3", {"-c",
                                      QString("import sys, time, numpy as np\n"
                                              "raw = np.fromfile(sys.argv[1], dtype=np.float32)\n"
                                              "d = raw[:%2]\n"
                                              "m = raw[%2:].reshape(%1, %2)\n"
                                              "print('ready', flush=True)\n"
                                              "for line in sys.stdin:\n"
                                              "    start = time.perf_counter()\n"
                                              "    s = m @ d\n"
                                              "    top = np.argpartition(-s, 30)[:30]\n"
                                              "    top = top[np.argsort(-s[top], kind='stable')]\n"
                                              "    print(time.perf_counter() - start, flush=True)\n")
                                          .arg(rows)
                                          .arg(dim),
                                      file});
    if (!python.waitForReadyRead(600000)) {
        std::printf("%s: python3 with numpy did not start\n", label.c_str());
        return;
    }
    python.readLine();
    const auto reference = [&] {
        python.write("go\n");
        while (!python.canReadLine() && python.waitForReadyRead(600000)) {
        }
        return 1000.0 * python.readLine().trimmed().toDouble();
    };
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        const auto top = LookAlikes::topRows(matrix.data(), rows, dim, direction, 30);
        (void)top;
        return timer.nsecsElapsed() / 1e6;
    };
    const auto [mine, theirs] = bench::interleaveMeasured(ours, reference, 7);
    python.closeWriteChannel();
    python.waitForFinished();
    report.pair(label, mine, theirs, 0, 1.0);
    // One file of dim floats per frame, in blocks of 4 KiB on a usual file system.
    const double perFrame = double(dim * 4);
    report.value("  frame-vector cache per 100,000 frames", perFrame * 100000 / 1048576.0, "MiB");
    report.value("  on disk with 4 KiB blocks", std::ceil(perFrame / 4096) * 4096 * 100000 / 1048576.0,
                 "MiB");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Report report("bench_suggestions");
    embeddingBench(report);
    lookAlikeBench(report);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
