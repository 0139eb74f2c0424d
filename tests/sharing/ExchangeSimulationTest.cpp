// Three devices and two shares, driven through random interleavings of edits, publishes,
// collects, profile switches, device renames and shares coming and going, each run from a seed.
// After a final quiet round in which every device publishes and collects every profile, every
// device holds the same lists, and each video's list is the one its newest edit left.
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

class Simulation {
public:
    Simulation(unsigned seed, std::function<MountedVolume(const QString&)> share)
        : m_random(seed), m_share(std::move(share))
    {
        for (int i = 0; i < 3; ++i) {
            m_names.append(QStringLiteral("dev%1").arg(i));
            m_devices.push_back(std::make_unique<Device>(m_names.last(), allShares()));
            m_devices.back()->exchange->stamps().setClock([this] { return m_now; });
            m_mounted.append(QSet<QString>(shareNames.begin(), shareNames.end()));
        }
    }

    // One random step; a description of it for the failure message.
    QString step()
    {
        m_now += 0.5 + double(pick(4000)) / 1000.0;
        const int d = pick(3);
        Device& device = *m_devices[d];
        const int roll = pick(100);
        const QString name = m_names[d];
        QString what;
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
            if (before.value(changed) != after.value(changed))
                m_edits[library.person()].insert(changed, {after.value(changed), m_now, library.device()});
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

private:
    int (*m_sync)(int) = detail::syncCall;
    std::optional<ScopedEnv> m_temporary;
};

} // namespace

TEST_F(ExchangeSimulation, EveryDeviceSettlesOnTheNewestEditOfEveryVideoInEveryOrder)
{
    const int seeds = fromEnvironment("BRC_EXCHANGE_SEEDS", 25);
    const int steps = fromEnvironment("BRC_EXCHANGE_STEPS", 120);
    for (int seed = 1; seed <= seeds; ++seed) {
        forgetShares(); // shares of their own for every seed
        QStringList log;
        {
            Simulation simulation(unsigned(seed), [this](const QString& name) { return share(name); });
            for (int i = 0; i < steps; ++i)
                log.append(simulation.step());
            simulation.quietRounds();
            const QStringList differences = simulation.differences();
            if (!differences.isEmpty()) {
                ADD_FAILURE() << "seed " << seed << ": " << differences.size()
                              << " lists differ, first: " << differences.first().toStdString()
                              << "\nsteps:\n  " << log.join("\n  ").toStdString();
                return;
            }
        }
    }
}
