// The costly paths of the built-in analysis, each against a reference doing the same work:
// - frame embedding, batches of 8: our embedder (frame preparation, the pack's MobileNetV2
//   TorchScript file in the AI module, unit length) on 8 sampled frames, against python3-torch
//   preparing the same frames the same way and running the same file with the same number of
//   threads (time per batch; images per second printed).
//
// - look-alike ranking, top 30 of 100,000 × 1280 vectors (BRC_BENCH_ROWS for another count)
//   against one float matrix–vector product in numpy and its top 30 (argpartition), on the same
//   data in memory.
//
// - time to the chips: the tag ideas for the playing video (already analysed) with 20,000 analysed
//   videos of 2 frames each in the frame-vector cache, 500 tags with 10 example videos each and 500
//   trained heads (BRC_BENCH_VIDEOS for another count), through the analysis engine's built-in
//   route, against numpy doing the same work on the same files (read every cached vector for the
//   library mean, the tags' example vectors for their prototypes, the heads file, score and rank);
//   the disk the frame-vector cache of that library takes is measured.
//
//   bench_suggestions [--out DIR]    writes bench_suggestions.json in the output folder

#include "BenchPairs.h"
#include "BuildPaths.h"
#include "BuiltPacks.h"
#include "analysis/AnalysisEngine.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/AIModule.h"
#include "suggestions/FrameSampler.h"
#include "suggestions/LocalClassifier.h"
#include "suggestions/LookAlikes.h"
#include "suggestions/TrainedHeads.h"
#include "suggestions/VisionEmbedder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using namespace brc;
using brc::bench::Report;

namespace {

void embeddingBench(Report& report)
{
    const std::string label = "Frame embedding, batch 8, vs python3-torch";
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        brc::bench::failf(report, "%s: the packs could not be built:\n%s\n", label.c_str(),
                          qPrintable(error));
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
        brc::bench::failf(report, "%s: the clip could not be sampled\n", label.c_str());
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
        brc::bench::failf(report, "%s: %s\n", label.c_str(), qPrintable(runtime.error()));
        return;
    }
    (*runtime)->setThreadCount(threads);
    auto embedder = VisionEmbedder::create(support.path());
    if (!embedder) {
        brc::bench::failf(report, "%s: %s\n", label.c_str(), qPrintable(embedder.error().text()));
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
    const qint64 rows = qEnvironmentVariableIsSet("BRC_BENCH_ROWS")
                            ? qEnvironmentVariable("BRC_BENCH_ROWS").toLongLong()
                            : 100000;
    const std::string label = "Look-alikes top 30 of " +
                              QLocale(QLocale::English).toString(rows).toStdString() + " x 1280 vs numpy";
    const qint64 dim = 1280;
    // Unit video vectors, as the look-alike search holds them, and a direction long enough that
    // about one video in ten scores 0.1 or more.
    QRandomGenerator random(11);
    const auto unitRandom = [&](double length) {
        LookAlikes::Vector v(static_cast<size_t>(dim));
        for (double& x : v)
            x = random.generateDouble() - 0.5;
        const double norm = std::sqrt(LookAlikes::dot(v, v));
        for (double& x : v)
            x *= length / norm;
        return v;
    };
    const LookAlikes::Vector direction = unitRandom(0.08 * std::sqrt(double(dim)) / 1.3);
    std::vector<LookAlikes::Vector> vectors;
    vectors.reserve(static_cast<size_t>(rows));
    for (qint64 r = 0; r < rows; ++r)
        vectors.push_back(unitRandom(1.0));
    std::vector<LookAlikes::Scorable> pool;
    for (qint64 r = 0; r < rows; ++r)
        pool.emplace_back(QString::number(r), &vectors[size_t(r)]);

    QTemporaryDir scratch;
    const QString file = scratch.filePath("vectors.f64");
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(reinterpret_cast<const char*>(direction.data()), qint64(direction.size() * 8));
        for (const auto& v : vectors)
            out.write(reinterpret_cast<const char*>(v.data()), qint64(v.size() * 8));
    }
    // The same doubles, the same threshold, rounding and order: a matrix product, then the
    // candidates sorted by rounded score and row.
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  QString("import sys, time, numpy as np\n"
                          "raw = np.fromfile(sys.argv[1], dtype=np.float64)\n"
                          "d = raw[:%2]\n"
                          "m = raw[%2:].reshape(%1, %2)\n"
                          "print('ready', flush=True)\n"
                          "for line in sys.stdin:\n"
                          "    start = time.perf_counter()\n"
                          "    s = m @ d\n"
                          "    keep = np.flatnonzero(s >= 0.1)\n"
                          "    r = np.round(s[keep], 4)\n"
                          "    top = keep[np.lexsort((keep, -r))[:30]]\n"
                          "    print(time.perf_counter() - start, len(keep), flush=True)\n")
                      .arg(rows)
                      .arg(dim),
                  file});
    if (!python.waitForReadyRead(600000)) {
        brc::bench::failf(report, "%s: python3 with numpy did not start\n", label.c_str());
        return;
    }
    python.readLine();
    qint64 passing = 0;
    // Both sides are bound by memory bandwidth on every core: each starts after a pause, so the
    // other's threads (numpy's OpenMP workers spin after a product) have left the cores, and
    // more runs than usual keep the medians steady.
    const auto settle = [] { QThread::msleep(100); };
    const auto reference = [&] {
        settle();
        python.write("go\n");
        while (!python.canReadLine() && python.waitForReadyRead(600000)) {
        }
        const auto fields = python.readLine().trimmed().split(' ');
        passing = fields.value(1).toLongLong();
        return 1000.0 * fields.value(0).toDouble();
    };
    size_t kept = 0;
    const auto ours = [&] {
        settle();
        QElapsedTimer timer;
        timer.start();
        kept = LookAlikes::rank(direction, pool, 30).size();
        return timer.nsecsElapsed() / 1e6;
    };
    const auto [mine, theirs] = bench::interleaveMeasured(ours, reference, 15);
    python.closeWriteChannel();
    python.waitForFinished();
    report.pair(label, mine, theirs, 0, 1.0);
    std::printf("  %lld of %lld videos score 0.1 or more; %zu kept\n", passing, rows, kept);
}

const char* chipsScript = R"(
import sys, os, json, time, base64, numpy as np
root, playing, examples_file, heads_file = sys.argv[1:5]
space = os.path.join(root, 'frames', 'siglip2_base')
examples = json.load(open(examples_file))
frame_keys = open(playing).read().split()
print('ready', flush=True)
def vec(key):
    return np.fromfile(os.path.join(space, key[:2], key + '.f32'), dtype='<f4').astype(np.float64)
def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v
for line in sys.stdin:
    start = time.perf_counter()
    frames = np.stack([np.fromfile(os.path.join(space, k[:2], k + '.f32'), dtype='<f4') for k in frame_keys])
    keys = sorted(name[:-4] for sub in sorted(os.listdir(space)) for name in os.listdir(os.path.join(space, sub)))
    baseline = unit(sum(vec(k) for k in keys) / len(keys))
    heads = json.load(open(heads_file))
    ideas = []
    for tag, w in sorted(heads['tags'].items()):
        weights = np.frombuffer(base64.b64decode(w['w']), dtype='<f4')
        p = 1.0 / (1.0 + np.exp(-(frames @ weights + np.float32(w['b']))))
        if (p >= 0.5).sum() >= 2:
            ideas.append((tag, round(float(p.max()), 4), 'trained'))
    for tag in sorted(examples):
        means = [sum(vec(k) for k in hs) / len(hs) for _, hs in sorted(examples[tag].items())]
        direction = unit(sum(means) / len(means)) - baseline
        s = frames.astype(np.float64) @ direction
        if (s >= 0.1).sum() >= 2:
            ideas.append((tag, round(float(s.max()), 4), 'library'))
    ideas.sort(key=lambda i: -i[1])
    print((time.perf_counter() - start) * 1000, len(ideas[:8]), flush=True)
)";

void chipsBench(Report& report)
{
    const int videos = qEnvironmentVariableIsSet("BRC_BENCH_VIDEOS")
                           ? qEnvironmentVariableIntValue("BRC_BENCH_VIDEOS")
                           : 20000;
    const int tagCount = 500, examplesPerTag = 10, framesPerVideo = 2;
    const std::string label = "Time to the chips, " + std::to_string(videos) + " videos, 500 tags, vs numpy";
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        brc::bench::failf(report, "%s: the packs could not be built:\n%s\n", label.c_str(),
                          qPrintable(error));
        return;
    }
    QTemporaryDir support;
    const QString folder = support.filePath(modelpaths::visionModel);
    QDir().mkpath(folder);
    for (const char* file : {"model.pt", "model.json"})
        QFile::copy(packs + "/models/embedder/" + file, folder + "/" + file);
    const QString clip = support.filePath("playing.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10", "-t",
                            "30", "-pix_fmt", "yuv420p", clip});
    ffmpeg.waitForFinished(-1);

    // The library in the cache: random unit vectors, one file per frame.
    const qint64 dim = 1280;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), dim);
    QRandomGenerator random(7);
    const auto randomUnit = [&] {
        std::vector<float> v(static_cast<size_t>(dim));
        double norm = 0;
        for (float& x : v) {
            x = float(random.generateDouble());
            norm += double(x) * x;
        }
        for (float& x : v)
            x = float(x / std::sqrt(norm));
        return v;
    };
    std::vector<QStringList> hashes(static_cast<size_t>(videos));
    for (int i = 0; i < videos; ++i) {
        for (int f = 0; f < framesPerVideo; ++f) {
            const QString key = QString("%1").arg(quint64(i) * 8 + f + 1, 32, 16, QChar('0'));
            cache.store(key, randomUnit());
            hashes[size_t(i)].append(key);
        }
    }
    // The frame-vector cache as written, measured on disk: its files and the blocks they take.
    {
        qint64 files = 0, bytes = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 QFile::encodeName(support.filePath(EmbeddingCache::folderName)).toStdString(), error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            struct stat info {};
            if (it->is_regular_file(error) && ::stat(it->path().c_str(), &info) == 0) {
                ++files;
                bytes += qint64(info.st_blocks) * 512;
            }
        }
        report.value("  frame-vector cache files (counted)", double(files), "files");
        report.value("  frame-vector cache on disk (allocated blocks, measured)", double(bytes) / 1048576.0,
                     "MiB");
        if (files > 0)
            report.value("  the same per 100,000 frames (measured size per file)",
                         double(bytes) / double(files) * 100000 / 1048576.0, "MiB");
    }
    std::map<QString, BuiltInClassifier::FrameHashes> libraryTags;
    QJsonObject examplesJson;
    for (int t = 0; t < tagCount; ++t) {
        const QString tag = QString("Tag %1").arg(t, 3, 10, QChar('0'));
        QJsonObject byVideo;
        for (int e = 0; e < examplesPerTag; ++e) {
            const int video = (t * 37 + e * 1009) % videos;
            const QString key = QString("/videos/v%1.mp4").arg(video);
            libraryTags[tag][key] = hashes[size_t(video)];
            byVideo.insert(key, QJsonArray::fromStringList(hashes[size_t(video)]));
        }
        examplesJson.insert(tag, byVideo);
    }
    const QString examplesFile = support.filePath("examples.json");
    {
        QFile out(examplesFile);
        out.open(QIODevice::WriteOnly);
        out.write(QJsonDocument(examplesJson).toJson(QJsonDocument::Compact));
    }
    setCurrentProfileSlug("bench");
    TrainedHeads heads;
    heads.slug = QString::fromLatin1(LocalClassifier::headsSlug);
    heads.dim = dim;
    for (int t = 0; t < tagCount; ++t) {
        LogisticHead head;
        head.w = randomUnit();
        head.b = t % 50 == 0 ? 0.5f : -0.5f; // every fiftieth head fires on any frame
        head.n = 20;
        heads.tags[QString("Tag %1").arg(t, 3, 10, QChar('0'))] = head;
    }
    if (auto saved = TrainedHeads::save(heads, support.path(), "bench", false); !saved) {
        brc::bench::failf(report, "%s: %s\n", label.c_str(), qPrintable(saved.error().text()));
        return;
    }

    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.usesBuiltInEngine = [] { return true; };
    const QString root = support.path();
    options.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
    AnalysisEngine engine(options);
    int chips = 0;
    const auto ask = [&] {
        std::optional<std::optional<SuggestionsResult>> answer;
        QElapsedTimer timer;
        timer.start();
        engine.suggestTags(clip, false, false, libraryTags, [&](auto r) { answer = r; });
        while (!answer)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        chips = *answer ? int((*answer)->suggestions.size()) : -1;
        return timer.nsecsElapsed() / 1e6;
    };
    // The first request decodes and embeds the playing video; the chips are then asked for again.
    const double first = ask();
    auto classifier = std::dynamic_pointer_cast<LocalClassifier>(engine.builtInClassifier());
    std::atomic_bool cancel = false;
    const auto embedded = classifier->embedFrames(clip, cancel);
    QFile playing(support.filePath("playing.txt"));
    playing.open(QIODevice::WriteOnly);
    for (const auto& hash : embedded->hashes)
        playing.write((hash.value_or(QString()) + "\n").toUtf8());
    playing.close();

    QProcess python;
    python.start("/usr/bin/python3", {"-c", chipsScript, support.path(), playing.fileName(), examplesFile,
                                      TrainedHeads::path(support.path(), heads.slug, "bench")});
    if (!python.waitForReadyRead(600000)) {
        brc::bench::failf(report, "%s: python3 with numpy did not start\n", label.c_str());
        return;
    }
    python.readLine();
    int referenceChips = 0;
    // Both sides are bound by memory bandwidth on every core: each starts after a pause, so the
    // other's threads (numpy's OpenMP workers spin after a product) have left the cores, and
    // more runs than usual keep the medians steady.
    const auto settle = [] { QThread::msleep(100); };
    const auto reference = [&] {
        settle();
        python.write("go\n");
        while (!python.canReadLine() && python.waitForReadyRead(600000)) {
        }
        const QList<QByteArray> fields = python.readLine().trimmed().split(' ');
        referenceChips = fields.value(1).toInt();
        return fields.value(0).toDouble();
    };
    const auto [mine, theirs] = bench::interleaveMeasured(ask, reference, 5);
    python.closeWriteChannel();
    python.waitForFinished();
    report.pair(label, mine, theirs, 0, 1.0);
    report.value("  first request (decoding and embedding the video)", first, "ms");
    report.value("  chips shown, ours", chips, "");
    report.value("  chips shown, numpy", referenceChips, "");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    Report report("bench_suggestions");
    // Part names on the command line (embedding, lookalikes, chips) run only those parts; other
    // arguments (scripts/bench.sh passes its own to every benchmark) leave every part to run.
    const QStringList parts{"embedding", "lookalikes", "chips"};
    QStringList only;
    for (const QString& argument : app.arguments().mid(1))
        if (parts.contains(argument))
            only << argument;
    const auto runs = [&](const char* name) { return only.isEmpty() || only.contains(name); };
    if (runs("embedding"))
        embeddingBench(report);
    if (runs("lookalikes"))
        lookAlikeBench(report);
    if (runs("chips"))
        chipsBench(report);
    report.write();
    return report.exitCode();
}
