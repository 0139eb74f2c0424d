// The analysis engine: Safe/NSFW over one-minute clips on the Python route (videos per minute),
// against python3-torch running the same TorchScript file on the same frames; the same on the
// built-in route (decoding in process, the image embedder and the Safe/NSFW model, the frame-vector
// cache emptied before each run), against python3-torch running both files on the same frames; and the
// engine's start to its first answer, cold (a new child that loads torch and the model) and warm (a request
// to a running child), against a bare python3 doing the same.
//
// Needs the built model packs (<build>/packs, made by the model-pack tests or
// scripts/packs/build_packs.py); without them it says so and exits 0. BRC_BENCH_CLIPS sets the
// number of clips (default 10; the goal's figure is 100).

#include "BenchPairs.h"
#include "BuildPaths.h"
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

namespace {

const QString buildDir = QStringLiteral(BRC_BUILD_DIR);
const QString python = QStringLiteral("/usr/bin/python3");

bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(3600 * 1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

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

// Scores the frames of every clip with the model, as the engine does after decoding; prints the
// milliseconds of the scoring alone.
const char* referenceScript = R"(
import sys, time, glob, torch
model = torch.jit.load(sys.argv[1]); model.eval()
frames = []
for path in sorted(glob.glob(sys.argv[2] + '/*.rgb')):
    w, h = [int(v) for v in path.rsplit('.', 2)[1].split('x')]
    frames.append(torch.frombuffer(bytearray(open(path, 'rb').read()), dtype=torch.uint8).reshape(h, w, 3))
start = time.perf_counter()
with torch.no_grad():
    for i in range(0, len(frames), 8):
        batch = [torch.nn.functional.interpolate(f.permute(2, 0, 1).unsqueeze(0).float() / 255.0, size=(224, 224),
                 mode='bilinear', align_corners=True) for f in frames[i:i + 8]]
        model(torch.cat(batch))
print((time.perf_counter() - start) * 1000)
)";

// The built-in route's model work: every frame through the image embedder and the Safe/NSFW model.
const char* bothModelsScript = R"(
import sys, time, glob, torch
embedder = torch.jit.load(sys.argv[1]); embedder.eval()
model = torch.jit.load(sys.argv[2]); model.eval()
frames = []
for path in sorted(glob.glob(sys.argv[3] + '/*.rgb')):
    w, h = [int(v) for v in path.rsplit('.', 2)[1].split('x')]
    frames.append(torch.frombuffer(bytearray(open(path, 'rb').read()), dtype=torch.uint8).reshape(h, w, 3))
start = time.perf_counter()
with torch.no_grad():
    for i in range(0, len(frames), 8):
        batch = torch.cat([torch.nn.functional.interpolate(f.permute(2, 0, 1).unsqueeze(0).float() / 255.0,
                           size=(224, 224), mode='bilinear', align_corners=True) for f in frames[i:i + 8]])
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
    const QString model = buildDir + "/packs/models/nsfw";
    if (!QFileInfo::exists(model + "/model.pt")) {
        std::printf("bench_analysis: no built model packs in %s — run the model-pack tests or "
                    "scripts/packs/build_packs.py first; skipped\n",
                    qPrintable(buildDir + "/packs"));
        return 0;
    }
    const int clips = qEnvironmentVariableIntValue("BRC_BENCH_CLIPS") > 0
                          ? qEnvironmentVariableIntValue("BRC_BENCH_CLIPS")
                          : 10;
    const int runs = 5;
    bench::Report report("bench_analysis");

    QTemporaryDir support;
    QDir().mkpath(support.filePath("tags"));
    run("cp", {"-r", model, support.filePath(modelpaths::nsfwModel)});
    const QString clipDir = buildDir + "/bench-clips";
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
    // The same frames the engine samples (every 5 s of a minute, fit into 384×384), as raw RGB.
    QTemporaryDir frames;
    for (const QString& path : paths)
        for (int t = 0; t < 60; t += 5)
            run("ffmpeg",
                {"-v", "error", "-nostdin", "-ss", QString::number(t), "-i", path, "-frames:v", "1", "-vf",
                 "scale=384:216:flags=bilinear", "-f", "rawvideo", "-pix_fmt", "rgb24",
                 frames.filePath(QString("%1-%2.384x216.rgb").arg(QFileInfo(path).baseName()).arg(t))});

    setCurrentProfileSlug("bench");
    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.usesBuiltInEngine = [] { return false; };
    AnalysisEngine engine(options);
    AnalysisStore store(support.path(), "bench");

    // Videos per minute: our whole Python route (sampling with ffmpeg and scoring) against the
    // model's work alone in python3-torch.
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
    run(python, {"-c", referenceScript, model + "/model.pt", frames.path()});
    for (int i = 0; i < runs; ++i) {
        oursMs.push_back(bench::timeMs(ours));
        referenceMs.push_back(
            run(python, {"-c", referenceScript, model + "/model.pt", frames.path()}).toDouble());
    }
    const auto oursTiming = bench::summarize(oursMs), referenceTiming = bench::summarize(referenceMs);
    report.pair(QString("Safe/NSFW, %1 one-minute clips, Python route").arg(clips).toStdString(), oursTiming,
                referenceTiming, 0);
    report.value("Python route: videos per minute", clips * 60000.0 / oursTiming.median, "videos/min");
    report.value("python3-torch, model alone: videos per minute", clips * 60000.0 / referenceTiming.median,
                 "videos/min");

    // The built-in route over the same clips: each run embeds every frame again.
    const QString embedder = buildDir + "/packs/models/embedder";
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
    const QStringList bothArguments{"-c", bothModelsScript, embedder + "/model.pt", model + "/model.pt",
                                    frames.path()};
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
    report.value("python3-torch, both models alone: videos per minute", clips * 60000.0 / bothTiming.median,
                 "videos/min");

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
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
