// Three devices and two shares, driven through random interleavings of edits, publishes,
// collects, profile switches, device renames and shares coming and going, each run from a seed.
// After a final quiet round in which every device publishes and collects every profile, every
// device holds the same lists, and each video's list is the one its newest edit left.
//
// With clocks that differ, the devices' clocks run minutes ahead of or behind the real time, by
// offsets that change during the run, and a fourth device that never reads anything writes its
// own files with stamps far in the future, and at each write one more removal of a video no device
// ever had. Edits are then ordered by what each device had seen: an edit made on a device that
// held another edit's list (or a list that followed it) is the newer of the two, whatever the
// clocks say. Every device ends with the same list of each video, and it is the list of an edit
// that no other edit followed; no device keeps or publishes a removal of a video it never had.
//
// BRC_EXCHANGE_SEEDS and BRC_EXCHANGE_STEPS run more (or fewer) seeds and steps than the default.

#include "SharingHarness.h"
#include "library/Support.h"
#include "library/TextFormat.h"

#include <QEventLoop>
#include <QTimer>
#include <random>

using namespace brc;
using namespace brc::test;

namespace brc::detail {
extern int (*syncCall)(int fd); // JsonFile.cpp
}

namespace {

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Waits for `done`, handling the posted results as they come, with no sleep between looks.
template <class Predicate> bool settle(Predicate done)
{
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(10000);
    while (!done() && guard.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

const QStringList profileNames{"Anna", "Ben"};
const QStringList shareNames{"Archive", "Media"};
const QStringList tagPool{"Dog", "Cat", "Beach", "Sun", "Red"};
constexpr int videosPerShare = 3;

// The newest edit of a video: the list it left, when and on which device.
struct Edit {
    QStringList tags;
    double at = 0;
    QString by;
};

// An edit in the order of what was seen: the edits its device knew of when it was made.
struct SeenEdit {
    QStringList tags;
    QSet<int> past;
    QString what; // for the failure message
};

struct Clocks {
    bool skewed = false; // each device's clock off the real time, by minutes that change
    bool rogue = false;  // a device writing stamps far in the future
};

class Simulation {
public:
    Simulation(unsigned seed, std::function<MountedVolume(const QString&)> share, Clocks clocks = {})
        : m_random(seed), m_share(std::move(share)), m_clocks(clocks)
    {
        for (int i = 0; i < 3; ++i) {
            m_names.append(QStringLiteral("dev%1").arg(i));
            m_offsets.append(m_clocks.skewed ? offset() : 0);
            m_devices.push_back(std::make_unique<Device>(m_names.last(), allShares()));
            m_devices.back()->exchange->stamps().setClock([this, i] { return m_now + m_offsets[i]; });
            m_mounted.append(QSet<QString>(shareNames.begin(), shareNames.end()));
        }
        learn();
    }

    // One random step; a description of it for the failure message.
    QString step()
    {
        const QString what = act();
        learn();
        return what;
    }

    QString act()
    {
        m_now += 0.5 + double(pick(4000)) / 1000.0;
        const int d = pick(3);
        Device& device = *m_devices[d];
        const int roll = pick(100);
        const QString name = m_names[d];
        QString what;
        if (m_clocks.skewed && pick(100) < 8) {
            m_offsets[d] = offset();
            return QStringLiteral("%1 clock set %2 s off").arg(name).arg(m_offsets[d]);
        }
        if (m_clocks.rogue && pick(100) < 6)
            return rogueWrites();
        if (roll < 40) {
            what = edit(d);
        } else if (roll < 60) {
            what = "publish";
            publish(device);
        } else if (roll < 80) {
            what = "collect";
            collect(device);
        } else if (roll < 88) {
            const QString other = profileNames[pick(profileNames.size())];
            what = "open " + other;
            open(device, other);
        } else if (roll < 93) {
            what = rename(d);
        } else {
            const QString share = shareNames[pick(shareNames.size())];
            if (m_mounted[d].contains(share))
                m_mounted[d].remove(share);
            else
                m_mounted[d].insert(share);
            what = (m_mounted[d].contains(share) ? "mount " : "unmount ") + share;
            mountAsListed(d);
        }
        return QStringLiteral("%1 %2").arg(name, what);
    }

    // Every share back, then rounds in which every device opens each profile, collects and
    // publishes, until nothing changes.
    void quietRounds()
    {
        for (int d = 0; d < 3; ++d) {
            m_mounted[d] = QSet<QString>(shareNames.begin(), shareNames.end());
            mountAsListed(d);
        }
        for (const QString& profile : profileNames)
            for (int round = 0; round < 3; ++round)
                for (auto& device : m_devices) {
                    open(*device, profile);
                    collect(*device);
                    publish(*device);
                }
    }

    // Where the devices' lists differ from each other, or from the lists of the edits that no
    // other edit followed, one line each.
    QStringList differencesInSeenOrder()
    {
        QStringList found;
        for (const QString& profile : profileNames) {
            QList<TagStore> held;
            QSet<QString> keys;
            const QHash<QString, QList<int>>& edits = m_seen[profile];
            for (auto it = edits.cbegin(); it != edits.cend(); ++it)
                keys.insert(it.key());
            for (int d = 0; d < 3; ++d) {
                open(*m_devices[d], profile);
                held.append(m_devices[d]->library->tags().toStore());
                for (auto it = held.last().cbegin(); it != held.last().cend(); ++it)
                    keys.insert(it.key());
            }
            for (const QString& key : keys) {
                // The lists of the edits of the video that no other edit followed.
                const QList<int> ids = edits.value(key);
                QSet<int> followed;
                for (int id : ids)
                    followed.unite(m_edits2[id].past);
                QList<QStringList> newest;
                QStringList described;
                for (int id : ids)
                    if (!followed.contains(id)) {
                        newest.append(m_edits2[id].tags);
                        described.append(m_edits2[id].what);
                    }
                if (newest.isEmpty())
                    newest.append(QStringList());
                for (int d = 0; d < 3; ++d)
                    if (!newest.contains(held[d].value(key)))
                        found.append(QStringLiteral("%1 on %2, %3: %4 is the list of no newest edit (%5)")
                                         .arg(profile, m_names[d], key,
                                              QString::fromStdString(show(held[d].value(key))),
                                              described.join(QStringLiteral("; "))));
                if (held[0].value(key) != held[1].value(key) || held[0].value(key) != held[2].value(key))
                    found.append(QStringLiteral("%1, %2: the devices hold %3, %4 and %5")
                                     .arg(profile, key, QString::fromStdString(show(held[0].value(key))),
                                          QString::fromStdString(show(held[1].value(key))),
                                          QString::fromStdString(show(held[2].value(key)))));
            }
        }
        found.append(ghostsKept());
        return found;
    }

    // The removals of videos no device had that a device keeps or publishes, one line each.
    QStringList ghostsKept()
    {
        QStringList found;
        for (int d = 0; d < 3; ++d) {
            Device& device = *m_devices[d];
            open(device, "Anna");
            for (const QString& ghost : std::as_const(m_ghosts)) {
                if (device.exchange->stamps().recordOf(ghost))
                    found.append(QStringLiteral("%1 keeps the removal of %2").arg(m_names[d], ghost));
                const QString shareName = ghost.section(u'/', 0, 0);
                const QString file = m_share(shareName).mountPoint + "/" +
                                     share::shareTagsPath("Anna", device.library->device());
                if (decodeTagStore(readAll(file)).value_or(TagStore()).contains(ghost.section(u'/', 1)))
                    found.append(QStringLiteral("%1 publishes the removal of %2").arg(m_names[d], ghost));
            }
        }
        return found;
    }

    // Where a device's lists differ from the newest edits, one line each.
    QStringList differences()
    {
        QStringList found;
        for (const QString& profile : profileNames)
            for (int d = 0; d < 3; ++d) {
                open(*m_devices[d], profile);
                become(*m_devices[d]);
                const TagTable& tags = m_devices[d]->library->tags();
                const QHash<QString, Edit>& edits = m_edits[profile];
                QSet<QString> keys(edits.keyBegin(), edits.keyEnd());
                for (auto it = tags.cbegin(); it != tags.cend(); ++it)
                    keys.insert(it.key());
                for (const QString& key : keys) {
                    const Edit edit = edits.value(key);
                    if (tags.value(key) != edit.tags)
                        found.append(QStringLiteral("%1 on %2, %3: %4 instead of %5 (edited at %6 on %7)")
                                         .arg(profile, m_names[d], key,
                                              QString::fromStdString(show(tags.value(key))),
                                              QString::fromStdString(show(edit.tags)))
                                         .arg(edit.at)
                                         .arg(edit.by));
                }
            }
        return found;
    }

private:
    int pick(qsizetype n) { return int(std::uniform_int_distribution<qsizetype>(0, n - 1)(m_random)); }

    // Minutes ahead or behind, or right.
    double offset() { return double(pick(3) - 1) * double(60 + pick(540)); }

    // What each device learns from the lists it holds now: a device that holds the list of an
    // edit knows that edit and every edit it followed. A list that more than one edit left tells
    // only what all of them knew (an empty list, also what a video had before any edit, tells
    // nothing).
    void learn()
    {
        for (int d = 0; d < 3; ++d) {
            Library& library = *m_devices[d]->library;
            if (!library.profileOpen())
                continue;
            const QString profile = library.person();
            QHash<QString, QSet<int>>& known = m_known[d][profile];
            const QHash<QString, QList<int>>& edits = m_seen[profile];
            for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
                const QStringList held = library.tags().value(it.key());
                std::optional<QSet<int>> common;
                if (held.isEmpty())
                    common = QSet<int>();
                for (int id : it.value())
                    if (m_edits2[id].tags == held) {
                        QSet<int> knew = m_edits2[id].past;
                        knew.insert(id);
                        if (common)
                            common->intersect(knew);
                        else
                            common = knew;
                    }
                if (common)
                    known[it.key()].unite(*common);
            }
        }
    }

    // An edit on device `d` (-1: the rogue) that left `tags` on the video.
    void seen(int d, const QString& profile, const QString& key, const QStringList& tags, const QString& what)
    {
        const int id = int(m_edits2.size());
        QSet<int> past = d >= 0 ? m_known[d][profile].value(key) : QSet<int>();
        m_edits2.append({tags, past, what});
        m_seen[profile][key].append(id);
        if (d >= 0)
            m_known[d][profile][key].insert(id);
    }

    // The rogue device rewrites its files on a share of profile Anna, one list changed, every list
    // stamped in the year 2100 or later; it never reads anything.
    QString rogueWrites()
    {
        const QString shareName = shareNames[pick(shareNames.size())];
        const QString path = QStringLiteral("v%1.mp4").arg(pick(videosPerShare));
        const QStringList tags{tagPool[pick(tagPool.size())]};
        StampedStore& file = m_rogue[shareName];
        file.insert(path, {tags, {4'102'444'800.0 + double(++m_rogueWrites), "rogue"}});
        const QString ghost = QStringLiteral("ghost%1.mp4").arg(m_rogueWrites);
        file.insert(ghost, {{}, {4'102'444'800.0 + double(m_rogueWrites), "rogue"}});
        m_ghosts.append(shareName + "/" + ghost);
        TagStore lists;
        for (auto it = file.cbegin(); it != file.cend(); ++it)
            lists.insert(it.key(), it->tags);
        const QString folder = m_share(shareName).mountPoint + "/" + share::profileFolder("Anna");
        QDir().mkpath(folder);
        const QByteArray tagsBytes = encodeTagStore(lists, true);
        writeAll(folder + "/stamps-rogue.json", encodeStampedStore(file, 0, stampsPairOf(tagsBytes)));
        writeAll(folder + "/tags-rogue.json", tagsBytes);
        // Times of their own, so that no write is taken for the one before.
        for (const QString name : {"/stamps-rogue.json", "/tags-rogue.json"})
            setModified(folder + name, 1'900'000'000.0 + double(m_rogueWrites));
        const QString key = shareName + "/" + path;
        const QString what = QStringLiteral("rogue sets %1 to %2").arg(key, tags.join(", "));
        seen(-1, "Anna", key, tags, what);
        return what;
    }

    QList<MountedVolume> allShares() const
    {
        QList<MountedVolume> volumes;
        for (const QString& name : shareNames)
            volumes.append(m_share(name));
        return volumes;
    }

    void mountAsListed(int d)
    {
        QList<MountedVolume> volumes;
        for (const QString& name : shareNames)
            if (m_mounted[d].contains(name))
                volumes.append(m_share(name));
        m_devices[d]->table->set(volumes);
    }

    QString edit(int d)
    {
        Device& device = become(*m_devices[d]);
        Library& library = *device.library;
        const QString key =
            QStringLiteral("%1/v%2.mp4").arg(shareNames[pick(shareNames.size())]).arg(pick(videosPerShare));
        const QString path = pathFromVideoKey(key);
        const QString tag = tagPool[pick(tagPool.size())];
        const TagStore before = library.tags().toStore();
        QString what;
        switch (pick(4)) {
        case 0:
            what = "adds " + tag + " to " + key;
            library.addTag(tag, {path});
            break;
        case 1:
            what = "takes " + tag + " off " + key;
            library.removeTag(tag, {path});
            break;
        case 2: {
            const QString other = tagPool[pick(tagPool.size())];
            what = "renames " + tag + " to " + other;
            library.renameTag(tag, other);
            break;
        }
        default:
            what = "untags " + key;
            library.setTags({}, path);
            break;
        }
        library.saveTags();
        // Every list the edit changed is now the newest edit of its video.
        const TagTable& after = library.tags();
        QSet<QString> keys(before.keyBegin(), before.keyEnd());
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            keys.insert(it.key());
        for (const QString& changed : keys)
            if (before.value(changed) != after.value(changed)) {
                m_edits[library.person()].insert(changed, {after.value(changed), m_now, library.device()});
                seen(d, library.person(), changed, after.value(changed),
                     QStringLiteral("%1 %2 at %3").arg(library.device(), what).arg(m_now));
            }
        return what;
    }

    QString rename(int d)
    {
        Device& device = become(*m_devices[d]);
        const QString before = device.library->device();
        m_names[d] = QStringLiteral("dev%1-%2").arg(d).arg(++m_renames);
        device.profiles->setDeviceName(m_names[d]);
        // The device's files move on the shares in the background; the next step waits for them.
        EXPECT_TRUE(settle([&] {
            for (const QString& share : shareNames)
                for (const QString& profile : profileNames)
                    if (QFileInfo::exists(m_share(share).mountPoint + "/" + share::profileFolder(profile) +
                                          "/" + share::tagsFileName(before)) &&
                        m_mounted[d].contains(share))
                        return false;
            return true;
        }));
        return "is renamed " + m_names[d];
    }

    // The open profile's folder is one per process; each device here is a process of its own.
    static Device& become(Device& device)
    {
        const QString person = device.library->person();
        setCurrentProfileSlug(person.isEmpty() ? QString() : slugify(person));
        return device;
    }
    static void publish(Device& device)
    {
        become(device);
        bool done = false;
        device.library->publishShareTags([&](const PublishResult&) { done = true; });
        EXPECT_TRUE(settle([&] { return done; }));
    }
    static void collect(Device& device)
    {
        become(device);
        bool done = false;
        device.exchange->collectShareTags([&](const ShareExchange::CollectOutcome&) { done = true; });
        EXPECT_TRUE(settle([&] { return done; }));
    }
    static void open(Device& device, const QString& profile)
    {
        become(device);
        bool done = false;
        device.profiles->openProfile(profile, [&] { done = true; });
        EXPECT_TRUE(settle([&] { return done; }));
    }

    std::mt19937 m_random;
    std::function<MountedVolume(const QString&)> m_share;
    std::vector<std::unique_ptr<Device>> m_devices;
    QStringList m_names;
    QList<QSet<QString>> m_mounted;
    QHash<QString, QHash<QString, Edit>> m_edits; // profile → video key → newest edit
    double m_now = 1'800'000'000;
    int m_renames = 0;
    Clocks m_clocks;
    QList<double> m_offsets; // of each device's clock from the real time
    QList<SeenEdit> m_edits2; // every edit, by its number
    QHash<QString, QHash<QString, QList<int>>> m_seen; // profile → video key → its edits
    // device → profile → video key → the edits the device knows of
    QHash<int, QHash<QString, QHash<QString, QSet<int>>>> m_known;
    QHash<QString, StampedStore> m_rogue; // share → the rogue's file there
    QStringList m_ghosts;                 // the videos the rogue removed and no device ever had
    int m_rogueWrites = 0;
};

class ExchangeSimulation : public SharingHarness {
protected:
    // What reaches the disk is not the question here: files are written without waiting for it,
    // and in memory where there is a memory file system.
    void SetUp() override
    {
        if (QFileInfo("/dev/shm").isDir() && QFileInfo("/dev/shm").isWritable())
            m_temporary.emplace("TMPDIR", QString("/dev/shm"));
        SharingHarness::SetUp();
        detail::syncCall = [](int) { return 0; };
    }
    void TearDown() override
    {
        detail::syncCall = m_sync;
        SharingHarness::TearDown();
    }

    // Runs every seed, each on shares of its own; the first seed whose devices differ fails.
    void runSeeds(Clocks clocks, QStringList (Simulation::*differences)())
    {
        const int seeds = fromEnvironment("BRC_EXCHANGE_SEEDS", 25);
        const int steps = fromEnvironment("BRC_EXCHANGE_STEPS", 120);
        for (int seed = 1; seed <= seeds; ++seed) {
            forgetShares();
            QStringList log;
            Simulation simulation(unsigned(seed), [this](const QString& name) { return share(name); }, clocks);
            for (int i = 0; i < steps; ++i)
                log.append(simulation.step());
            simulation.quietRounds();
            const QStringList found = (simulation.*differences)();
            if (!found.isEmpty()) {
                ADD_FAILURE() << "seed " << seed << ": " << found.size()
                              << " lists differ, first: " << found.first().toStdString()
                              << "\nsteps:\n  " << log.join("\n  ").toStdString();
                return;
            }
        }
    }

private:
    int (*m_sync)(int) = detail::syncCall;
    std::optional<ScopedEnv> m_temporary;
};

} // namespace

TEST_F(ExchangeSimulation, EveryDeviceSettlesOnTheNewestEditOfEveryVideoInEveryOrder)
{
    runSeeds({}, &Simulation::differences);
}

TEST_F(ExchangeSimulation, EveryDeviceSettlesOnTheNewestEditInTheOrderTheyWereSeenWhateverTheClocks)
{
    runSeeds(Clocks{true, true}, &Simulation::differencesInSeenOrder);
}
