// Load and save of a profile of 100,000 tagged videos (and the load at 1,000,000), against Python's json
// module timing only its own work inside its process (work against work), and the cost of one tag change
// against the bare atomic write of the same file, and moving 100 tagged files against that write. Usage:
// bench_library_io
// [--runs N].

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

constexpr int videoCount = 100000;
const QString python = QStringLiteral("/usr/bin/python3");

// Paths as people have them: local folders by year and event, and a few shares.
brc::TagStore makeStore(int videos)
{
    QRandomGenerator random(42);
    QStringList vocabulary;
    const QStringList words{"Beach",   "Anna",    "Birthday", "Paris",   "Hiking",   "Dog",   "Sunset",
                            "Concert", "Snow",    "Family",   "Wedding", "Garden",   "Lake",  "Road trip",
                            "Kids",    "Cooking", "Drone",    "Night",   "Football", "Museum"};
    for (int i = 0; i < 400; ++i)
        vocabulary.append(words[i % words.size()] + (i < words.size() ? QString() : QString(" %1").arg(i)));
    const QStringList roots{"/home/anna/Videos", "Media/Family Videos", "NAS/Camera Uploads",
                            "/home/anna/Downloads/Phone backup"};
    brc::TagStore store;
    store.reserve(videos);
    for (int i = 0; i < videos; ++i) {
        const QString key = QString("%1/%2/%3 - event %4/VID_%2%5_%6.mp4")
                                .arg(roots[i % roots.size()])
                                .arg(2010 + i % 15)
                                .arg(QStringList{"Summer", "Winter", "Spring", "Autumn"}[i % 4])
                                .arg(i / 50)
                                .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                .arg(i, 6, 10, QLatin1Char('0'));
        QStringList tags;
        while (tags.size() < 5) {
            const QString tag = vocabulary[int(random.bounded(vocabulary.size()))];
            if (!tags.contains(tag))
                tags.append(tag);
        }
        store.insert(key, tags);
    }
    return store;
}

struct Fixture {
    QTemporaryDir dir;
    brc::TagStore store;
    QString tagsPath;

    explicit Fixture(int videos)
    {
        store = makeStore(videos);
        const QString support = dir.path();
        brc::writeJSONAtomically(support + "/state.json",
                                 QJsonObject{{"recent", QJsonArray{}},
                                             {"progress", QJsonObject{}},
                                             {"progressSeen", QJsonObject{}},
                                             {"person", "Bench"},
                                             // The one-time start-up steps count as done: the
                                             // load is measured alone.
                                             {"favoritesMigrated", true},
                                             {"metadataSeparated", true}},
                                 true);
        brc::writeJSONAtomically(support + "/profiles/.bundles-migrated.json", QJsonObject{{"ran", true}},
                                 true);
        brc::ProfileBundle::ensureManifest("Bench", "Bench", "bench", support);
        tagsPath = brc::ProfileBundle::bundlePath("Bench", support) + "/tags.json";
        brc::writeTagStore(tagsPath, store);
    }
    QString support() const { return dir.path(); }
};

Fixture& fixture()
{
    static Fixture f(videoCount);
    return f;
}

// The library's load against the bare parse by Python's C decoder, both timed in their process.
std::pair<brc::bench::Timing, brc::bench::Timing> measureLoad(const Fixture& f, int videos, int runs)
{
    bool whole = true;
    const auto load = brc::bench::interleaveMeasured(
        [&] {
            return brc::bench::timeMs([&] {
                brc::Library library(f.support());
                whole = whole && library.tags().size() == videos;
            });
        },
        [&] {
            return brc::bench::selfTimedMs(python, {"-c",
                                                    "import json,sys,time\n"
                                                    "t=time.perf_counter()\n"
                                                    "with open(sys.argv[1],'rb') as f: json.loads(f.read())\n"
                                                    "print(time.perf_counter()-t)\n",
                                                    f.tagsPath});
        },
        runs);
    if (!whole)
        std::printf("the profile did not load whole\n");
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    Fixture& f = fixture();
    brc::bench::Report report("bench-library-io");

    // The load: our whole constructor (the profile, its counts and the state) against the bare
    // parse of tags.json by the C decoder, both timed inside their process.
    const auto load = measureLoad(f, videoCount, runs);
    report.pair("load of 100,000 tagged videos vs python3 json.loads", load.first, load.second, 0, 1.0);

    // The pretty, sorted save against the C encoder (json.dumps) and one write of its text.
    const QString oursOut = f.support() + "/save-ours.json";
    const QString pythonOut = f.support() + "/save-python.json";
    const auto save = brc::bench::interleaveMeasured(
        [&] { return brc::bench::timeMs([&] { brc::writeTagStore(oursOut, f.store); }); },
        [&] {
            return brc::bench::selfTimedMs(python,
                                           {"-c",
                                            "import json,sys,time\n"
                                            "d=json.load(open(sys.argv[1]))\n"
                                            "t=time.perf_counter()\n"
                                            "s=json.dumps(d,indent=2,sort_keys=True,ensure_ascii=False)\n"
                                            "with open(sys.argv[2],'w') as f: f.write(s)\n"
                                            "print(time.perf_counter()-t)\n",
                                            f.tagsPath, pythonOut});
        },
        runs);
    report.pair("pretty sorted save vs json.dumps(indent=2, sort_keys=True)", save.first, save.second, 0,
                1.0);

    // One tag added (counts, sidebar data and the save) against the bare write of the same store.
    // The save runs on the library's writer thread; it is waited for here, so this is the whole
    // cost of a saved edit, not what the GUI thread waits for (bench_sidebar times that).
    brc::Library library(f.support());
    const QString path = library.tags().constBegin().key();
    int n = 0;
    const QString bareOut = f.support() + "/save-bare.json";
    const auto addTag = brc::bench::interleave(
        [&] {
            library.addTag(QString("bench tag %1").arg(n++), {path});
            library.waitForSaves();
        },
        [&] { brc::writeTagStore(bareOut, f.store); }, std::max(runs, 9));
    report.pair("one tag added and saved (waited for) vs the bare write", addTag.first, addTag.second, 0,
                1.5);

    // 100 tagged files moved to another folder and back (the undo snapshot, the tags and readings
    // carried, one save of each) against one bare write of the same store.
    const QString from = f.support() + "/move-a";
    const QString to = f.support() + "/move-b";
    QDir().mkpath(from);
    QDir().mkpath(to);
    QStringList moving;
    for (int i = 0; i < 100; ++i) {
        const QString file = QString("%1/clip %2.mp4").arg(from).arg(i);
        QFile(file).open(QIODevice::WriteOnly);
        library.setTags({"Beach", "Moved"}, file);
        moving.append(file);
    }
    library.saveTags();
    bool there = true;
    const auto move = brc::bench::interleave(
        [&] {
            const QString target = QFileInfo(moving.first()).absolutePath() == from ? to : from;
            const brc::FileOutcome outcome = library.moveVideos(moving, target);
            library.waitForSaves();
            there = there && outcome.done.size() == moving.size();
            moving = outcome.done;
        },
        [&] { brc::writeTagStore(bareOut, f.store); }, runs);
    if (!there)
        std::printf("not every file moved\n");
    report.pair("moving 100 tagged files vs one bare atomic write", move.first, move.second, 0, 2.0);

    // The same at a million videos (the start-up read that runs behind the window).
    {
        const Fixture million(1000000);
        const auto big = measureLoad(million, 1000000, runs);
        report.pair("load of 1,000,000 tagged videos vs python3 json.loads", big.first, big.second, 0, 1.0);
    }

    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
