// Load and save of a profile of 100,000 tagged videos, against Python's json module, and the cost
// of one tag change against the bare atomic write of the same file.

#include "BenchRatio.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

constexpr int videoCount = 100000;

// Paths as people have them: local folders by year and event, and a few shares.
brc::TagStore makeStore()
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
    store.reserve(videoCount);
    for (int i = 0; i < videoCount; ++i) {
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

    Fixture()
    {
        store = makeStore();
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
    static Fixture f;
    return f;
}

void LibraryLoad(benchmark::State& state)
{
    for (auto _ : state) {
        brc::Library library(fixture().support());
        benchmark::DoNotOptimize(library.tagCounts().size());
        if (library.tags().size() != videoCount)
            state.SkipWithError("the profile did not load whole");
    }
}

void PythonJsonLoad(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(brc::bench::runReference(
            "/usr/bin/python3", {"-c", "import json,sys; json.load(open(sys.argv[1]))", fixture().tagsPath},
            false));
}

void PrettySortedSave(benchmark::State& state)
{
    const QString out = fixture().support() + "/save-ours.json";
    for (auto _ : state)
        brc::writeTagStore(out, fixture().store);
}

void PythonJsonDump(benchmark::State& state)
{
    const QString out = fixture().support() + "/save-python.json";
    const char* script = "import json,sys,time\n"
                         "d=json.load(open(sys.argv[1]))\n"
                         "t=time.perf_counter()\n"
                         "with open(sys.argv[2],'w') as f: json.dump(d,f,indent=2,sort_keys=True)\n"
                         "print(time.perf_counter()-t)\n";
    for (auto _ : state)
        state.SetIterationTime(
            brc::bench::runReference("/usr/bin/python3", {"-c", script, fixture().tagsPath, out}, true));
}

void AddOneTagAndSave(benchmark::State& state)
{
    brc::Library library(fixture().support());
    const QString path = library.tags().constBegin().key();
    int n = 0;
    for (auto _ : state)
        library.addTag(QString("bench tag %1").arg(n++), {path});
}

void BareAtomicWrite(benchmark::State& state)
{
    for (auto _ : state)
        brc::writeTagStore(fixture().tagsPath, fixture().store);
}

} // namespace

BENCHMARK(LibraryLoad)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(PrettySortedSave)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(PythonJsonDump)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(AddOneTagAndSave)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BareAtomicWrite)->Unit(benchmark::kMillisecond)->Iterations(16);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    return brc::bench::runAndReport(
        argc, argv,
        {{"load of 100,000 tagged videos vs python3 json.load", "LibraryLoad", "PythonJsonLoad", 1.0},
         {"pretty sorted save vs json.dump(indent=2, sort_keys=True)", "PrettySortedSave", "PythonJsonDump",
          1.0},
         {"one tag added and saved vs the bare atomic write", "AddOneTagAndSave", "BareAtomicWrite", 1.5}});
}
