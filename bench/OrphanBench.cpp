// The search for orphaned tags over 20,000 tagged videos (real files in a temporary tree, one in
// ten of them deleted), against a one-thread loop that stats the same paths in this process (work
// against work). Ours is timed from the call to the answer on the GUI thread.
// Usage: bench_orphans [--runs N].

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr int videoCount = 20000;
// Index 0, 10, 20 and so on count as deleted, so 20000 / 10 = 2000 videos have a path in the tag
// store but no file on disk.
constexpr int deletedEvery = 10;

// Builds the whole profile in its constructor, so a Library opened on support() afterwards finds
// the state, the manifest and the tags already on disk. The tree lives as long as this object,
// because QTemporaryDir removes it on destruction.
struct Fixture {
    QTemporaryDir dir;
    QString listPath;
    std::vector<QByteArray> paths;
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
            // A folder holds 100 consecutive videos: i = 1234 gives event 12 under the year 2010 +
            // 12 % 15 = 2022, and the file VID_001234.mp4.
            const QString folder =
                QString("%1/%2/event %3").arg(videos).arg(2010 + i / 100 % 15).arg(i / 100);
            const QString path = QString("%1/VID_%2.mp4").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
            // The first index of each hundred makes the folder, even though that video is itself a
            // deleted one; the files opened after it need the folder to exist.
            if (i % 100 == 0)
                QDir().mkpath(folder);
            const bool deleted = i % deletedEvery == 0;
            if (!deleted) {
                // An empty file is enough, since the reference loop only asks whether the path
                // exists.
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            }
            // Shared tags, and one tag of its own per event folder whose videos may all be gone.
            QStringList tags{QString("Tag %1").arg(i % 37), QString("Event %1").arg(i / 100)};
            // Only this tag ends up orphaned: video 50 alone carries "Gone 5". Each "Event" tag
            // still has 90 of its 100 videos on disk, and the "Tag" ones are shared with existing
            // videos too.
            if (deleted)
                tags.append(QString("Gone %1").arg(i / deletedEvery));
            store.insert(path, tags);
            list += QFile::encodeName(path) + '\n';
            // Encoded here so that the timed stat loop does no string conversion.
            paths.push_back(QFile::encodeName(path));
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

// Built on the first call and destroyed after main returns, so the tree outlasts the Library that
// reads it.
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
    // Stopping one short keeps args[i + 1] in range. Five is the floor: "--runs 3" or a value that
    // is no number (toInt gives 0) still runs 5.
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    Fixture& f = fixture();
    brc::Library library(f.support());
    if (library.tags().size() != videoCount)
        std::printf("the profile did not load whole\n");
    qsizetype foundCount = 0;
    int missing = 0;
    const auto pair = brc::bench::interleave(
        [&] {
            // Empty until the callback answers, which tells "no answer yet" from an answer with no
            // tags.
            std::optional<QStringList> found;
            library.findOrphanedTags([&](const QStringList& tags) { found = tags; });
            // Sleeps between events instead of spinning, and keeps found alive until the callback,
            // which holds it by reference, has written to it.
            while (!found)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            foundCount = found->size();
        },
        [&] {
            missing = 0;
            struct stat info;
            for (const QByteArray& path : f.paths)
                if (::stat(path.constData(), &info) != 0)
                    ++missing;
        },
        runs);
    // Checked outside the timed work, against the count from the last run.
    if (foundCount != f.orphanedTags)
        std::printf("%lld orphaned tags found, %d expected\n", static_cast<long long>(foundCount),
                    f.orphanedTags);
    brc::bench::Report report("bench-orphans");
    report.pair("orphan search, 20,000 videos vs a one-thread stat loop", pair.first, pair.second, 0, 1.0);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
