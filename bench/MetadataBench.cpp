// Tag from Metadata against the tools that do the same work:
//   - planning, reading and applying every rule over a folder of 2,000 clips with camera and
//     location metadata (metadata_tag_tool, one process that opens each file once and decodes
//     nothing) against metadata_probe_tool, one process that reads the same metadata and file
//     times of every file with libavformat alone, six files at a time as the tagger reads them;
//     whole process against whole process. Ours does more than the reference: it also plans, names
//     the places (from the place index kept by an earlier run) and writes the readings, with their
//     undo snapshot, into a library. That library already exists, as the user's does: each run
//     gets a fresh copy of one set up before the timing, so a first start's setting up of a new
//     support folder is not counted as Tag from Metadata's work;
//   - reverse lookups of 100,000 random positions on the globe in the place index (a k-d tree over
//     the GeoNames cities) against a scan of every place, per lookup, and the whole place-name
//     lookup with fresh caches; the index's memory.
// The sides run interleaved after a warm-up; min and median of each are printed with the ratio of
// the medians, and the figures go to bench-metadata.json in the output folder.
//
// Usage: bench_metadata [--runs N] [--out DIR] [--lookups-only] (--lookups-only: only the place
// index, no clips; the whole-process pair runs at least 15 rounds)

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "metadata/PlaceIndex.h"
#include "metadata/PlaceNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- fixtures

struct Source {
    QString make, model, location; // empty: not written
    QString size;
    int rate;
    bool quickTimeKeys; // com.apple.quicktime.* as a phone writes them, else make/model/location
};

bool makeClip(const QString& path, const Source& source)
{
    QStringList arguments{"-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QString("testsrc=size=%1:rate=%2:duration=0.5").arg(source.size).arg(source.rate),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-pix_fmt",
                          "yuv420p",
                          "-movflags",
                          "use_metadata_tags"};
    const QString prefix = source.quickTimeKeys ? "com.apple.quicktime." : "";
    if (!source.make.isEmpty())
        arguments << "-metadata" << prefix + "make=" + source.make;
    if (!source.model.isEmpty())
        arguments << "-metadata" << prefix + "model=" + source.model;
    if (!source.location.isEmpty())
        arguments << "-metadata"
                  << (source.quickTimeKeys ? prefix + "location.ISO6709=" : QString("location=")) +
                         source.location;
    arguments << path;
    return QProcess::execute("ffmpeg", arguments) == 0;
}

// 2,000 clips in Trips/<year>/<place>/: 20 sources (phones and cameras, 720p to 4K, 30 to 240
// frames per second, most with a position) copied 100 times each.
bool makeTrips(const QString& root, const QString& sources)
{
    const QList<std::pair<QString, QString>> places{{"Kyoto", "+35.0116+135.7681/"},
                                                    {"Paris", "+48.8566+002.3522/"},
                                                    {"Sydney", "-33.8688+151.2093/"},
                                                    {"Reykjavik", "+64.1466-021.9426/"},
                                                    {"Lima", "-12.0464-077.0428/"},
                                                    {"Sea", "+30.0000-040.0000/"},
                                                    {"Home", ""}};
    const QList<std::pair<QString, QString>> cameras{{"Apple", "iPhone 15 Pro"},
                                                     {"Apple", "iPhone 12"},
                                                     {"Sony", "ILCE-7M4"},
                                                     {"GoPro", "HERO12 Black"},
                                                     {"", ""}};
    const QStringList sizes{"1920x1080", "1280x720", "3840x2160", "1080x1920"};
    const QList<int> rates{30, 120, 60, 240, 25};
    QDir().mkpath(sources);
    QStringList made;
    for (int i = 0; i < 20; ++i) {
        const auto& [make, model] = cameras.at(i % cameras.size());
        const QString location = places.at(i % places.size()).second;
        const Source source{
            make, model, location, sizes.at(i % sizes.size()), rates.at(i % rates.size()), i % 2 == 0};
        const QString path = QString("%1/source-%2.mp4").arg(sources).arg(i);
        if (!makeClip(path, source))
            return false;
        made.append(path);
    }
    for (int i = 0; i < 2000; ++i) {
        const int s = i % int(made.size());
        const QString folder =
            QString("%1/%2/%3").arg(root).arg(2015 + i % 10).arg(places.at(s % places.size()).first);
        QDir().mkpath(folder);
        if (!QFile::copy(made.at(s), QString("%1/clip-%2.mp4").arg(folder).arg(i)))
            return false;
    }
    return true;
}

// Positions spread evenly over the sphere.
std::vector<std::pair<double, double>> randomPositions(int count)
{
    std::mt19937_64 random(15);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<double, double>> positions;
    positions.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double latitude = std::asin(2 * unit(random) - 1) * 180 / std::numbers::pi;
        const double longitude = unit(random) * 360 - 180;
        positions.emplace_back(latitude, longitude);
    }
    return positions;
}

long residentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// ---- measuring

struct Side {
    QString name;
    std::function<double()> run; // one run's figure, in the comparison's unit
    std::vector<double> times;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double runProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = Clock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double taken = seconds(start);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
    return taken;
}

QJsonArray results;

// Rounds of the whole-process pair at the least: a round takes half a second, and the median of
// five swung by a tenth with what else the machine was doing.
constexpr int wholeProcessRuns = 15;

// Runs every side once to warm up, then `runs` rounds A B …; prints min and median of each and
// the ratio of our median (the first side) to each other side's, "MISSED" where the ratio is above
// the goal (no goal: 0). `unit` names the figures.
void compare(const QString& title, std::vector<Side> sides, int runs, double goal, const char* unit)
{
    for (Side& side : sides)
        side.run();
    for (int i = 0; i < runs; ++i)
        for (Side& side : sides)
            side.times.push_back(side.run());
    std::printf("\n%s\n", qPrintable(title));
    QJsonObject entry{{"title", title}, {"unit", unit}};
    QJsonArray figures;
    for (const Side& side : sides) {
        const double low = *std::min_element(side.times.begin(), side.times.end());
        std::printf("  %-44s min %10.4f %s   median %10.4f %s\n", qPrintable(side.name), low, unit,
                    median(side.times), unit);
        figures.append(QJsonObject{{"side", side.name}, {"min", low}, {"median", median(side.times)}});
    }
    entry.insert("sides", figures);
    QJsonArray ratios;
    for (size_t i = 1; i < sides.size(); ++i) {
        const double ratio = median(sides[0].times) / median(sides[i].times);
        const bool met = goal <= 0 || ratio <= goal;
        if (goal > 0)
            std::printf("  ratio %s / %s: %.4f (goal ≤ %.2f)%s\n", qPrintable(sides[0].name),
                        qPrintable(sides[i].name), ratio, goal, met ? "" : "  MISSED");
        else
            std::printf("  ratio %s / %s: %.4f (no goal: shown for scale)\n", qPrintable(sides[0].name),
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
    brc::bench::useOutputFolder();
    const QStringList args = application.arguments();
    int runs = 5;
    bool lookupsOnly = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(5, args[++i].toInt());
        if (args[i] == "--lookups-only")
            lookupsOnly = true;
    }

    if (!lookupsOnly) {
        QTemporaryDir workDir(QDir::tempPath() + "/bench-metadata-XXXXXX");
        const QDir work(workDir.path());
        const QString trips = work.filePath("Trips");
        std::printf("making 2,000 clips…\n");
        std::fflush(stdout);
        if (!makeTrips(trips, work.filePath("sources"))) {
            std::printf("FAILED bench-metadata: could not make the clips with ffmpeg (libx264): Tag from "
                        "Metadata not measured\n");
            return 1;
        }

        // ---- plan, read and apply against ffprobe
        const QString tool = QCoreApplication::applicationDirPath() + "/metadata_tag_tool";
        // The library every run applies to: set up once, copied afresh before each run.
        const QString library = work.filePath("support-library");
        if (QProcess::execute(tool, {"--open", library}) != 0) {
            std::printf(
                "FAILED bench-metadata: could not set up a library: Tag from Metadata not measured\n");
            return 1;
        }
        int support = 0;
        const auto freshLibrary = [&] {
            const QString copy = work.filePath(QString("support-%1").arg(++support));
            if (QProcess::execute("cp", {"-a", library, copy}) != 0)
                std::fprintf(stderr, "could not copy the library to %s\n", qPrintable(copy));
            return copy;
        };
        {
            QProcess once;
            once.start(tool, {trips, freshLibrary()});
            once.waitForFinished(-1);
            std::printf("%s", once.readAllStandardOutput().split('\n').value(0).append('\n').constData());
        }
        const QString probe = QCoreApplication::applicationDirPath() + "/metadata_probe_tool";
        compare("Tag from Metadata over 2,000 clips: plan, read every file, name the places, apply every "
                "rule to a library (the reference lists, dates and reads the files only)",
                {Side{"brindlecast plan + read + apply",
                      [&] {
                          const QString copy = freshLibrary();
                          return runProcess(tool, {trips, copy});
                      },
                      {}},
                 Side{"libavformat loop, one process, 6 at once",
                      [&] { return runProcess(probe, {trips}); },
                      {}}},
                std::max(runs, wholeProcessRuns), 1.5, "s");
    }

    // ---- reverse lookups
    const long residentBefore = residentKb();
    const auto loadStart = Clock::now();
    const brc::PlaceIndex& index = brc::PlaceIndex::geoNames();
    const double loadSeconds = seconds(loadStart);
    const long residentAfter = residentKb();
    std::printf("\nplace index: %lld places, ready in %.3f s (read from the copy an earlier run kept, or "
                "built from libgeonames and kept); %.2f MB held by the index, resident memory grew by "
                "%.2f MB meanwhile\n",
                qlonglong(index.size()), loadSeconds, double(index.memoryBytes()) / 1e6,
                double(residentAfter - residentBefore) / 1e3);
    results.append(QJsonObject{{"title", "place index"},
                               {"places", qint64(index.size())},
                               {"buildSeconds", loadSeconds},
                               {"indexBytes", qint64(index.memoryBytes())},
                               {"residentGrowthKb", qint64(residentAfter - residentBefore)}});

    const std::vector<std::pair<double, double>> positions = randomPositions(100000);
    // The scan answers the first 5,000 positions; the tree must give the same places.
    constexpr size_t scanned = 5000;
    int differ = 0;
    for (size_t i = 0; i < scanned; ++i) {
        const auto a = index.nearest(positions[i].first, positions[i].second);
        const auto b = index.nearestByScan(positions[i].first, positions[i].second);
        if (!a || !b || std::abs(a->kilometres - b->kilometres) > 1e-6)
            ++differ;
    }
    std::printf("k-d tree and scan disagree on %d of %zu positions\n", differ, scanned);
    volatile double sink = 0;
    compare("reverse lookups of random positions, per lookup (k-d tree: 100,000; scan: the first 5,000)",
            {Side{"k-d tree (PlaceIndex::nearest)",
                  [&] {
                      const auto start = Clock::now();
                      for (const auto& [latitude, longitude] : positions)
                          if (const auto found = index.nearest(latitude, longitude))
                              sink = sink + found->kilometres;
                      return seconds(start) / double(positions.size()) * 1e6;
                  },
                  {}},
             Side{"scan of every place",
                  [&] {
                      const auto start = Clock::now();
                      for (size_t i = 0; i < scanned; ++i)
                          if (const auto found = index.nearestByScan(positions[i].first, positions[i].second))
                              sink = sink + found->kilometres;
                      return seconds(start) / double(scanned) * 1e6;
                  },
                  {}}},
            runs, 0.0, "µs");
    compare(
        "whole place-name lookup (city and country, fresh caches) against the bare k-d tree, per lookup of "
        "100,000",
        {Side{"PlaceNames::lookup",
              [&] {
                  brc::PlaceNames names([&](double latitude, double longitude) {
                      return brc::placemarkFromIndex(index, latitude, longitude);
                  });
                  const auto start = Clock::now();
                  for (const auto& [latitude, longitude] : positions)
                      if (const auto [city, country] = names.lookup(true, latitude, longitude); country)
                          sink = sink + 1;
                  return seconds(start) / double(positions.size()) * 1e6;
              },
              {}},
         Side{"k-d tree (PlaceIndex::nearest)",
              [&] {
                  const auto start = Clock::now();
                  for (const auto& [latitude, longitude] : positions)
                      if (const auto found = index.nearest(latitude, longitude))
                          sink = sink + found->kilometres;
                  return seconds(start) / double(positions.size()) * 1e6;
              },
              {}}},
        runs, 0.0, "µs");
    // The index's own goal: about a microsecond a lookup.
    {
        const QJsonObject tree =
            results.at(results.size() - 2).toObject()["sides"].toArray().at(0).toObject();
        const double perLookup = tree["median"].toDouble();
        std::printf("\nk-d tree lookup: median %.3f µs (goal ≤ 1.5 µs, about a microsecond)%s\n", perLookup,
                    perLookup <= 1.5 ? "" : "  MISSED");
        results.append(QJsonObject{{"title", "k-d tree lookup goal"},
                                   {"medianMicroseconds", perLookup},
                                   {"goal", 1.5},
                                   {"met", perLookup <= 1.5}});
    }

    const QString out = brc::bench::figuresPath("bench-metadata");
    brc::writeFileAtomically(out, QJsonDocument(results).toJson());
    std::printf("\nfigures written to %s\n", qPrintable(out));
    return 0;
}
