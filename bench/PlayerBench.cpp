// The player against mpv on the same 1080p clip, both on the same (virtual) display: time from
// start to the first frame on screen, CPU time to play 10 seconds, and peak memory while playing
// with a library of 100,000 tagged videos loaded. mpv's window is the area the player draws its
// video in (the player says it at its first frame), so both scale the same picture into the same
// number of pixels. Whole process against whole process, the two interleaved after a warm-up.
// The library of the memory part has a transcript store of 1,000,000 lines (10,000 videos of a
// hundred lines each), as a user who has transcribed their videos has.
// Usage: bench_player [--runs N] [--out DIR] [--only first-frame,cpu,memory,window,quit] (all parts
// when --only is not given).

#include "BenchPairs.h"
#include "evidence/EvidenceStore.h"
#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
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
    double quitMs = 0;
    // How the process ended: 0 for a clean exit, else the exit code or 128 + the signal.
    int status = 0;
};

// The "video area WxH" line the player prints at its first frame when measured.
QString videoArea(const QString& stdoutPath)
{
    QFile file(stdoutPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("video area "))
            return QString::fromLatin1(line.mid(11).trimmed());
    return {};
}

// "timeline: <step> <ms> ms" lines the player prints when measured: the step's time since exec.
double timelineMs(const QString& stdoutPath, const QString& step)
{
    QFile file(stdoutPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = "timeline: " + step.toUtf8() + ' ';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).split(' ').value(0).toDouble();
    return -1;
}

// Runs a program to its end and reads what it used from the kernel's account of the child.
Usage runMeasured(const QStringList& command, const QStringList& extraEnvironment = {},
                  const QString& stdoutPath = {}, int terminateAfterMs = 0)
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
    const QByteArray out = stdoutPath.isEmpty() ? QByteArray("/dev/null") : stdoutPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Usage usage;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        usage.status = 127;
        return usage;
    }
    int status = 0;
    rusage used{};
    if (terminateAfterMs > 0) {
        // Asked to quit while it plays: the time from the request to the process's end.
        ::usleep(useconds_t(terminateAfterMs) * 1000);
        const auto asked = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        wait4(pid, &status, 0, &used);
        usage.quitMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    } else {
        wait4(pid, &status, 0, &used);
    }
    posix_spawn_file_actions_destroy(&actions);
    usage.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
    QString millionSupport;

    // The million-video library and the transcripts only when their parts run: writing them takes
    // most of the set-up.
    Fixture(bool withMillion, bool withTranscripts)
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
        millionSupport = dir.filePath("million-support");
        // Written by a child: a player started later inherits this process's peak memory through
        // exec (the kernel keeps the larger of the two), which the fixtures would otherwise raise.
        const pid_t writer = ::fork();
        if (writer == 0) {
            writeSupport(emptySupport, 0);
            writeSupport(bigSupport, 100000);
            if (withTranscripts)
                writeTranscripts(bigSupport, 10000, 100);
            if (withMillion)
                writeSupport(millionSupport, 1000000);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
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

    // `videos` transcripts of `perVideo` lines of 4 to 16 words each, drawn from a vocabulary of
    // 20,000 words with Zipf-like frequencies, under the library's profile. The store is written
    // in memory (ten thousand transactions would otherwise wait on as many disk syncs) and then
    // copied into place.
    static void writeTranscripts(const QString& support, int videos, int perVideo)
    {
        const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        QTemporaryDir aside(base + "/brc-bench-player-XXXXXX");
        if (writeTranscriptStore(aside.path(), videos, perVideo)) {
            const QString name = QStringLiteral("/") + brc::EvidenceStore::fileName;
            QFile::copy(brc::ProfileBundle::bundlePath("Bench", aside.path()) + name,
                        brc::ProfileBundle::bundlePath("Bench", support) + name);
        }
    }

    static bool writeTranscriptStore(const QString& support, int videos, int perVideo)
    {
        brc::EvidenceStore::Options options;
        options.searchInMemory = false;
        auto store = brc::EvidenceStore::open(support, "Bench", options);
        if (!store) {
            std::fprintf(stderr, "transcripts: %s\n", qPrintable(store.error().message()));
            return false;
        }
        std::mt19937_64 random(54);
        QStringList vocabulary;
        std::uniform_int_distribution<int> length(2, 9), letter('a', 'z');
        for (int i = 0; i < 20000; ++i) {
            QString word;
            for (int n = length(random); n > 0; --n)
                word += QChar(letter(random));
            vocabulary.append(word);
        }
        std::vector<double> weights(size_t(vocabulary.size()));
        for (size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / double(i + 1);
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        std::uniform_int_distribution<int> wordCount(4, 16);
        for (int v = 0; v < videos; ++v) {
            const QString path =
                QString("/home/anna/Videos/%1/event %2/VID_%3.mp4").arg(2010 + v % 15).arg(v / 50).arg(v);
            QList<brc::TranscriptLine> batch;
            for (int l = 0; l < perVideo; ++l) {
                QStringList words;
                for (int n = wordCount(random); n > 0; --n)
                    words.append(vocabulary.at(pick(random)));
                batch.append({std::nullopt, path, l * 4.0, l * 4.0 + 3.5, words.join(' '), {}, {}});
            }
            if (auto written = (*store)->writeTranscript(batch, path, "en"); !written) {
                std::fprintf(stderr, "transcripts: %s\n", qPrintable(written.error().message()));
                return false;
            }
        }
        return true;
    }

    Usage brindlecastRun(const QString& support, const QString& quitAfter, const QString& stdoutPath = {},
                         int terminateAfterMs = 0) const
    {
        return runMeasured({brindlecast, "-qwindowgeometry", windowSize, clip},
                           {"BRC_SUPPORT=" + support, "BRC_QUIT_AFTER=" + quitAfter}, stdoutPath,
                           terminateAfterMs);
    }
    static inline const QString windowSize = QStringLiteral("1280x720");
};

Fixture& fixture(bool withMillion, bool withTranscripts)
{
    static Fixture f(withMillion, withTranscripts);
    return f;
}

// Software OpenGL is what a virtual display offers; mpv refuses it unless told otherwise. Its
// window gets the player's video area. Sound goes where the player sends it: the system's output,
// or mpv's null output where there is no sound device (the player's engine asks for the same).
QStringList mpvWithArea(const QString& area)
{
    return {"mpv",
            "--no-config",
            "--really-quiet",
            "--vo=gpu",
            "--gpu-sw=yes",
            "--audio-fallback-to-null=yes",
            "--geometry=" + area};
}

// A side's figure, or a failure when its process did not end cleanly: a run that failed part-way
// would be timed as a fast one.
double checked(brc::bench::Report& report, const char* side, const Usage& usage, double figure)
{
    if (usage.status != 0)
        brc::bench::failf(report, "%s ended with status %d", side, usage.status);
    return figure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_player needs a display: run it under xvfb-run (scripts/bench.sh does).\n");
        return 1;
    }
    int runs = 5;
    QStringList only;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
        else if (args[i] == "--only")
            only = args[i + 1].split(',', Qt::SkipEmptyParts);
    }
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only.contains(part); };
    Fixture& f = fixture(wanted("window"), wanted("memory"));
    brc::bench::Report report("bench-player");
    const QString firstOutput = f.dir.filePath("first.txt");
    f.brindlecastRun(f.emptySupport, "first-frame", firstOutput);
    const QString area = videoArea(firstOutput);
    if (area.isEmpty()) {
        report.fail("the player did not say its video area");
        report.write();
        return report.exitCode();
    }
    std::printf("video area of the player in a %s window, and mpv's window: %s\n", qPrintable(f.windowSize),
                qPrintable(area));
    const QStringList mpv = mpvWithArea(area);

    if (wanted("first-frame")) {
        const auto firstFrame = brc::bench::interleaveMeasured(
            [&] {
                const Usage run = f.brindlecastRun(f.emptySupport, "first-frame");
                return checked(report, "the player", run, run.wallSeconds * 1000);
            },
            [&] {
                const Usage run = runMeasured(mpv + QStringList{"--frames=1", f.clip});
                return checked(report, "mpv", run, run.wallSeconds * 1000);
            },
            runs);
        report.pair("start to first frame vs mpv", firstFrame.first, firstFrame.second, 0, 1.3);
    }

    // The CPU and memory pairs run as a user runs the programs: on any core, never pinned.
    if (wanted("cpu")) {
        const auto cpu = brc::bench::interleaveMeasured(
            [&] {
                const Usage run = f.brindlecastRun(f.emptySupport, "10");
                return checked(report, "the player", run, run.cpuSeconds);
            },
            [&] {
                const Usage run = runMeasured(mpv + QStringList{"--length=10", f.clip});
                return checked(report, "mpv", run, run.cpuSeconds);
            },
            runs);
        report.pair("CPU time playing 10 s of 1080p vs mpv", cpu.first, cpu.second, 0, 1.2, "s");
    }

    if (wanted("memory")) {
        const auto memory = brc::bench::interleaveMeasured(
            [&] {
                const Usage run = f.brindlecastRun(f.bigSupport, "10");
                return checked(report, "the player", run, run.peakMegabytes);
            },
            [&] {
                const Usage run = runMeasured(mpv + QStringList{"--length=10", f.clip});
                return checked(report, "mpv", run, run.peakMegabytes);
            },
            runs);
        report.pair("peak memory with 100,000 tagged videos and 1,000,000 transcript lines vs mpv alone",
                    memory.first, memory.second, 0, 1.5, "MB");
    }

    if (wanted("window")) {
        // Window first: with a million tagged videos the window comes up about as soon as with none,
        // and the library comes in behind it (the time line of each run, from exec).
        const QString timeline = f.dir.filePath("timeline.txt");
        std::vector<double> libraryIn;
        const auto window = brc::bench::interleaveMeasured(
            [&] {
                f.brindlecastRun(f.millionSupport, "library", timeline);
                libraryIn.push_back(timelineMs(timeline, "library"));
                return timelineMs(timeline, "window");
            },
            [&] {
                f.brindlecastRun(f.emptySupport, "library", timeline);
                return timelineMs(timeline, "window");
            },
            runs);
        report.pair("start to window, 1,000,000 tagged videos vs none", window.first, window.second, 0, 1.3);
        const brc::bench::Timing in = brc::bench::summarize(libraryIn);
        report.value("  the million videos in after (median, from exec)", in.median, "ms");
        report.value("  window before the library (median)", in.median - window.first.median, "ms",
                     window.first.median >= in.median);
    }

    if (wanted("quit")) {
        // Quit while playing (SIGTERM, as logging out does), to the end of the process.
        const auto quit = brc::bench::interleaveMeasured(
            [&] { return f.brindlecastRun(f.emptySupport, "", {}, 6000).quitMs; },
            [&] { return runMeasured(mpv + QStringList{f.clip}, {}, {}, 6000).quitMs; }, runs);
        report.pair("quit while playing to exit vs mpv", quit.first, quit.second, 100);
    }

    report.write();
    return report.exitCode();
}
