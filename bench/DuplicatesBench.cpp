// The duplicate finder and the moved-files search against the tools that do the same work:
//   - a duplicate scan of a generated tree (5,000 files from 10 KB to 20 MB, about 2 GB, one in ten
//     a byte copy), with and without full verification, against `jdupes -r` and
//     `rdfind -dryrun true`, each a whole process; warm cache, and cold when caches can be dropped;
//   - the full SHA-256 of one 1 GB file against `openssl dgst -sha256`, each a whole process;
//   - the moved-files search over a 200,000-entry share tree, from the start to the summary,
//     against `find -iname` of the same name, each a whole process, and how long a stop takes to
//     end the walk.
// The sides run interleaved after a warm-up; min and median of each are printed with the ratio of
// the medians, and the figures go to build/bench-duplicates.json.
//
// Usage: bench_duplicates [--runs N] [--skip-cold]. Our whole-process side is duplicates_scan_tool,
// which holds only the scan, the hash and the search.

#include "BuildPaths.h"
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
#include <functional>
#include <random>
#include <vector>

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

struct Side {
    QString name;
    std::function<double()> run; // seconds of one run
    std::vector<double> times;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool dropCaches()
{
    ::sync();
    QFile control("/proc/sys/vm/drop_caches");
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

double runProcess(const QString& program, const QStringList& arguments, const QString& workingFolder = {})
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = Clock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double taken = seconds(start);
    if (process.exitStatus() != QProcess::NormalExit)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return taken;
}

QJsonArray results;

// Runs every side once to warm up (unless cold), then `runs` rounds A B C …; prints min and median
// of each and the ratio of our median (the first side) to each reference's, "MISSED" where the
// ratio is above the goal.
void compare(const QString& title, std::vector<Side> sides, int runs, double goal, bool cold)
{
    if (!cold)
        for (Side& side : sides)
            side.run();
    for (int i = 0; i < runs; ++i)
        for (Side& side : sides) {
            if (cold)
                dropCaches();
            side.times.push_back(side.run());
        }
    std::printf("\n%s\n", qPrintable(title));
    QJsonObject entry{{"title", title}};
    QJsonArray figures;
    for (const Side& side : sides) {
        const double low = *std::min_element(side.times.begin(), side.times.end());
        std::printf("  %-34s min %8.3f s   median %8.3f s\n", qPrintable(side.name), low, median(side.times));
        figures.append(QJsonObject{{"side", side.name}, {"min", low}, {"median", median(side.times)}});
    }
    entry.insert("sides", figures);
    QJsonArray ratios;
    for (size_t i = 1; i < sides.size(); ++i) {
        const double ratio = median(sides[0].times) / median(sides[i].times);
        const bool met = goal <= 0 || ratio <= goal;
        if (goal > 0)
            std::printf("  ratio %s / %s: %.2f (goal ≤ %.2f)%s\n", qPrintable(sides[0].name),
                        qPrintable(sides[i].name), ratio, goal, met ? "" : "  MISSED");
        else
            std::printf("  ratio %s / %s: %.2f (no goal: shown for scale)\n", qPrintable(sides[0].name),
                        qPrintable(sides[i].name), ratio);
        ratios.append(
            QJsonObject{{"reference", sides[i].name}, {"ratio", ratio}, {"goal", goal}, {"met", met}});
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

    int runs = 5;
    bool skipCold = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(5, args[++i].toInt());
        if (args[i] == "--skip-cold")
            skipCold = true;
    }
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
    compare("duplicate scan, warm cache, verify off", {ours(false), jdupes, rdfind}, runs, 1.0, false);
    compare("duplicate scan, warm cache, verify on", {ours(true), jdupes, rdfind}, runs, 1.0, false);
    if (!skipCold && dropCaches()) {
        compare("duplicate scan, cold cache, verify off", {ours(false), jdupes, rdfind}, runs, 1.0, true);
        compare("duplicate scan, cold cache, verify on", {ours(true), jdupes, rdfind}, runs, 1.0, true);
    } else {
        std::printf("\ncold cache: not measured (caches cannot be dropped here, or --skip-cold)\n");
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
            runs, 1.0 / 0.9, false);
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
            runs, 0.0, false);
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

    const QString out = QStringLiteral(BRC_BUILD_DIR) + "/bench-duplicates.json";
    brc::writeFileAtomically(out, QJsonDocument(results).toJson());
    std::printf("\nfigures written to %s\n", qPrintable(out));
    return 0;
}
