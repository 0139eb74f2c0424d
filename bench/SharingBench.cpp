// The exchange of tags through the shares against Python doing the same work:
//   - publishing a profile of 100,000 tagged videos on one share (this device's file rewritten
//     whole, its previous version read for removals), against `json.dumps(indent=2,
//     sort_keys=True)` of the same map by /usr/bin/python3;
//   - collecting from 10 devices × 3 shares × 20,000 entries each, every file changed since the
//     last collect, against python3 reading the same 30 files, cleaning every list, applying it
//     and writing the tags file once. The time per entry applied is printed, and how many times
//     the profile's tags.json was saved during one collect (at most once);
//   - cleaning one list of 100,000 tags, and collecting a file whose one video has that many
//     (left out as beyond the bounds), against python3 cleaning the list with a set.
// Both references time their own work (without the interpreter's start-up or the loading of the
// profile's tags). The sides run interleaved after a warm-up; min and median of each are printed
// with the ratio of the medians, and the figures go to build/bench-sharing.json.
//
// Usage: bench_sharing [--runs N] [--only publish|collect|huge]

#include "BenchPairs.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int publishedVideos = 100000;
constexpr int devices = 10;
constexpr int entriesPerFile = 20000;
const QStringList collectShares{"Archive", "Media", "NAS"};

QStringList vocabulary()
{
    const QStringList words{"Beach",   "Anna",    "Birthday", "Paris",   "Hiking",   "Dog",   "Sunset",
                            "Concert", "Snow",    "Family",   "Wedding", "Garden",   "Lake",  "Road trip",
                            "Kids",    "Cooking", "Drone",    "Night",   "Football", "Museum"};
    QStringList all;
    for (int i = 0; i < 400; ++i)
        all.append(words[i % words.size()] + (i < words.size() ? QString() : QString(" %1").arg(i)));
    return all;
}

QStringList someTags(QRandomGenerator& random, const QStringList& words, int count)
{
    QStringList tags;
    while (tags.size() < count) {
        const QString tag = words[int(random.bounded(words.size()))];
        if (!tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

// A path inside a share as people have them: folders by year and event.
QString videoPath(int i)
{
    return QString("%1/%2 - event %3/VID_%1%4_%5.mp4")
        .arg(2010 + i % 15)
        .arg(QStringList{"Summer", "Winter", "Spring", "Autumn"}[i % 4])
        .arg(i / 50)
        .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
        .arg(i, 6, 10, QLatin1Char('0'));
}

void writeState(const QString& support)
{
    brc::writeJSONAtomically(support + "/state.json",
                             QJsonObject{{"recent", QJsonArray{}},
                                         {"progress", QJsonObject{}},
                                         {"progressSeen", QJsonObject{}},
                                         {"person", "Bench"},
                                         {"profiles", QJsonArray{"Bench"}},
                                         {"device", "bench"},
                                         {"favoritesMigrated", true},
                                         {"metadataSeparated", true}},
                             true);
    brc::writeJSONAtomically(support + "/profiles/.bundles-migrated.json", QJsonObject{{"ran", true}}, true);
    brc::ProfileBundle::ensureManifest("Bench", "Bench", "bench", support);
}

// A device on its own support folder that sees the given folders as network shares.
struct Device {
    QTemporaryDir support;
    std::unique_ptr<brc::Library> library;
    std::unique_ptr<brc::ShareExchange> exchange;

    Device(const QList<brc::MountedVolume>& volumes, const brc::TagStore& tags)
    {
        writeState(support.path());
        brc::writeTagStore(tagsPath(), tags);
        library = std::make_unique<brc::Library>(support.path());
        library->setAutoPublishInterval(3600 * 1000); // publishes only when told
        exchange =
            std::make_unique<brc::ShareExchange>(*library, std::make_shared<brc::FixedMountTable>(volumes));
    }
    QString tagsPath() const
    {
        return brc::ProfileBundle::bundlePath("Bench", support.path()) + "/" + brc::Library::tagsFileName;
    }
    brc::PublishResult publish()
    {
        QEventLoop loop;
        brc::PublishResult result;
        library->publishShareTags([&](const brc::PublishResult& r) {
            result = r;
            loop.quit();
        });
        loop.exec();
        return result;
    }
    brc::ShareExchange::CollectOutcome collect()
    {
        QEventLoop loop;
        brc::ShareExchange::CollectOutcome outcome;
        exchange->collectShareTags([&](const brc::ShareExchange::CollectOutcome& o) {
            outcome = o;
            loop.quit();
        });
        loop.exec();
        return outcome;
    }
};

// Runs a self-timed python3 script; its last line is the seconds its work took.
double pythonMs(const char* script, const QStringList& arguments)
{
    QProcess process;
    process.start("/usr/bin/python3", QStringList{"-c", script} + arguments);
    process.waitForFinished(-1);
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    if (process.exitCode() != 0 || lines.isEmpty())
        std::printf("python3 failed: %s\n", process.readAllStandardError().constData());
    return lines.isEmpty() ? 0 : lines.last().toDouble() * 1000.0;
}

// Counts the times a file of that name is put in place inside a folder (atomic saves rename a
// temporary file onto it).
class SaveCounter {
public:
    SaveCounter(const QString& folder, QString name) : m_name(std::move(name))
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SaveCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool works() const { return m_fd >= 0; }
    // Saves since the last call.
    int take()
    {
        int saves = 0;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == QString::fromUtf8(event->name))
                    ++saves;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return saves;
    }

private:
    int m_fd = -1;
    QString m_name;
};

void setModified(const QString& path, double seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// ---- publishing

const char* pythonDump = "import json,sys,time\n"
                         "d=json.load(open(sys.argv[1]))\n"
                         "t=time.perf_counter()\n"
                         "s=json.dumps(d,indent=2,sort_keys=True)\n"
                         "with open(sys.argv[2],'w') as f: f.write(s)\n"
                         "print(time.perf_counter()-t)\n";

void benchPublish(brc::bench::Report& report, int runs)
{
    QTemporaryDir share;
    const QStringList words = vocabulary();
    QRandomGenerator random(42);
    brc::TagStore tags;
    brc::TagStore onShare; // the same map as the share file holds it
    tags.reserve(publishedVideos);
    for (int i = 0; i < publishedVideos; ++i) {
        const QStringList list = someTags(random, words, 5);
        tags.insert(brc::share::videoKeyOnShare("Media", videoPath(i)), list);
        onShare.insert(videoPath(i), list);
    }
    Device device({{"Media", share.path(), true}}, tags);
    QTemporaryDir scratch;
    const QString map = scratch.path() + "/map.json";
    brc::writeTagStore(map, onShare);
    const QString pythonOut = scratch.path() + "/python.json";

    int written = 0;
    auto ours = [&] {
        const brc::PublishResult result = device.publish();
        written = result.written.isEmpty() ? 0 : result.written.first().second;
    };
    // Warm-up; from then on this device's previous file is on the share, as in daily use.
    ours();
    pythonMs(pythonDump, {map, pythonOut});
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(brc::bench::timeMs(ours));
        b.push_back(pythonMs(pythonDump, {map, pythonOut}));
    }
    if (written != publishedVideos)
        std::printf("publish wrote %d videos, not %d\n", written, publishedVideos);
    report.pair("publish 100,000 tagged videos on one share vs json.dumps", brc::bench::summarize(a),
                brc::bench::summarize(b), 0, 1.0);
}

// ---- collecting

const char* pythonCollect = "import json,os,sys,time\n"
                            "tags=json.load(open(sys.argv[1]))\n"
                            "out=sys.argv[2]\n"
                            "t=time.perf_counter()\n"
                            "for spec in sys.argv[3:]:\n"
                            "    share,path=spec.split(':',1)\n"
                            "    with open(path) as f: d=json.load(f)\n"
                            "    for k,v in d.items():\n"
                            "        seen=set(); clean=[]\n"
                            "        for x in v:\n"
                            "            x=' '.join(x.split())\n"
                            "            if x and x.lower() not in seen:\n"
                            "                seen.add(x.lower()); clean.append(x)\n"
                            "        key=share+'/'+k\n"
                            "        if clean: tags[key]=clean\n"
                            "        else: tags.pop(key,None)\n"
                            "s=json.dumps(tags,indent=2,sort_keys=True)\n"
                            "with open(out+'.tmp','w') as f: f.write(s)\n"
                            "os.replace(out+'.tmp',out)\n"
                            "print(time.perf_counter()-t)\n";

void benchCollect(brc::bench::Report& report, int runs)
{
    const QStringList words = vocabulary();
    QHash<QString, std::shared_ptr<QTemporaryDir>> roots;
    QList<brc::MountedVolume> volumes;
    brc::TagStore local;
    QRandomGenerator random(7);
    for (const QString& name : collectShares) {
        roots.insert(name, std::make_shared<QTemporaryDir>());
        volumes.append({name, roots.value(name)->path(), true});
        for (int i = 0; i < entriesPerFile; ++i)
            local.insert(brc::share::videoKeyOnShare(name, videoPath(i)), someTags(random, words, 3));
    }
    Device device(volumes, local);
    QStringList files; // "share:path" for the reference
    for (const QString& name : collectShares)
        for (int d = 0; d < devices; ++d)
            files.append(name + ":" + roots.value(name)->path() + "/" +
                         brc::share::shareTagsPath("Bench", QString("device %1").arg(d)));

    // Every device rewrites its file on every share: other tags, a later time.
    int round = 0;
    auto rewriteAll = [&] {
        ++round;
        for (const QString& spec : std::as_const(files)) {
            const QString path = spec.section(':', 1);
            brc::TagStore file;
            file.reserve(entriesPerFile);
            for (int i = 0; i < entriesPerFile; ++i) {
                QStringList list = someTags(random, words, 3);
                list.append(QString("round %1").arg(round));
                file.insert(videoPath(i), list);
            }
            QDir().mkpath(QFileInfo(path).path());
            brc::writeTagStore(path, file);
            setModified(path, 1.7e9 + round * 60);
        }
    };

    QTemporaryDir scratch;
    const QString pythonTags = scratch.path() + "/tags.json";
    auto pythonSide = [&] {
        brc::writeTagStore(pythonTags, local);
        return pythonMs(pythonCollect, QStringList{pythonTags, pythonTags} + files);
    };

    SaveCounter saves(QFileInfo(device.tagsPath()).path(), brc::Library::tagsFileName);
    // Warm-up: the first collect from a share only fills in untagged videos; from then on every
    // file's entries replace.
    rewriteAll();
    device.collect();
    pythonSide();
    saves.take();

    std::vector<double> a, b;
    int applied = 0;
    int mostSaves = 0;
    for (int i = 0; i < runs; ++i) {
        rewriteAll();
        saves.take();
        a.push_back(brc::bench::timeMs([&] { applied = device.collect().applied; }));
        mostSaves = std::max(mostSaves, saves.take());
        b.push_back(pythonSide());
    }
    const brc::bench::Timing ours = brc::bench::summarize(a);
    report.pair("collect 10 devices x 3 shares x 20,000 entries vs python3", ours, brc::bench::summarize(b),
                0);
    report.value("entries applied per collect", applied, "entries",
                 applied != devices * int(collectShares.size()) * entriesPerFile);
    report.value("time per entry applied (median)", applied > 0 ? ours.median * 1000.0 / applied : 0, "us");
    if (saves.works())
        report.value("tags.json saves per collect (most)", mostSaves, "saves", mostSaves > 1);
    else
        std::printf("tags.json saves per collect: not counted (inotify is not available)\n");
}

// ---- one video with 100,000 tags

const char* pythonClean = "import json,sys,time\n"
                          "tags=json.load(open(sys.argv[1]))\n"
                          "t=time.perf_counter()\n"
                          "seen=set(); clean=[]\n"
                          "for x in tags:\n"
                          "    x=' '.join(x.split())\n"
                          "    if x and x.lower() not in seen:\n"
                          "        seen.add(x.lower()); clean.append(x)\n"
                          "print(len(clean))\n"
                          "print(time.perf_counter()-t)\n";

void benchHugeList(brc::bench::Report& report, int runs)
{
    constexpr int count = 100000;
    QStringList tags;
    tags.reserve(count + 1);
    for (int i = 0; i < count; ++i)
        tags.append(QString("tag %1").arg(i));
    tags.append("TAG 7"); // a repeat: the list is cleaned, not only checked
    QTemporaryDir scratch;
    const QString listFile = scratch.path() + "/list.json";
    brc::writeJSONAtomically(listFile, QJsonArray::fromStringList(tags), false);

    qsizetype kept = 0;
    const auto clean = brc::bench::interleaveMeasured(
        [&] { return brc::bench::timeMs([&] { kept = brc::share::cleanTagList(tags).size(); }); },
        [&] { return pythonMs(pythonClean, {listFile}); }, runs);
    report.pair("clean one list of 100,000 tags vs python3 set", clean.first, clean.second, 0);
    report.value("tags kept of the cleaned list", double(kept), "tags", kept != count);

    // Collecting a file whose one video has that many tags: the list is left out while it is read.
    QTemporaryDir root;
    Device device({{"Media", root.path(), true}}, brc::TagStore{});
    const QString file = root.path() + "/" + brc::share::shareTagsPath("Bench", "hostile");
    QDir().mkpath(QFileInfo(file).path());
    const QString pythonTags = scratch.path() + "/tags.json";
    int round = 0;
    auto rewrite = [&] {
        brc::writeTagStore(file, brc::TagStore{{"huge.mp4", tags}});
        setModified(file, 1.7e9 + ++round * 60);
    };
    auto pythonSide = [&] {
        brc::writeTagStore(pythonTags, brc::TagStore{});
        return pythonMs(pythonCollect, QStringList{pythonTags, pythonTags, "Media:" + file});
    };
    rewrite();
    device.collect();
    pythonSide();
    std::vector<double> a, b;
    bool takenIn = false;
    for (int i = 0; i < runs; ++i) {
        rewrite();
        a.push_back(brc::bench::timeMs([&] { takenIn = device.collect().applied > 0; }));
        b.push_back(pythonSide());
    }
    report.pair("collect one video of 100,000 tags vs python3 set", brc::bench::summarize(a),
                brc::bench::summarize(b), 0, 1.0);
    report.value("the video's list taken in", takenIn ? 1 : 0, "lists", takenIn);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    int runs = 5;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(5, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    // Keys of the fixtures name shares by the mount table of each device, never the system's.
    brc::setMountTable(std::make_shared<brc::FixedMountTable>(QList<brc::MountedVolume>{}));
    brc::bench::Report report("bench-sharing");
    if (only.empty() || only == "publish")
        benchPublish(report, runs);
    if (only.empty() || only == "collect")
        benchCollect(report, runs);
    if (only.empty() || only == "huge")
        benchHugeList(report, runs);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
