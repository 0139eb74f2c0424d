// The search for orphaned tags over 20,000 tagged videos (real files in a temporary tree, one in
// ten of them deleted), against `stat` of the same paths run by `xargs` over a file listing them.
// Ours is timed from the call to the answer on the GUI thread.

#include "BenchRatio.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

namespace {

constexpr int videoCount = 20000;
constexpr int deletedEvery = 10;

struct Fixture {
    QTemporaryDir dir;
    QString listPath;
    int orphanedTags = 0;

    Fixture()
    {
        brc::setMountTable(std::make_shared<brc::FixedMountTable>(QList<brc::MountedVolume>{}));
        const QString support = dir.path() + "/support";
        const QString videos = dir.path() + "/videos";
        brc::TagStore store;
        store.reserve(videoCount);
        QByteArray list;
        for (int i = 0; i < videoCount; ++i) {
            const QString folder =
                QString("%1/%2/event %3").arg(videos).arg(2010 + i / 100 % 15).arg(i / 100);
            const QString path = QString("%1/VID_%2.mp4").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
            if (i % 100 == 0)
                QDir().mkpath(folder);
            const bool deleted = i % deletedEvery == 0;
            if (!deleted) {
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            }
            // Shared tags, and one tag of its own per event folder whose videos may all be gone.
            QStringList tags{QString("Tag %1").arg(i % 37), QString("Event %1").arg(i / 100)};
            if (deleted)
                tags.append(QString("Gone %1").arg(i / deletedEvery));
            store.insert(path, tags);
            list += QFile::encodeName(path) + '\n';
        }
        orphanedTags = videoCount / deletedEvery;
        listPath = dir.path() + "/paths.txt";
        brc::writeFileAtomically(listPath, list);

        brc::writeJSONAtomically(support + "/state.json",
                                 QJsonObject{{"recent", QJsonArray{}},
                                             {"progress", QJsonObject{}},
                                             {"progressSeen", QJsonObject{}},
                                             {"person", "Bench"},
                                             {"favoritesMigrated", true},
                                             {"metadataSeparated", true}},
                                 true);
        brc::writeJSONAtomically(support + "/profiles/.bundles-migrated.json", QJsonObject{{"ran", true}},
                                 true);
        brc::ProfileBundle::ensureManifest("Bench", "Bench", "bench", support);
        brc::writeTagStore(brc::ProfileBundle::bundlePath("Bench", support) + "/tags.json", store);
    }
    QString support() const { return dir.path() + "/support"; }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void FindOrphanedTags(benchmark::State& state)
{
    brc::Library library(fixture().support());
    if (library.tags().size() != videoCount) {
        state.SkipWithError("the profile did not load whole");
        return;
    }
    for (auto _ : state) {
        std::optional<QStringList> found;
        library.findOrphanedTags([&](const QStringList& tags) { found = tags; });
        while (!found) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (found->size() != fixture().orphanedTags) {
            static std::string problem;
            problem = QString("%1 orphaned tags found, %2 expected")
                          .arg(found->size())
                          .arg(fixture().orphanedTags)
                          .toStdString();
            state.SkipWithError(problem.c_str());
            return;
        }
    }
}

// `xargs stat` over the listing, its output thrown away; timed as a whole process.
double xargsStat(const QStringList& statArguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{"-a", fixture().listPath, "-d", "\n", "stat"};
    arguments += statArguments;
    arguments += "--";
    const auto start = std::chrono::steady_clock::now();
    process.start("xargs", arguments);
    process.waitForFinished(-1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void XargsStat(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(xargsStat({}));
}

// The lean form: stat prints only each name, without owner look-ups.
void XargsStatNamesOnly(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(xargsStat({"-c", "%n"}));
}

} // namespace

BENCHMARK(FindOrphanedTags)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(XargsStat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(XargsStatNamesOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fixture();
    return brc::bench::runAndReport(
        argc, argv,
        {{"orphan search, 20,000 videos / xargs stat", "FindOrphanedTags", "XargsStat", 1.0},
         {"orphan search, 20,000 videos / xargs stat -c %n", "FindOrphanedTags", "XargsStatNamesOnly", 1.0}});
}
