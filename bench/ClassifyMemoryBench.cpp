// The program's resident memory over repeated Safe/NSFW runs of the built-in route (frames
// decoded in process, the image embedder and the Safe/NSFW model on the AI module), against its
// own resident memory before the first run: each run classifies new clips of 4, 15 and 60 seconds,
// as a user's folder brings them; then the program stays idle for a minute. What inference no
// longer needs must come back: "MISSED" when the memory after the idle minute has not come down
// at least halfway from its level after the first run to its level before the runs (the models
// and the module's code stay loaded, so it cannot come all the way).
//
// Prints the resident memory before the runs (sampled five times), after each run (min and
// median of the runs after the first) with their ratio, after the first run and after the idle
// minute; figures in bench_classify_memory.json. Needs the built model packs (<build>/packs, built
// on first need as the model-pack tests build them). BRC_BENCH_RUNS sets the runs (default 6),
// BRC_BENCH_IDLE the idle seconds (default 60).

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
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>

using namespace brc;
using brc::bench::waitUntil;

namespace {

// The process's resident memory in megabytes: all of it (VmRSS), or only its anonymous part
// (RssAnon: heap, stacks, tensors), without the pages of the libraries and files it maps, which
// the system can drop and read again at will.
double residentMb(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

double anonymousMb()
{
    return residentMb("RssAnon:");
}

bool makeClip(const QString& path, int seconds, int hue)
{
    if (QFileInfo::exists(path))
        return true;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QString("testsrc2=size=640x360:rate=25,hue=h=%1").arg(hue), "-t", QString::number(seconds),
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::useOutputFolder();
    bench::Report report("bench_classify_memory");
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        bench::failf(report, "the model packs could not be built:\n%s", qPrintable(error));
        report.write();
        return report.exitCode();
    }
    const int runs = std::max(
        2, qEnvironmentVariableIsSet("BRC_BENCH_RUNS") ? qEnvironmentVariableIntValue("BRC_BENCH_RUNS") : 6);
    const int idleSeconds =
        qEnvironmentVariableIsSet("BRC_BENCH_IDLE") ? qEnvironmentVariableIntValue("BRC_BENCH_IDLE") : 60;

    QTemporaryDir support;
    QDir().mkpath(support.filePath("tags"));
    for (const auto& [from, to] : {std::pair{packs + "/models/nsfw", QString(modelpaths::nsfwModel)},
                                   std::pair{packs + "/models/embedder", QString(modelpaths::visionModel)}}) {
        QProcess copy;
        copy.start("cp", {"-r", from, support.filePath(to)});
        copy.waitForFinished(-1);
    }
    // New clips for every run, made once and kept in the output folder for later runs.
    const QString clipDir = bench::outputFolder() + "/classify-memory-clips";
    QDir().mkpath(clipDir);
    std::vector<QStringList> clipsOfRun(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run)
        for (const int seconds : {4, 15, 60})
            for (int copy = 0; copy < 2; ++copy) {
                const QString path = clipDir + QString("/run%1-%2s-%3.mp4").arg(run).arg(seconds).arg(copy);
                if (!makeClip(path, seconds, run * 31 + copy * 11 + seconds)) {
                    bench::failf(report, "ffmpeg could not make %s", qPrintable(path));
                    report.write();
                    return report.exitCode();
                }
                clipsOfRun[std::size_t(run)].append(path);
            }

    setCurrentProfileSlug("bench");
    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.usesBuiltInEngine = [] { return true; };
    const QString root = support.path();
    options.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
    AnalysisEngine engine(options);
    AnalysisStore store(support.path(), "bench");

    std::vector<double> before;
    for (int i = 0; i < 5; ++i) {
        before.push_back(residentMb());
        if (i == 0)
            std::printf("before the runs: %.1f MB, %.1f MB of it anonymous\n", before.back(), anonymousMb());
        QThread::msleep(100);
    }
    std::vector<double> after;
    for (int run = 0; run < runs; ++run) {
        const QStringList& paths = clipsOfRun[std::size_t(run)];
        store.enqueue(paths);
        bool finished = false;
        engine.analyse(&store, paths, [&] { finished = true; });
        waitUntil([&] { return finished; });
        if (engine.doneCount() != int(paths.size()))
            bench::failf(report, "run %d: only %d of %d clips classified: %s", run + 1, engine.doneCount(),
                         int(paths.size()), qPrintable(engine.phaseText()));
        after.push_back(residentMb());
        std::printf("after run %d: %.1f MB, %.1f MB of it anonymous\n", run + 1, after.back(), anonymousMb());
        std::fflush(stdout);
    }
    const double afterFirst = after.front();
    QDeadlineTimer idle(idleSeconds * 1000);
    waitUntil([&] { return idle.hasExpired(); });
    const double afterIdle = residentMb();

    report.pair("resident memory after a run, runs 2 on, vs before",
                bench::summarize({after.begin() + 1, after.end()}), bench::summarize(before), 0, 0, "MB");
    report.value("resident memory before the runs (median)", bench::summarize(before).median, "MB");
    report.value("resident memory after the first run", afterFirst, "MB");
    report.value("resident memory after the last run", after.back(), "MB");
    const double baseline = bench::summarize(before).median;
    report.value(QString("resident memory after %1 s idle").arg(idleSeconds).toStdString(), afterIdle, "MB",
                 afterIdle > baseline + (afterFirst - baseline) / 2);
    report.value(QString("of it anonymous (heap, tensors) after %1 s idle").arg(idleSeconds).toStdString(),
                 anonymousMb(), "MB");
    report.write();
    return report.exitCode();
}
