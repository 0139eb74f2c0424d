// The analysis engine: Safe/NSFW over one-minute clips on the Python route (videos per minute),
// against python3-torch decoding the same clips (PyAV, the same sample times and frame size) and
// running the same TorchScript file; the same on the built-in route (decoding in process, the image
// embedder and the Safe/NSFW model, the frame-vector cache emptied before each run), against
// python3-torch decoding the clips and running both files; and the engine's start to its first
// answer, cold (a new child that loads torch and the model) and warm (a request to a running child),
// against a bare python3 doing the same.
//
// Needs the built model packs (<build>/packs, built on first need as the model-pack tests build
// them); when they cannot be built the benchmark fails. BRC_BENCH_CLIPS sets the number of clips
// (default 10; the goal's figure is 100).

#include "BenchPairs.h"
#include "BuiltPacks.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "suggestions/LocalClassifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace brc;
using brc::bench::waitUntil;

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The engine's sampling as python3 does it with PyAV (libavformat and libavcodec in process, as
// ours): every 5 s of the minute, the first frame at or after the time (a seek back to the key
// frame, then decoding forward), two decoding threads, fit into 384x384 with bilinear scaling.
const char* decodingPart = R"(
import sys, time, torch, av
def sampled(path):
    with av.open(path) as container:
        stream = container.streams.video[0]
        stream.thread_count = 2
        unit = float(stream.time_base)
        begin = stream.start_time or 0
        w, h = stream.codec_context.width, stream.codec_context.height
        k = min(1.0, 384 / max(w, h))
        size = (max(1, round(w * k)), max(1, round(h * k)))
        frames = []
        for t in range(0, 60, 5):
            container.seek(begin + int(t / unit), stream=stream, backward=True)
            for frame in container.decode(stream):
                if frame.pts is not None and (frame.pts - begin) * unit >= t - 1e-9:
                    frames.append(torch.from_numpy(frame.to_ndarray(width=size[0], height=size[1], format='rgb24')))
                    break
        return frames
def batches(frames):
    for i in range(0, len(frames), 8):
        yield torch.cat([torch.nn.functional.interpolate(f.permute(2, 0, 1).unsqueeze(0).float() / 255.0,
                         size=(224, 224), mode='bilinear', align_corners=True) for f in frames[i:i + 8]])
)";

// Decodes every clip and scores its frames with the model; prints the milliseconds of the whole.
const char* referenceScript = R"(
model = torch.jit.load(sys.argv[1]); model.eval()
start = time.perf_counter()
with torch.no_grad():
    for path in sys.argv[2:]:
        for batch in batches(sampled(path)):
            model(batch)
print((time.perf_counter() - start) * 1000)
)";

// The built-in route's work: every clip decoded, every frame through the image embedder and the
// Safe/NSFW model.
const char* bothModelsScript = R"(
embedder = torch.jit.load(sys.argv[1]); embedder.eval()
model = torch.jit.load(sys.argv[2]); model.eval()
start = time.perf_counter()
with torch.no_grad():
    for path in sys.argv[3:]:
        for batch in batches(sampled(path)):
            v = embedder(batch)
            v = v / v.norm(dim=1, keepdim=True)
            model(batch)
print((time.perf_counter() - start) * 1000)
)";

const char* startScript = R"(
import sys, json, torch
model = torch.jit.load(sys.argv[1]); model.eval()
print(json.dumps({"type": "done", "id": 1, "ok": True}), flush=True)
)";

const char* echoScript = R"(
import sys, json
for line in sys.stdin:
    r = json.loads(line)
    print(json.dumps({"type": "done", "id": r["id"], "ok": True}), flush=True)
)";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    bench::Report report("bench_analysis");
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        bench::failf(report, "the model packs could not be built:\n%s", qPrintable(error));
        report.write();
        return report.exitCode();
    }
    const QString model = packs + "/models/nsfw";
    const int clips = qEnvironmentVariableIntValue("BRC_BENCH_CLIPS") > 0
                          ? qEnvironmentVariableIntValue("BRC_BENCH_CLIPS")
                          : 10;
    const int runs = 5;

    QTemporaryDir support;
    QDir().mkpath(support.filePath("tags"));
    run("cp", {"-r", model, support.filePath(modelpaths::nsfwModel)});
    // The clips are made once and kept in the output folder for later runs.
    const QString clipDir = bench::outputFolder() + "/analysis-clips";
    QDir().mkpath(clipDir);
    QStringList paths;
    for (int i = 0; i < clips; ++i) {
        const QString path = clipDir + QString("/clip%1.mp4").arg(i, 3, 10, QChar('0'));
        if (!QFileInfo::exists(path))
            run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QString("testsrc2=size=640x360:rate=25,hue=h=%1").arg(i * 7), "-t", "60", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
        paths.append(path);
    }
    const QString decoding = QString::fromUtf8(decodingPart);

    setCurrentProfileSlug("bench");
    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.usesBuiltInEngine = [] { return false; };
    AnalysisEngine engine(options);
    AnalysisStore store(support.path(), "bench");

    // Videos per minute: our whole Python route (sampling with ffmpeg and scoring) against
    // python3-torch decoding the same frames and scoring them.
    auto ours = [&] {
        store.requeue(paths);
        store.enqueue(paths);
        bool finished = false;
        engine.analyse(&store, paths, [&] { finished = true; });
        waitUntil([&] { return finished; });
        if (engine.doneCount() != clips)
            std::fprintf(stderr, "only %d of %d clips analysed: %s\n", engine.doneCount(), clips,
                         qPrintable(engine.phaseText()));
    };
    std::vector<double> oursMs, referenceMs;
    ours();
    const QStringList referenceArguments =
        QStringList{"-c", decoding + QString::fromUtf8(referenceScript), model + "/model.pt"} + paths;
    run(python, referenceArguments);
    for (int i = 0; i < runs; ++i) {
        oursMs.push_back(bench::timeMs(ours));
        referenceMs.push_back(run(python, referenceArguments).toDouble());
    }
    const auto oursTiming = bench::summarize(oursMs), referenceTiming = bench::summarize(referenceMs);
    report.pair(QString("Safe/NSFW, %1 one-minute clips, Python route").arg(clips).toStdString(), oursTiming,
                referenceTiming, 0);
    report.value("Python route: videos per minute", clips * 60000.0 / oursTiming.median, "videos/min");
    report.value("python3-torch, decoding and the model: videos per minute",
                 clips * 60000.0 / referenceTiming.median, "videos/min");

    // The built-in route over the same clips: each run embeds every frame again.
    const QString embedder = packs + "/models/embedder";
    run("cp", {"-r", embedder, support.filePath(modelpaths::visionModel)});
    AnalysisEngine::Options builtInOptions = options;
    builtInOptions.usesBuiltInEngine = [] { return true; };
    const QString root = support.path();
    builtInOptions.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
    AnalysisEngine builtIn(builtInOptions);
    auto oursBuiltIn = [&] {
        QDir(support.filePath("frames")).removeRecursively();
        store.requeue(paths);
        store.enqueue(paths);
        bool finished = false;
        builtIn.analyse(&store, paths, [&] { finished = true; });
        waitUntil([&] { return finished; });
        if (builtIn.doneCount() != clips)
            std::fprintf(stderr, "built-in: only %d of %d clips analysed: %s\n", builtIn.doneCount(), clips,
                         qPrintable(builtIn.phaseText()));
    };
    const QStringList bothArguments = QStringList{"-c", decoding + QString::fromUtf8(bothModelsScript),
                                                  embedder + "/model.pt", model + "/model.pt"} +
                                      paths;
    std::vector<double> builtInMs, bothMs;
    oursBuiltIn();
    run(python, bothArguments);
    for (int i = 0; i < runs; ++i) {
        builtInMs.push_back(bench::timeMs(oursBuiltIn));
        bothMs.push_back(run(python, bothArguments).toDouble());
    }
    const auto builtInTiming = bench::summarize(builtInMs), bothTiming = bench::summarize(bothMs);
    report.pair(QString("Safe/NSFW, %1 one-minute clips, built-in route").arg(clips).toStdString(),
                builtInTiming, bothTiming, 0, 1.0);
    report.value("built-in route: videos per minute", clips * 60000.0 / builtInTiming.median, "videos/min");
    report.value("python3-torch, decoding and both models: videos per minute",
                 clips * 60000.0 / bothTiming.median, "videos/min");

    // Engine start to first answer, cold: a new child that loads torch and the model.
    auto coldOurs = [&] {
        AnalysisEngine fresh(options);
        bool done = false;
        fresh.ensureModel([&] { done = true; });
        waitUntil([&] { return done; });
    };
    auto coldReference = [&] { run(python, {"-c", startScript, model + "/model.pt"}); };
    auto [coldA, coldB] = bench::interleave(coldOurs, coldReference, runs);
    report.pair("engine start to first answer, cold", coldA, coldB, 0);

    // Warm: a request to a running child.
    QProcess echo;
    echo.start(python, {"-c", echoScript});
    echo.waitForStarted();
    int echoID = 0;
    auto warmOurs = [&] {
        bool done = false;
        engine.request(QJsonObject{{"cmd", "ensure_model"}}, {}, std::chrono::milliseconds(0),
                       [&](auto) { done = true; });
        waitUntil([&] { return done; });
    };
    auto warmReference = [&] {
        echo.write(QString("{\"id\": %1, \"cmd\": \"x\"}\n").arg(++echoID).toUtf8());
        while (!echo.canReadLine())
            echo.waitForReadyRead(1000);
        echo.readLine();
    };
    std::vector<double> wa, wb;
    for (int i = 0; i < 50; ++i) {
        wa.push_back(bench::timeMs(warmOurs));
        wb.push_back(bench::timeMs(warmReference));
    }
    report.pair("engine request round trip, warm", bench::summarize(wa), bench::summarize(wb), 0);
    echo.closeWriteChannel();
    echo.waitForFinished();
    report.write();
    return report.exitCode();
}
