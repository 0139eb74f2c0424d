// The duplicate finder and the moved-files search against the tools that do the same work:
//   - a duplicate scan of a generated tree (5,000 files from 10 KB to 20 MB, about 2 GB, one in ten
//     a byte copy), with and without full verification, against `jdupes -r` and
//     `rdfind -dryrun true`, each a whole process, wall time and processor time (user and system,
//     all threads) side by side; warm cache, and cold: before each cold run the benchmark's own
//     files are written back and dropped from the page cache (posix_fadvise DONTNEED), nothing else;
//   - the full SHA-256 of one 1 GB file against `openssl dgst -sha256`, each a whole process;
//   - the moved-files search over a 200,000-entry share tree, from the start to the summary,
//     against `find -iname` of the same name, each a whole process, and how long a stop takes to
//     end the walk.
// The sides run interleaved after a warm-up; min and median of each are printed with the ratio of
// the medians, and the figures go to bench-duplicates.json in the output folder.
//
// Usage: bench_duplicates [--runs N] [--out DIR] [--skip-cold] [--help]. Our whole-process side is
// duplicates_scan_tool, which holds only the scan, the hash and the search.

#include "BenchPairs.h"
#include "duplicates/DuplicateScan.h"
#include "duplicates/Fingerprints.h"
#include "duplicates/MovedScan.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- fixtures

void fill(QFile& file, std::int64_t size, std::uint64_t seed)
{
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::int64_t left = size;
    while (left > 0) {
        for (std::uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::int64_t piece = std::min<std::int64_t>(left, std::int64_t(block.size() * 8));
        file.write(reinterpret_cast<const char*>(block.data()), piece);
        left -= piece;
    }
}

// 5,000 files: 4,500 originals (most from 10 KB to 1.5 MB, one in fifty from 2 MB to 20 MB) and 500
// byte copies of them in other folders.
std::int64_t makeTree(const QString& root)
{
    std::mt19937_64 random(16);
    auto logUniform = [&](double low, double high) {
        return std::int64_t(
            std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(random)));
    };
    std::int64_t total = 0;
    QStringList originals;
    for (int i = 0; i < 4500; ++i) {
        const QString folder = QString("%1/%2/%3").arg(root).arg(i / 500).arg(i / 50);
        QDir().mkpath(folder);
        const QString path = QString("%1/clip-%2.mp4").arg(folder).arg(i);
        const std::int64_t size = i % 50 == 0 ? logUniform(2e6, 2e7) : logUniform(1e4, 1.5e6);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        fill(file, size, std::uint64_t(i) + 1);
        total += size;
        originals.append(path);
    }
    for (int i = 0; i < 500; ++i) {
        const QString folder = QString("%1/copies/%2").arg(root).arg(i / 50);
        QDir().mkpath(folder);
        const QString source = originals.at((i * 9) % originals.size());
        const QString path = QString("%1/copy-%2.mp4").arg(folder).arg(i);
        QFile::copy(source, path);
        total += QFileInfo(path).size();
    }
    return total;
}

// 200,000 entries: 2,000 folders of 99 files each; one of the sought names lies deep inside.
void makeShare(const QString& root)
{
    for (int d = 0; d < 2000; ++d) {
        const QString folder = QString("%1/%2/%3").arg(root).arg(d / 100).arg(d);
        QDir().mkpath(folder);
        for (int f = 0; f < 99; ++f) {
            QFile file(QString("%1/video-%2.mp4").arg(folder).arg(f));
            file.open(QIODevice::WriteOnly);
        }
    }
    QFile found(root + "/19/1999/clip-7.mp4");
    found.open(QIODevice::WriteOnly);
}

// ---- measuring

// What one run of a side took: wall seconds and processor seconds (user and system, every thread).
struct Taken {
    double wall = 0;
    double cpu = 0;
};

struct Side {
    QString name;
    std::function<Taken()> run;
    std::vector<double> times = {};
    std::vector<double> cpuTimes = {};
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Drops the files under `root`, which this benchmark made, from the page cache: each is written
// back first (dirty pages cannot be dropped), then let go. No other program's cache is touched.
// Returns the share of the tree's pages still cached afterwards.
double evictTree(const QString& root)
{
    std::uint64_t pages = 0, resident = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root.toStdString(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            // What is left in the cache, read with mincore over a mapping of the file.
            void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                const size_t count = (size_t(info.st_size) + size_t(pageSize) - 1) / size_t(pageSize);
                std::vector<unsigned char> in(count);
                if (::mincore(map, size_t(info.st_size), in.data()) == 0) {
                    pages += count;
                    for (unsigned char page : in)
                        resident += page & 1;
                }
                ::munmap(map, size_t(info.st_size));
            }
        }
        ::close(fd);
    }
    return pages ? double(resident) / double(pages) : 0;
}

// Runs a program to its end, its output thrown away, and reads its processor time from the
// kernel's account of the child (all its threads).
Taken runProcess(const QString& program, const QStringList& arguments, const QString& workingFolder = {})
{
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        args.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray folder = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    Taken taken;
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", qPrintable(program));
        posix_spawn_file_actions_destroy(&actions);
        return taken;
    }
    int status = 0;
    rusage used{};
    ::wait4(pid, &status, 0, &used);
    taken.wall = seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    taken.cpu = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status))
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return taken;
}

QJsonArray results;

// Runs every side once to warm up (unless cold), then `runs` rounds A B C …; prints min and median
// of each side's wall time and processor time, and the ratio of our medians (the first side) to
// each reference's, "MISSED" where the wall ratio is above `goal` or the processor ratio to the
// second side is above `cpuGoal` (0: none). Cold: `tree` is dropped from the cache before each run.
void compare(const QString& title, std::vector<Side> sides, int runs, double goal, const QString& tree = {},
             double cpuGoal = 0)
{
    const bool cold = !tree.isEmpty();
    if (!cold)
        for (Side& side : sides)
            side.run();
    std::vector<double> stillCached;
    for (int i = 0; i < runs; ++i)
        for (Side& side : sides) {
            if (cold)
                stillCached.push_back(evictTree(tree));
            const Taken taken = side.run();
            side.times.push_back(taken.wall);
            side.cpuTimes.push_back(taken.cpu);
        }
    std::printf("\n%s\n", qPrintable(title));
    if (cold)
        std::printf("  before each run at most %.1f %% of the tree's pages were still cached\n",
                    100 * *std::max_element(stillCached.begin(), stillCached.end()));
    QJsonObject entry{{"title", title}};
    QJsonArray figures;
    for (const Side& side : sides) {
        const double low = *std::min_element(side.times.begin(), side.times.end());
        const double cpuLow = *std::min_element(side.cpuTimes.begin(), side.cpuTimes.end());
        std::printf("  %-34s wall min %8.3f s median %8.3f s | cpu min %8.3f s median %8.3f s\n",
                    qPrintable(side.name), low, median(side.times), cpuLow, median(side.cpuTimes));
        figures.append(QJsonObject{{"side", side.name},
                                   {"min", low},
                                   {"median", median(side.times)},
                                   {"cpuMin", cpuLow},
                                   {"cpuMedian", median(side.cpuTimes)}});
    }
    entry.insert("sides", figures);
    QJsonArray ratios;
    for (size_t i = 1; i < sides.size(); ++i) {
        const double ratio = median(sides[0].times) / median(sides[i].times);
        const double cpuRatio = median(sides[0].cpuTimes) / median(sides[i].cpuTimes);
        const bool met = goal <= 0 || ratio <= goal;
        const double cpuGoalHere = i == 1 ? cpuGoal : 0;
        const bool cpuMet = cpuGoalHere <= 0 || cpuRatio <= cpuGoalHere;
        std::string goals = goal > 0 ? " (goal ≤ " + QString::number(goal, 'f', 2).toStdString() + ")"
                                     : " (no goal: shown for scale)";
        std::printf("  ratio %s / %s: wall %.2f%s%s; cpu %.2f", qPrintable(sides[0].name),
                    qPrintable(sides[i].name), ratio, goals.c_str(), met ? "" : "  MISSED", cpuRatio);
        if (cpuGoalHere > 0)
            std::printf(" (goal ≤ %.2f)%s\n", cpuGoalHere, cpuMet ? "" : "  MISSED");
        else
            std::printf(" (no goal: shown for scale)\n");
        ratios.append(QJsonObject{{"reference", sides[i].name},
                                  {"ratio", ratio},
                                  {"goal", goal},
                                  {"met", met},
                                  {"cpuRatio", cpuRatio},
                                  {"cpuGoal", cpuGoalHere},
                                  {"cpuMet", cpuMet}});
    }
    entry.insert("ratios", ratios);
    results.append(entry);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const char* usage =
        "usage: bench_duplicates [--runs N] [--out DIR] [--skip-cold]\n"
        "  --runs N     rounds of each comparison after the warm-up (at least 5, the default)\n"
        "  --out DIR    where the fixtures and bench-duplicates.json go (default: bench-out beside\n"
        "               the build's bench folder)\n"
        "  --skip-cold  leave out the cold-cache scans\n";
    int runs = 5;
    bool skipCold = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(5, args[++i].toInt());
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            ++i; // read by the output folder
        } else if (args[i] == "--skip-cold") {
            skipCold = true;
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::printf("%s", usage);
            return 0;
        }
        // Other options are left to the other benchmarks that scripts/bench.sh gives them to.
    }
    brc::bench::useOutputFolder();
    // Our side of each comparison is the lean tool beside this program (see DuplicatesBenchTool.cpp).
    const QString self = QCoreApplication::applicationDirPath() + "/duplicates_scan_tool";
    QTemporaryDir workDir(QDir::tempPath() + "/bench-duplicates-XXXXXX");
    const QDir work(workDir.path());
    const QString tree = work.filePath("tree");
    std::printf("making the tree…\n");
    std::fflush(stdout);
    const std::int64_t bytes = makeTree(tree);
    std::printf("5000 files, %.2f GB\n", double(bytes) / 1e9);

    auto ours = [&](bool verify) {
        return Side{verify ? "brindlecast scan, verify on" : "brindlecast scan, verify off",
                    [=] {
                        return runProcess(self, {"--scan", tree, verify ? "1" : "0"});
                    },
                    {}};
    };
    auto jdupes = Side{"jdupes -r", [=] { return runProcess("jdupes", {"-r", "-q", tree}); }, {}};
    auto rdfind = Side{"rdfind -dryrun true",
                       [=] {
                           return runProcess("rdfind", {"-dryrun", "true", tree}, work.path());
                       },
                       {}};
    // Wall time is met with the scan's threads against the references' one; processor time shows
    // the work itself, at most 1.5 times jdupes's.
    compare("duplicate scan, warm cache, verify off", {ours(false), jdupes, rdfind}, runs, 1.0, {}, 1.5);
    compare("duplicate scan, warm cache, verify on", {ours(true), jdupes, rdfind}, runs, 1.0, {}, 1.5);
    if (!skipCold) {
        compare("duplicate scan, cold cache, verify off", {ours(false), jdupes, rdfind}, runs, 1.0, tree,
                1.5);
        compare("duplicate scan, cold cache, verify on", {ours(true), jdupes, rdfind}, runs, 1.0, tree, 1.5);
    } else {
        std::printf("\ncold cache: not measured (--skip-cold)\n");
    }
    QDir(tree).removeRecursively();

    // Full SHA-256 of 1 GB: throughput at least 0.9× openssl's, so time at most 1/0.9.
    const QString big = work.filePath("big.mp4");
    {
        QFile file(big);
        file.open(QIODevice::WriteOnly);
        fill(file, std::int64_t(1) << 30, 99);
    }
    compare("full SHA-256 of a 1 GB file, warm cache",
            {Side{"brindlecast full hash",
                  [=] {
                      return runProcess(self, {"--hash", big});
                  },
                  {}},
             Side{"openssl dgst -sha256",
                  [=] {
                      return runProcess("openssl", {"dgst", "-sha256", big});
                  },
                  {}}},
            runs, 1.0 / 0.9);
    QFile::remove(big);

    // The moved-files search over a 200,000-entry share.
    const QString share = work.filePath("share");
    std::printf("\nmaking the share tree…\n");
    std::fflush(stdout);
    makeShare(share);
    int support = 0;
    compare("moved-files search over 200,000 entries, to the summary",
            {Side{"brindlecast moved-files search",
                  [&] {
                      const QString folder = work.filePath(QString("support-%1").arg(++support));
                      return runProcess(self, {"--moved", share, folder, "run"});
                  },
                  {}},
             Side{"find -iname",
                  [=] {
                      return runProcess("find", {share, "-iname", "clip-0.mp4"});
                  },
                  {}}},
            runs, 0.0);
    std::vector<double> stops;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.start(self, {"--moved", share, work.filePath(QString("stop-%1").arg(i)), "stop"});
        process.waitForFinished(-1);
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        stops.push_back(lines.last().toDouble());
    }
    const double worstStop = *std::max_element(stops.begin(), stops.end());
    std::printf("\nmoved-files search: stop to the end of the walk: min %.4f s, median %.4f s, max %.4f s "
                "(goal ≤ 0.2 s)%s\n",
                *std::min_element(stops.begin(), stops.end()), median(stops), worstStop,
                worstStop <= 0.2 ? "" : "  MISSED");
    results.append(QJsonObject{{"title", "moved-files search: stop answers"},
                               {"min", *std::min_element(stops.begin(), stops.end())},
                               {"median", median(stops)},
                               {"max", worstStop},
                               {"goal", 0.2},
                               {"met", worstStop <= 0.2}});

    const QString out = brc::bench::figuresPath("bench-duplicates");
    brc::writeFileAtomically(out, QJsonDocument(results).toJson());
    std::printf("\nfigures written to %s\n", qPrintable(out));
    return 0;
}
