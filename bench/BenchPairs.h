#pragma once
// Interleaved timing of our code against a reference that does the same work: a warm-up, then
// A B A B … runs, min and median of each side, the ratio of medians, "MISSED" where a goal is
// missed, and the figures of the run written to a small JSON file in the output folder.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brc::bench {

// The one folder a benchmark writes under, its fixtures and its figures: `--out DIR` on the
// command line, or else bench-out in the build folder the benchmark program was run from.
inline QString outputFolder()
{
    static const QString folder = [] {
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype at = arguments.indexOf(QStringLiteral("--out"));
        // A benchmark's own child, started without --out, uses its parent's folder.
        const QString inherited = qEnvironmentVariable("BRC_BENCH_OUT");
        const QString chosen = at > 0 && at + 1 < arguments.size() ? arguments[at + 1]
                               : !inherited.isEmpty()
                                   ? inherited
                                   : QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-out");
        const QString path = QDir::cleanPath(QDir(chosen).absolutePath());
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

// Puts every temporary folder of this benchmark, and of the programs it starts, under the output
// folder (they are made under TMPDIR), and says where. Called first thing in main.
inline void useOutputFolder()
{
    const QString folder = outputFolder() + QStringLiteral("/tmp");
    if (qgetenv("TMPDIR") == QFile::encodeName(folder))
        return; // a benchmark's own child: its parent has said where
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(folder));
    qputenv("BRC_BENCH_OUT", QFile::encodeName(outputFolder()));
    std::printf("fixtures under %s (--out DIR for another folder)\n", qPrintable(folder));
    std::fflush(stdout);
}

// The path of a file of figures in the output folder.
inline QString figuresPath(const QString& name)
{
    return outputFolder() + QLatin1Char('/') + name + QStringLiteral(".json");
}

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

// As interleave, for sides that report their own milliseconds (a reference that times only its
// work inside its process, a figure that is not a time).
inline std::pair<Timing, Timing> interleaveMeasured(const std::function<double()>& ours,
                                                    const std::function<double()>& reference, int runs)
{
    ours();
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours());
        b.push_back(reference());
    }
    return {summarize(a), summarize(b)};
}

// Milliseconds a whole process takes from its start to its exit, its output thrown away.
inline double processMs(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds a process says on its last line of output that its work took (it prints seconds).
inline double selfTimedMs(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return lines.last().toDouble() * 1000;
}

// The figures of a benchmark, printed and kept for the JSON file.
class Report {
public:
    explicit Report(std::string name) : m_name(std::move(name)) {}

    // One pair: prints min and median of both sides and the ratio of medians; `goalMs` is the
    // most our median may take (0: no absolute goal), `goalRatio` the most the ratio may be
    // (0: none).
    void pair(const std::string& label, const Timing& ours, const Timing& reference, double goalMs,
              double goalRatio = 0, const char* unit = "ms")
    {
        const double ratio = reference.median > 0 ? ours.median / reference.median : 0;
        const bool missed = (goalMs > 0 && ours.median >= goalMs) || (goalRatio > 0 && ratio > goalRatio);
        std::string goal;
        if (goalMs > 0)
            goal += " goal < " + std::to_string(int(goalMs)) + " " + unit;
        if (goalRatio > 0) {
            char text[32];
            std::snprintf(text, sizeof text, " goal <= %.2fx", goalRatio);
            goal += text;
        }
        std::printf("%-52s ours min %8.3f %s median %8.3f %s | reference min %8.3f %s median %8.3f %s | "
                    "ratio %6.2fx%s%s\n",
                    label.c_str(), ours.min, unit, ours.median, unit, reference.min, unit, reference.median,
                    unit, ratio, goal.c_str(), missed ? "  MISSED" : "");
        std::fflush(stdout);
        m_entries.append(QJsonObject{{"label", QString::fromStdString(label)},
                                     {"oursMinMs", ours.min},
                                     {"oursMedianMs", ours.median},
                                     {"referenceMinMs", reference.min},
                                     {"referenceMedianMs", reference.median},
                                     {"ratio", ratio},
                                     {"goalMs", goalMs},
                                     {"goalRatio", goalRatio},
                                     {"unit", unit},
                                     {"runsOurs", QJsonArray::fromVariantList(toList(ours.runs))},
                                     {"runsReference", QJsonArray::fromVariantList(toList(reference.runs))},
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
    // A part of the benchmark that could not run: told as FAILED (a skipped figure is no figure),
    // and the benchmark ends with exitCode() 1.
    void fail(const std::string& what)
    {
        std::printf("FAILED %s: %s\n", m_name.c_str(), what.c_str());
        std::fflush(stdout);
        m_failed = true;
        m_entries.append(QJsonObject{{"failed", QString::fromStdString(what)}});
    }
    int exitCode() const { return m_failed ? 1 : 0; }
    // Writes <name>.json in the output folder.
    void write() const
    {
        const QString path = figuresPath(QString::fromStdString(m_name));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(
                           QJsonObject{{"benchmark", QString::fromStdString(m_name)}, {"figures", m_entries}})
                           .toJson());
        std::printf("figures written to %s\n", qPrintable(QDir::cleanPath(path)));
    }
    // As write(); the folder the figures once went beside is no longer used.
    void write(const QString& /*programDir*/) const { write(); }

private:
    static QVariantList toList(const std::vector<double>& runs)
    {
        QVariantList list;
        for (double run : runs)
            list.append(run);
        return list;
    }
    std::string m_name;
    QJsonArray m_entries;
    bool m_failed = false;
};

// Report::fail with a printf text.
template <typename... Args> void failf(Report& report, const char* format, Args... args)
{
    char text[4096];
    std::snprintf(text, sizeof text, format, args...);
    std::string what(text);
    while (!what.empty() && what.back() == '\n')
        what.pop_back();
    report.fail(what);
}

// Lets the event loop run until `done` or an hour has passed.
inline bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(3600 * 1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

} // namespace brc::bench
