#pragma once
// Runs the registered benchmarks and prints, for each pair (ours, reference), the ratio of their
// mean real times: below 1.0 means ours is faster.

#include <QCoreApplication>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brc::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

struct Ratio {
    std::string label;
    std::string ours;
    std::string reference;
    double goal;
};

inline int runAndReport(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-58s %8s %6s\n", "ratio (ours / reference)", "ratio", "goal");
    bool allMet = true;
    for (const Ratio& r : ratios) {
        auto a = reporter.times.find(r.ours), b = reporter.times.find(r.reference);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
            continue;
        const double ratio = a->second / b->second;
        allMet = allMet && ratio <= r.goal;
        std::printf("%-58s %7.2fx %5.2fx %s\n", r.label.c_str(), ratio, r.goal,
                    ratio <= r.goal ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}

// Runs a command and returns the seconds it printed on its last line (the reference measures
// its own work, without its start-up), or the wall time of the whole run when told so.
inline double runReference(const QString& program, const QStringList& arguments, bool selfTimed)
{
    QProcess process;
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!selfTimed)
        return wall;
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? wall : lines.last().toDouble();
}

} // namespace brc::bench
