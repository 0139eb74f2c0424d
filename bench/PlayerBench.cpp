// The player against mpv on the same 1080p clip, both on the same (virtual) display: time from
// start to the first frame on screen, CPU time to play 10 seconds, and peak memory while playing
// with a library of 100,000 tagged videos loaded. Whole process against whole process, the two
// interleaved after a warm-up. Usage: bench_player [--runs N].

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Usage {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};

// Runs a program to its end and reads what it used from the kernel's account of the child.
Usage runMeasured(const QStringList& command, const QStringList& extraEnvironment = {})
{
    std::vector<QByteArray> args;
    for (const QString& part : command)
        args.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const QString& entry : extraEnvironment)
        env.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Usage usage;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return usage;
    int status = 0;
    rusage used{};
    wait4(pid, &status, 0, &used);
    posix_spawn_file_actions_destroy(&actions);
    usage.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.cpuSeconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    usage.peakMegabytes = double(used.ru_maxrss) / 1024.0;
    return usage;
}

struct Fixture {
    QTemporaryDir dir;
    QString clip;
    QString brindlecast;
    QString emptySupport;
    QString bigSupport;

    Fixture()
    {
        clip = dir.filePath("hd.mp4");
        QProcess::execute("ffmpeg", {"-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1920x1080:rate=30:duration=14",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=duration=14",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     clip});
        brindlecast = QCoreApplication::applicationDirPath() + "/../src/app/brindlecast";
        emptySupport = dir.filePath("empty-support");
        bigSupport = dir.filePath("big-support");
        writeSupport(emptySupport, 0);
        writeSupport(bigSupport, 100000);
    }

    // A support folder whose start-up steps are done, with `videos` tagged videos.
    static void writeSupport(const QString& support, int videos)
    {
        brc::writeJSONAtomically(support + "/state.json",
                                 QJsonObject{{"recent", QJsonArray{}},
                                             {"progress", QJsonObject{}},
                                             {"progressSeen", QJsonObject{}},
                                             {"person", "Bench"},
                                             {"metadataSeparated", true},
                                             {"favoritesMigrated", true}},
                                 true);
        brc::writeJSONAtomically(support + "/profiles/.bundles-migrated.json", QJsonObject{{"ran", true}},
                                 true);
        brc::TagStore store;
        for (int i = 0; i < videos; ++i)
            store.insert(
                QString("/home/anna/Videos/%1/event %2/VID_%3.mp4").arg(2010 + i % 15).arg(i / 50).arg(i),
                {QString("Place %1").arg(i % 97), QString("Person %1").arg(i % 131), "Family",
                 QString("Event %1").arg(i % 53), i % 7 == 0 ? "Favorite" : "Holiday"});
        brc::writeTagStore(brc::ProfileBundle::bundlePath("Bench", support) + "/tags.json", store);
    }

    Usage brindlecastRun(const QString& support, const QString& quitAfter) const
    {
        return runMeasured({brindlecast, clip}, {"BRC_SUPPORT=" + support, "BRC_QUIT_AFTER=" + quitAfter});
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Software OpenGL is what a virtual display offers; mpv refuses it unless told otherwise.
const QStringList mpv{"mpv", "--no-config", "--really-quiet", "--vo=gpu", "--gpu-sw=yes"};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_player needs a display: run it under xvfb-run (scripts/bench.sh does).\n");
        return 1;
    }
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    Fixture& f = fixture();
    brc::bench::Report report("bench-player");

    const auto firstFrame = brc::bench::interleaveMeasured(
        [&] { return f.brindlecastRun(f.emptySupport, "first-frame").wallSeconds * 1000; },
        [&] {
            return runMeasured(mpv + QStringList{"--frames=1", f.clip}).wallSeconds * 1000;
        },
        runs);
    report.pair("start to first frame vs mpv", firstFrame.first, firstFrame.second, 0, 1.3);

    const auto cpu = brc::bench::interleaveMeasured(
        [&] { return f.brindlecastRun(f.emptySupport, "10").cpuSeconds; },
        [&] {
            return runMeasured(mpv + QStringList{"--length=10", f.clip}).cpuSeconds;
        },
        runs);
    report.pair("CPU time playing 10 s of 1080p vs mpv", cpu.first, cpu.second, 0, 1.2, "s");

    const auto memory = brc::bench::interleaveMeasured(
        [&] { return f.brindlecastRun(f.bigSupport, "10").peakMegabytes; },
        [&] {
            return runMeasured(mpv + QStringList{"--length=10", f.clip}).peakMegabytes;
        },
        runs);
    report.pair("peak memory with 100,000 tagged videos vs mpv alone", memory.first, memory.second, 0, 1.5,
                "MB");

    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
