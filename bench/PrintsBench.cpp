// Writing fingerprints.json at its cap of 40,000 entries, against Python's C encoder (json.dumps)
// and one write of the same index in the same compact form, each timed inside its process (work
// against work). Usage: bench_prints [--runs N].

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "library/Library.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Keys as a duplicate scan of local folders and two shares leaves them; about half the copies
// were verified with a full hash.
QHash<QString, brc::PrintEntry> makeIndex()
{
    // The fixed seed and the order of the draws below give the same index on every run, so timings
    // of separate runs compare; adding or moving a draw changes every entry after it.
    QRandomGenerator random(7);
    auto hex = [&](int length) {
        static constexpr char digits[] = "0123456789abcdef";
        QString text(length, u'0');
        for (QChar& c : text)
            c = QLatin1Char(digits[random.bounded(16)]);
        return text;
    };
    const QStringList roots{"/home/anna/Videos", "Media/Family Videos", "NAS/Camera Uploads",
                            "/home/anna/Downloads/Phone backup"};
    QHash<QString, brc::PrintEntry> index;
    index.reserve(brc::Library::printsCap);
    for (int i = 0; i < brc::Library::printsCap; ++i) {
        // The running number i makes each key unique, so the index reaches the cap exactly. For i
        // = 61 the key is "Media/Family Videos/2011/Winter - event 1/VID_201102_000061.mp4".
        const QString key = QString("%1/%2/%3 - event %4/VID_%2%5_%6.mp4")
                                .arg(roots[i % roots.size()])
                                .arg(2010 + i % 15)
                                .arg(QStringList{"Summer", "Winter", "Spring", "Autumn"}[i % 4])
                                .arg(i / 50)
                                .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                .arg(i, 6, 10, QLatin1Char('0'));
        brc::PrintEntry entry;
        // The bound is a double because 4,000,000,000 does not fit a signed 32-bit int; sizes run
        // from 1,000,000 to 4,000,999,999.
        entry.size = qint64(random.bounded(4000000000.0)) + 1000000;
        entry.mtime = 1300000000 + random.bounded(400000000.0);
        entry.fp = hex(32);
        if (i % 2 == 0)
            entry.full = hex(64);
        entry.seen = 1700000000 + random.bounded(30000000.0);
        index.insert(key, entry);
    }
    return index;
}

// Holds the support folder and the index for the whole run; the temporary folder is removed when
// the fixture is destroyed.
struct Fixture {
    QTemporaryDir dir;
    QHash<QString, brc::PrintEntry> index = makeIndex();

    Fixture()
    {
        // Must be on disk before main constructs the Library on this folder.
        brc::writeJSONAtomically(support() + "/state.json",
                                 QJsonObject{{"recent", QJsonArray{}},
                                             {"progress", QJsonObject{}},
                                             {"progressSeen", QJsonObject{}},
                                             {"person", "Bench"},
                                             {"favoritesMigrated", true},
                                             {"metadataSeparated", true}},
                                 true);
    }
    QString support() const { return dir.path(); }
    QString printsPath() const { return support() + "/" + brc::Library::printsFileName; }
};

// Built on the first call and destroyed after main returns, so the folder outlives the Library
// that main keeps on it.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    int runs = 5;
    const QStringList args = app.arguments();
    // A trailing "--runs" without a value is ignored. Fewer than five runs, or text that is no
    // number (toInt gives 0), become five: 3 gives 5, 20 gives 20.
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    Fixture& f = fixture();
    brc::Library library(f.support());
    // The reference reads the file that our save writes.
    library.setPrints(f.index);
    library.schedulePrintsSave();
    library.savePrints();
    // A shortened index would mean less work than the report's label claims; this only prints a
    // notice and the benchmark goes on.
    if (library.prints().size() != brc::Library::printsCap)
        std::printf("the index was cut\n");
    // A file of its own, so that python3 never overwrites the index it reads.
    const QString out = f.support() + "/prints-python.json";
    const auto pair = brc::bench::interleaveMeasured(
        [&] {
            return brc::bench::timeMs([&] {
                library.setPrints(f.index);
                library.schedulePrintsSave();
                library.savePrints();
            });
        },
        [&] {
            // The script starts its clock after json.load and reads it once the output file is
            // closed, so neither start-up nor parsing counts, while encoding, writing and flushing
            // do. It prints seconds.
            return brc::bench::selfTimedMs("/usr/bin/python3",
                                           {"-c",
                                            "import json,sys,time\n"
                                            "d=json.load(open(sys.argv[1]))\n"
                                            "t=time.perf_counter()\n"
                                            "s=json.dumps(d,separators=(',',':'))\n"
                                            "with open(sys.argv[2],'w') as f: f.write(s)\n"
                                            "print(time.perf_counter()-t)\n",
                                            f.printsPath(), out});
        },
        runs);
    brc::bench::Report report("bench-prints");
    report.pair("fingerprints.json at 40,000 entries vs json.dumps(separators=(',',':'))", pair.first,
                pair.second, 0, 1.0);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
