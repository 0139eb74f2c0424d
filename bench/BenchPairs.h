#pragma once
// Interleaved timing of our code against a reference that does the same work: a warm-up, then
// A B A B … runs, min and median of each side, the ratio of medians, "MISSED" where a goal is
// missed, and the figures of the run written to a small JSON file under build/.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brc::bench {

struct Timing {
    double min = 0;
    double median = 0;
    std::vector<double> runs;
};

inline Timing summarize(std::vector<double> runs)
{
    Timing timing;
    timing.runs = runs;
    std::sort(runs.begin(), runs.end());
    if (!runs.empty()) {
        timing.min = runs.front();
        timing.median =
            runs.size() % 2 ? runs[runs.size() / 2] : (runs[runs.size() / 2 - 1] + runs[runs.size() / 2]) / 2;
    }
    return timing;
}

// Milliseconds one call of `work` takes.
inline double timeMs(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs `ours` and `reference` interleaved `runs` times each after one warm-up of each.
inline std::pair<Timing, Timing> interleave(const std::function<void()>& ours,
                                            const std::function<void()>& reference, int runs)
{
    ours();
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(timeMs(ours));
        b.push_back(timeMs(reference));
    }
    return {summarize(a), summarize(b)};
}

// The figures of a benchmark, printed and kept for the JSON file.
class Report {
public:
    explicit Report(std::string name) : m_name(std::move(name)) {}

    // One pair: prints min and median of both sides and the ratio of medians; `goalMs` is the
    // most our median may take (0: no absolute goal), `goalRatio` the most the ratio may be
    // (0: none).
    void pair(const std::string& label, const Timing& ours, const Timing& reference, double goalMs,
              double goalRatio = 0)
    {
        const double ratio = reference.median > 0 ? ours.median / reference.median : 0;
        const bool missed = (goalMs > 0 && ours.median >= goalMs) || (goalRatio > 0 && ratio > goalRatio);
        std::printf("%-52s ours min %8.3f ms median %8.3f ms | reference min %8.3f ms median %8.3f ms | "
                    "ratio %6.2fx%s%s\n",
                    label.c_str(), ours.min, ours.median, reference.min, reference.median, ratio,
                    goalMs > 0 ? (" goal < " + std::to_string(int(goalMs)) + " ms").c_str() : "",
                    missed ? "  MISSED" : "");
        m_entries.append(QJsonObject{{"label", QString::fromStdString(label)},
                                     {"oursMinMs", ours.min},
                                     {"oursMedianMs", ours.median},
                                     {"referenceMinMs", reference.min},
                                     {"referenceMedianMs", reference.median},
                                     {"ratio", ratio},
                                     {"goalMs", goalMs},
                                     {"missed", missed}});
    }
    // A figure of its own (a growth, a queue length).
    void value(const std::string& label, double value, const std::string& unit, bool missed = false)
    {
        std::printf("%-52s %10.3f %s%s\n", label.c_str(), value, unit.c_str(), missed ? "  MISSED" : "");
        m_entries.append(QJsonObject{{"label", QString::fromStdString(label)},
                                     {"value", value},
                                     {"unit", QString::fromStdString(unit)},
                                     {"missed", missed}});
    }
    // Writes build/<name>.json beside the benchmark program's folder.
    void write(const QString& programDir) const
    {
        const QString path = QDir(programDir)
                                 .absoluteFilePath(QStringLiteral("../") + QString::fromStdString(m_name) +
                                                   QStringLiteral(".json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(
                           QJsonObject{{"benchmark", QString::fromStdString(m_name)}, {"figures", m_entries}})
                           .toJson());
        std::printf("figures written to %s\n", qPrintable(QDir::cleanPath(path)));
    }

private:
    std::string m_name;
    QJsonArray m_entries;
};

} // namespace brc::bench
