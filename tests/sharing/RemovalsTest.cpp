// Removals that travel: one is kept and published again only where it took off a list this device
// held. Another device that names any number of videos it never had, each with an empty list,
// adds nothing to the stores here, never reaches this device's files, and cannot push its real
// lists out of them.

#include "SharingHarness.h"
#include "sharing/ShareFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

using namespace brc;
using namespace brc::test;

namespace brc {
void PrintTo(const StampedList& list, std::ostream* out)
{
    *out << show(list.tags) << " at " << QString::number(list.stamp.at, 'f', 3).toStdString() << " by "
         << list.stamp.by.toStdString() << (list.tookOff ? ", took off a list here" : "");
}
} // namespace brc

namespace {

class Removals : public SharingHarness {
protected:
    // Devices "den" and "hall" on the share Media with profile Anna open, and clocks the test moves.
    void SetUp() override
    {
        SharingHarness::SetUp();
        den = makeDevice("den");
        hall = makeDevice("hall");
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    void TearDown() override
    {
        hall.reset();
        den.reset();
        SharingHarness::TearDown();
    }
    std::unique_ptr<Device> makeDevice(const QString& name)
    {
        auto device = std::make_unique<Device>(name, QList<MountedVolume>{share("Media")});
        device->exchange->stamps().setClock([this] { return now; });
        return device;
    }
    QString folder() { return onShare("Media", share::profileFolder("Anna")); }
    // A device that writes its files by hand: the tags file and the stamps file naming it.
    void writeByHand(const QString& device, const StampedStore& file, double modified)
    {
        TagStore lists;
        for (auto it = file.cbegin(); it != file.cend(); ++it)
            lists.insert(it.key(), it->tags);
        const QByteArray tagsBytes = encodeTagStore(lists, true);
        const QString tags = folder() + "/" + share::tagsFileName(device);
        const QString stamps = folder() + "/" + share::stampsFileFor(share::tagsFileName(device));
        writeAll(stamps, encodeStampedStore(file, 0, stampsPairOf(tagsBytes)));
        writeAll(tags, tagsBytes);
        setModified(stamps, modified);
        setModified(tags, modified);
    }
    static StampedStore storedStamps(Device& device)
    {
        return decodeStampedStore(readAll(device.library->bundle() + "/" + ShareStamps::fileName))
            .value_or(StampedStore{{"(unreadable)", {}}});
    }
    static std::string held(Device& device, const QString& key)
    {
        return show(device.library->tags().value(key));
    }

    double now = 1'800'000'000;
    std::unique_ptr<Device> den, hall;
};

} // namespace

// A device whose file named 50,000 new videos with empty lists at each collect: this device kept
// every one of those removals, its stamps store grew without bound, it published them again as its
// own, and once its file passed the bound its real lists were the ones left out, so that they never
// reached the other devices. Here the flood is passed over: the store stays as it was, this
// device's file names only its own videos, and every real list reaches every device.
TEST_F(Removals, AFloodOfRemovalsOfVideosNoDeviceHadIsNeitherKeptNorPublishedAndRealListsFlow)
{
    constexpr int flood = 50'000;
    constexpr int rounds = 3;
    // Room for the real lists many times over, not for a flood.
    den->exchange->setMaxEntriesPerFile(flood / 2);
    QStringList told;
    QObject::connect(den->exchange.get(), &ShareExchange::publishedInPart,
                     [&](const QStringList& notes) { told += notes; });
    QStringList real;
    for (int i = 0; i < 5; ++i) {
        real.append(QString("Media/real/%1.mov").arg(i));
        den->tag(real.last(), {"Dog", QString("Take %1").arg(i)});
    }
    hall->tag("Media/hall.mov", {"Cat"});
    hall->publish();
    den->collect();
    den->library->waitForSaves();
    const StampedStore before = storedStamps(*den);
    ASSERT_EQ(before.size(), 6);
    const qint64 sizeBefore = QFileInfo(den->library->bundle() + "/" + ShareStamps::fileName).size();

    for (int round = 0; round < rounds; ++round) {
        now += 60;
        StampedStore lies;
        lies.reserve(flood);
        for (int i = 0; i < flood; ++i)
            lies.insert(QString("flood/%1/%2.mov").arg(round).arg(i), {{}, {now, "rogue"}});
        writeByHand("rogue", lies, 1'700'000'000 + round);
        const ShareExchange::CollectOutcome outcome = den->collect();
        EXPECT_EQ(outcome.applied, 0) << "round " << round;
        hall->collect();
        // The real lists keep flowing both ways.
        now += 1;
        real.append(QString("Media/real/round %1.mov").arg(round));
        den->tag(real.last(), {"Sun"});
        hall->tag("Media/hall.mov", {"Cat", QString("Round %1").arg(round)});
        den->library->waitForSaves();
        den->publish();
        hall->publish();
        den->collect();
        hall->collect();
    }
    den->library->waitForSaves();

    const StampedStore after = storedStamps(*den);
    EXPECT_EQ(after.size(), before.size() + rounds);
    EXPECT_EQ(std::count_if(after.keyBegin(), after.keyEnd(),
                            [](const QString& key) { return key.startsWith("Media/flood/"); }),
              0);
    EXPECT_LT(QFileInfo(den->library->bundle() + "/" + ShareStamps::fileName).size(), 2 * sizeBefore);
    // The real lists of both devices, and nothing else.
    const TagStore published = readTagsFile(tagsFile("Media", "den"));
    EXPECT_EQ(published.size(), real.size() + 1) << show(published).substr(0, 300);
    EXPECT_TRUE(published.contains("hall.mov"));
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();

    // A device that comes to the share now finds every real list.
    auto loft = makeDevice("loft");
    loft->collect();
    for (Device* device : {den.get(), hall.get(), loft.get()}) {
        for (const QString& key : real)
            EXPECT_FALSE(device->library->tags().value(key).isEmpty())
                << device->library->device().toStdString() << " lacks " << key.toStdString();
        EXPECT_EQ(held(*device, "Media/hall.mov"), "[Cat, Round 2]")
            << device->library->device().toStdString();
    }
}

// Kept: the removals made here, and those taken in over a list held here, across a restart too.
// Dropped at the next collect from a store written before removals were held to that: another
// device's removals of videos no list here was taken off by, which this device's next file no
// longer names either.
TEST_F(Removals, AStoreKeepsTheRemovalsThatTookOffAListHereAndDropsTheOthers)
{
    const QString mine = "Media/mine.mov", relayed = "Media/relayed.mov", invented = "Media/invented.mov";
    den->tag(mine, {"Dog"});
    hall->tag(relayed, {"Cat"});
    hall->publish();
    den->collect();
    now += 10;
    den->tag(mine, {});
    hall->tag(relayed, {});
    hall->publish();
    den->collect();
    ASSERT_FALSE(den->library->tags().contains(relayed));
    den->library->waitForSaves();
    StampedStore stored = storedStamps(*den);
    EXPECT_EQ(stored.value(mine), (StampedList{{}, {now, "den"}, true}));
    EXPECT_EQ(stored.value(relayed), (StampedList{{}, {now, "hall"}, true}));

    // Kept through a restart, and published again with their stamps.
    den->start();
    den->exchange->stamps().setClock([this] { return now; });
    den->collect();
    den->publish();
    stored = storedStamps(*den);
    EXPECT_TRUE(stored.value(mine).tookOff);
    EXPECT_TRUE(stored.value(relayed).tookOff);
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "den"))),
              show(TagStore{{"mine.mov", {}}, {"relayed.mov", {}}}));

    // A store as an earlier build left it: no removal marked, another device's removal of a video
    // never held here among them, and published in this device's file.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        it->tookOff = false;
    stored.insert(invented, {{}, {now, "rogue"}});
    const QString storePath = den->library->bundle() + "/" + ShareStamps::fileName;
    den->profiles.reset();
    den->exchange.reset();
    writeAll(storePath, encodeStampedStore(stored));
    writeTagsFile(tagsFile("Media", "den"), {{"mine.mov", {}}, {"relayed.mov", {}}, {"invented.mov", {}}},
                  1000);
    den->start();
    Device& restarted = *den;
    restarted.exchange->stamps().setClock([this] { return now; });
    restarted.exchange->stamps().observe();
    ASSERT_TRUE(restarted.exchange->stamps().recordOf(invented).has_value());
    restarted.collect();
    restarted.library->waitForSaves();
    stored = storedStamps(restarted);
    EXPECT_EQ(stored.value(mine), (StampedList{{}, {now, "den"}, true})) << "a removal made here was dropped";
    EXPECT_FALSE(stored.contains(invented));
    restarted.tag("Media/new.mov", {"Sun"});
    restarted.publish();
    const TagStore published = readTagsFile(tagsFile("Media", "den"));
    EXPECT_TRUE(published.contains("mine.mov"));
    EXPECT_FALSE(published.contains("invented.mov")) << show(published);
}

// Of two files read in one collect, a newer removal of a video no list here names outranks the
// older list of it that the other file still holds, in whichever order the files are read.
TEST_F(Removals, ARemovalPassedOverStillOutranksAnOlderListReadWithIt)
{
    const QString key = "Media/clip.mov";
    for (const bool removalFirst : {true, false}) {
        SCOPED_TRACE(removalFirst ? "removal read first" : "list read first");
        forgetShares();
        ASSERT_TRUE(QDir().mkpath(folder()));
        auto fresh = makeDevice(removalFirst ? "loft" : "attic");
        const QString removing = removalFirst ? "alpha" : "zeta";
        const QString listing = removalFirst ? "zeta" : "alpha";
        writeByHand(listing, {{"clip.mov", {{"Old"}, {now - 100, listing}}}}, 1'700'000'000);
        writeByHand(removing, {{"clip.mov", {{}, {now - 50, removing}}}}, 1'700'000'000);
        fresh->collect();
        EXPECT_FALSE(fresh->library->tags().contains(key)) << held(*fresh, key);
    }
}
