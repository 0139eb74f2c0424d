// The newest edit of a video wins on every device whatever order the devices publish and collect
// in: an older list that another device took in and published again never undoes a newer edit,
// and two devices that changed one video settle on one list after one round.

#include "SharingHarness.h"

#include <QDir>
#include <QFileInfo>

using namespace brc;
using namespace brc::test;

namespace {

const QString clip = "Media/Holiday/clip 1.mp4";

class EditOrder : public SharingHarness {
protected:
    // Devices "studio" and "laptop" on the share Media, with profile Anna open and clocks the
    // test moves.
    void SetUp() override
    {
        SharingHarness::SetUp();
        studio = std::make_unique<Device>("studio", QList<MountedVolume>{share("Media")});
        laptop = std::make_unique<Device>("laptop", QList<MountedVolume>{share("Media")});
        for (Device* device : {studio.get(), laptop.get()})
            device->exchange->stamps().setClock([this] { return now; });
    }
    void TearDown() override
    {
        laptop.reset();
        studio.reset();
        SharingHarness::TearDown();
    }

    double now = 1'800'000'000;
    std::unique_ptr<Device> studio, laptop;
};

class RemovalMadeHere : public EditOrder, public ::testing::WithParamInterface<bool> {};

} // namespace

// The studio tags, the laptop takes the tag in and publishes it in its own file; the studio takes
// the tag off and collects before it publishes. The laptop's file is newer than anything the
// studio merged, but its list is older than the removal.
TEST_P(RemovalMadeHere, IsNotUndoneByAnotherDevicesEchoOfTheOlderList)
{
    const bool mergedBefore = GetParam();
    if (mergedBefore)
        studio->collect();
    studio->tag(clip, {"Dog"});
    studio->publish();
    now += 10;
    laptop->collect();
    ASSERT_EQ(laptop->library->tags().value(clip), QStringList{"Dog"});
    laptop->publish();

    now += 10;
    studio->library->removeTag("Dog", {pathFromVideoKey(clip)});
    studio->library->saveTags();
    studio->collect();
    EXPECT_FALSE(studio->library->tags().contains(clip)) << show(studio->library->tags());

    // The removal travels, and nothing brings the tag back.
    studio->publish();
    laptop->collect();
    EXPECT_FALSE(laptop->library->tags().contains(clip)) << show(laptop->library->tags());
    laptop->publish();
    studio->collect();
    EXPECT_FALSE(studio->library->tags().contains(clip)) << show(studio->library->tags());
}

INSTANTIATE_TEST_SUITE_P(EditOrder, RemovalMadeHere, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAMerge" : "AtTheFirstMerge"; });

TEST_F(EditOrder, TwoDevicesThatChangedOneVideoSettleOnTheNewerListAfterOneRound)
{
    studio->tag(clip, {"Dog"});
    studio->publish();
    laptop->collect();

    now += 10;
    studio->tag(clip, {"Cat"});
    now += 10;
    laptop->tag(clip, {"Sun"});
    studio->publish();
    laptop->publish();
    studio->collect();
    laptop->collect();
    EXPECT_EQ(show(studio->library->tags().value(clip)), "[Sun]");
    EXPECT_EQ(show(laptop->library->tags().value(clip)), "[Sun]");

    // Later rounds change nothing: the lists are not traded back and forth.
    for (int round = 0; round < 2; ++round) {
        studio->publish();
        laptop->publish();
        studio->collect();
        laptop->collect();
        EXPECT_EQ(show(studio->library->tags().value(clip)), "[Sun]") << "round " << round;
        EXPECT_EQ(show(laptop->library->tags().value(clip)), "[Sun]") << "round " << round;
    }
    // A reader that knows nothing of the stamps reads the lists from the tags files as before.
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio"))),
              show(TagStore{{"Holiday/clip 1.mp4", {"Sun"}}}));
}

TEST_F(EditOrder, EditsMadeAtTheSameTimeSettleOnTheSameDeviceEverywhere)
{
    studio->tag(clip, {"Cat"});
    laptop->tag(clip, {"Sun"});
    studio->publish();
    laptop->publish();
    studio->collect();
    laptop->collect();
    // "studio" sorts after "laptop": its edit is the later one on every device.
    EXPECT_EQ(show(studio->library->tags().value(clip)), "[Cat]");
    EXPECT_EQ(show(laptop->library->tags().value(clip)), "[Cat]");
}

// The stamps of a run of edits are written together, a moment after the last, not at every click;
// a device that quits before that moment writes them as it ends, each with the time of its edit,
// so that a restart does not take an edit for a newer one and loses none.
TEST_F(EditOrder, StampsOfEditsAreWrittenTogetherAndNoneIsLostAtQuit)
{
    const QString stored = studio->library->bundle() + "/" + ShareStamps::fileName;
    const auto storedStamp = [&]() -> std::optional<StampedList> {
        const auto store = decodeStampedStore(readAll(stored));
        if (!store || !store->contains(clip))
            return std::nullopt;
        return store->value(clip);
    };
    studio->tag(clip, {"Dog"});
    now += 1;
    studio->tag(clip, {"Dog", "Cat"});
    EXPECT_EQ(storedStamp(), std::nullopt) << "written at every edit";
    ASSERT_TRUE(waitUntil([&] { return storedStamp().has_value(); }, ShareExchange::stampsSaveDelayMs * 5));
    EXPECT_EQ(storedStamp(), (StampedList{{"Dog", "Cat"}, {now, "studio"}}));

    now += 1;
    const double editedAt = now;
    studio->tag(clip, {"Cat"});
    now += 100;
    studio->start(); // quits and starts again before the moment has come
    studio->exchange->stamps().setClock([this] { return now; });
    EXPECT_EQ(storedStamp(), (StampedList{{"Cat"}, {editedAt, "studio"}}));
    EXPECT_EQ(studio->exchange->stamps().recordOf(clip), (StampedList{{"Cat"}, {editedAt, "studio"}}));
}

// A stamps file was held to its tags file by their times alone: written more than a minute apart
// (a slow share, a coarse or skewed clock) it was taken for another write's, and the older list
// of the tags file replaced a newer edit; a tags file rewritten soon after by a program that
// knows nothing of stamps was read through the stamps of the write before it.
TEST_F(EditOrder, AStampsFileGoesWithTheTagsFileItWasWrittenWithWhateverTheirTimes)
{
    studio->tag("Media/other.mov", {"Sun"});
    studio->publish();
    laptop->collect();
    now += 10;
    studio->tag(clip, {"Dog"});
    studio->publish();
    now += 10;
    laptop->tag(clip, {"Cat"});
    const QString tags = tagsFile("Media", "studio");
    const QString stamps =
        onShare("Media", share::profileFolder("Anna") + "/" + share::stampsFileFor("tags-studio.json"));
    ASSERT_TRUE(QFileInfo::exists(stamps));
    setModified(stamps, 1'700'000'000);
    setModified(tags, 1'700'003'600);
    laptop->collect();
    EXPECT_EQ(laptop->library->tags().value(clip), QStringList{"Cat"}) << show(laptop->library->tags());
    EXPECT_EQ(laptop->library->tags().value("Media/other.mov"), QStringList{"Sun"});

    writeTagsFile(tags, TagStore{{"Holiday/clip 1.mp4", {"Bird"}}, {"other.mov", {"Sun"}}}, 1'700'000'010);
    laptop->collect();
    EXPECT_EQ(laptop->library->tags().value(clip), QStringList{"Bird"}) << show(laptop->library->tags());

    // Stamps newer than the tags file beside them, which is not theirs: the tags file of their
    // write has not landed yet, and their lists are that write's.
    const QByteArray notLanded = readAll(tags);
    now += 10;
    studio->tag(clip, {"Fox"});
    studio->publish();
    writeAll(tags, notLanded);
    setModified(tags, 1'700'000'020);
    setModified(stamps, 1'700'000'030);
    laptop->collect();
    EXPECT_EQ(laptop->library->tags().value(clip), QStringList{"Fox"}) << show(laptop->library->tags());
}

// A stamps file that names no tags file (written before they did) is held to its tags file by
// their times, as it always was.
TEST_F(EditOrder, AStampsFileThatNamesNoTagsFileIsHeldToItByTheirTimes)
{
    const QString folder = onShare("Media", share::profileFolder("Anna"));
    ASSERT_TRUE(QDir().mkpath(folder));
    laptop->collect();
    laptop->tag(clip, {"Cat"});
    const QString tags = tagsFile("Media", "studio");
    const QString stamps = folder + "/" + share::stampsFileFor("tags-studio.json");
    const auto publishByHand = [&](const QString& listed, const QString& stamped, double stampsAge) {
        writeTagsFile(tags, TagStore{{"Holiday/clip 1.mp4", {listed}}}, 1'700'000'000);
        writeAll(stamps, encodeStampedStore(
                             StampedStore{{"Holiday/clip 1.mp4", {{stamped}, {now + 100, "studio"}}}}));
        setModified(stamps, 1'700'000'000 - stampsAge);
    };

    publishByHand("Bird", "Dog", 10);
    laptop->collect();
    EXPECT_EQ(laptop->library->tags().value(clip), QStringList{"Dog"}) << show(laptop->library->tags());

    publishByHand("Owl", "Fox", 3600);
    laptop->collect();
    EXPECT_EQ(laptop->library->tags().value(clip), QStringList{"Owl"}) << show(laptop->library->tags());
}

namespace {

// Three devices on Media whose clocks differ from the real time by what each test sets.
class SkewedClocks : public SharingHarness {
protected:
    void SetUp() override
    {
        SharingHarness::SetUp();
        for (const QString name : {"den", "hall", "loft"}) {
            devices.push_back(std::make_unique<Device>(name, QList<MountedVolume>{share("Media")}));
            offsets.append(0);
            const qsizetype d = offsets.size() - 1;
            devices.back()->exchange->stamps().setClock([this, d] { return now + offsets[d]; });
        }
    }
    void TearDown() override
    {
        devices.clear();
        SharingHarness::TearDown();
    }
    Device& device(int d) { return *devices[size_t(d)]; }
    std::string held(int d, const QString& key = clip) { return show(device(d).library->tags().value(key)); }
    // Every device publishes, then every device collects.
    void round()
    {
        for (auto& each : devices)
            each->publish();
        for (auto& each : devices)
            each->collect();
    }

    double now = 1'800'000'000; // the real time
    QList<double> offsets;      // of each device's clock from it
    std::vector<std::unique_ptr<Device>> devices;
};

struct Skew {
    const char* name;
    double offset; // of the device that edits first
};

class AClockAheadOrBehind : public SkewedClocks, public ::testing::WithParamInterface<Skew> {};

} // namespace

// A device whose clock ran five minutes ahead won every edit: an edit made after its own, by a
// device that had taken its edit in, was refused everywhere as older, and its next collect put the
// older list back. A clock behind lost its newest edits the same way.
TEST_P(AClockAheadOrBehind, DoesNotDecideWhichOfTwoEditsMadeOneAfterTheOtherWins)
{
    // The first edit is made on "loft", whose clock is off; each later edit follows a collect.
    offsets[2] = GetParam().offset;
    device(2).tag(clip, {"Skewed"});
    device(2).tag("Media/other.mov", {"Dog"});
    round();
    ASSERT_EQ(held(0), "[Skewed]");
    now += 31;
    device(0).tag(clip, {"Fresh"});
    round();
    round();
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(held(d), "[Fresh]") << "device " << d;
        EXPECT_EQ(held(d, "Media/other.mov"), "[Dog]") << "device " << d;
    }
    // The device whose clock is off edits again after it took the newer edit in, and wins too.
    now += 31;
    device(2).tag(clip, {"Later"});
    device(1).tag("Media/other.mov", {"Cat"});
    round();
    round();
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(held(d), "[Later]") << "device " << d;
        EXPECT_EQ(held(d, "Media/other.mov"), "[Cat]") << "device " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(EditOrder, AClockAheadOrBehind,
                         ::testing::Values(Skew{"FiveMinutesAhead", 300}, Skew{"FiveMinutesBehind", -300},
                                           Skew{"AYearAhead", 365 * 86400.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stamps file that another device wrote with a stamp in the year 2100 (paired with its tags file)
// was taken in by every device, and from then on no edit of that video could travel: each was
// refused as older. An edit made here still replaces it and reaches every device, and the file is
// named once. A stamp past the year 3000, after which no edit could be stamped, is left out.
TEST_F(SkewedClocks, AStampFarInTheFutureCannotPinAVideo)
{
    const QString folder = onShare("Media", share::profileFolder("Anna"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray tagsBytes = encodeTagStore(
        TagStore{{"Holiday/clip 1.mp4", {"Pinned"}}, {"far.mov", {"Farther"}}}, true);
    writeAll(folder + "/tags-rogue.json", tagsBytes);
    const double year2100 = 4'102'444'800;
    writeAll(folder + "/stamps-rogue.json",
             encodeStampedStore(StampedStore{{"Holiday/clip 1.mp4", {{"Pinned"}, {year2100, "rogue"}}},
                                             {"far.mov", {{"Farther"}, {1e300, "rogue"}}}},
                                0, stampsPairOf(tagsBytes)));
    const QString where = "Media: .Brindlecast/anna/stamps-rogue.json (device rogue): ";
    const ShareExchange::CollectOutcome first = device(0).collect();
    EXPECT_EQ(show(first.notes),
              show({where + "1 video is stamped after the year 3000 and was left out",
                    where + "it stamps edits more than a day ahead of this device's clock; an edit made here "
                            "still replaces them"}));
    device(1).collect();
    ASSERT_EQ(held(0), "[Pinned]");
    ASSERT_EQ(held(1), "[Pinned]");
    EXPECT_FALSE(device(0).library->tags().contains("Media/far.mov"));
    // A device that took the stamp in and published it again is not the one named.
    device(0).publish();
    EXPECT_EQ(show(device(2).collect().notes), show(first.notes));

    now += 60;
    device(1).tag(clip, {"Real"});
    round();
    round();
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(held(d), "[Real]") << "device " << d;
    // Told once: the file is not read again until it changes.
    EXPECT_TRUE(device(0).collect().notes.isEmpty());
}

// A stamps file is held to the tags file it names by its bytes, not by its size alone: a tags file
// rewritten to the same size by a program that writes no stamps ("Beach" made "Beech") is read for
// what it says, not through the stamps of the write before it.
TEST_F(EditOrder, ATagsFileRewrittenToTheSameSizeIsNotReadThroughTheStampsOfTheWriteBefore)
{
    studio->tag(clip, {"Beach"});
    studio->publish();
    laptop->collect();
    ASSERT_EQ(laptop->library->tags().value(clip), QStringList{"Beach"});

    const QString tags = tagsFile("Media", "studio");
    const QString stamps =
        onShare("Media", share::profileFolder("Anna") + "/" + share::stampsFileFor("tags-studio.json"));
    const QByteArray before = readAll(tags);
    QByteArray after = before;
    after.replace("Beach", "Beech");
    ASSERT_EQ(after.size(), before.size());
    writeAll(tags, after);
    setModified(stamps, 1'700'000'000);
    setModified(tags, 1'700'000'010);
    laptop->collect();
    EXPECT_EQ(show(laptop->library->tags().value(clip)), "[Beech]");
}

// No edit is stamped past the bound every reader takes, whatever the clock or the list replaced.
TEST(EditStamp, FollowsTheListItReplacesAndNeverPassesTheBound)
{
    struct Case {
        const char* what;
        double now, replaced, stamped;
    };
    const Case cases[] = {
        {"the clock", 1'800'000'000, 1'700'000'000, 1'800'000'000},
        {"just after a list stamped ahead", 1'800'000'000, 1'900'000'000, 1'900'000'000 + stampStep},
        {"a clock past the bound", latestStampAt + 3600, 1'700'000'000, latestStampAt},
        {"a list stamped at the bound", 1'800'000'000, latestStampAt, latestStampAt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editStampAt(c.now, c.replaced), c.stamped) << c.what;
}

namespace {

struct Lie {
    const char* name;
    double at;  // of the stamp another device wrote
    bool taken; // whether the other devices take it
};

void PrintTo(const Lie& lie, std::ostream* out)
{
    *out << lie.name;
}

class AStampNearTheBound : public SkewedClocks, public ::testing::WithParamInterface<Lie> {};

} // namespace

// A paired stamps file that stamped a video at the year 3000 exactly (refused only past it) was
// taken in; the next edit was stamped just past it, and every other device left that edit out as
// "stamped after the year 3000", naming the honest device: that video's edits never travelled
// again. A stamp late enough to leave the edits after it no room is refused, and told by its own
// file; one that is taken leaves room for every edit after it, which reaches every device.
TEST_P(AStampNearTheBound, LeavesEveryEditAfterItFreeToTravel)
{
    const Lie lie = GetParam();
    const QString folder = onShare("Media", share::profileFolder("Anna"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray tagsBytes = encodeTagStore(TagStore{{"Holiday/clip 1.mp4", {"Pinned"}}}, true);
    writeAll(folder + "/tags-rogue.json", tagsBytes);
    writeAll(folder + "/stamps-rogue.json",
             encodeStampedStore(StampedStore{{"Holiday/clip 1.mp4", {{"Pinned"}, {lie.at, "rogue"}}}}, 0,
                                stampsPairOf(tagsBytes)));
    const QString where = "Media: .Brindlecast/anna/stamps-rogue.json (device rogue): ";
    const QString refused = where + "1 video is stamped after the year 2900 without following an edit known "
                                    "here and was left out";
    const QString farAhead =
        where +
        "it stamps edits more than a day ahead of this device's clock; an edit made here still replaces them";
    EXPECT_EQ(show(device(0).collect().notes),
              show(lie.taken ? QStringList{farAhead} : QStringList{refused}));
    device(1).collect();
    EXPECT_EQ(held(0), lie.taken ? "[Pinned]" : "[]");

    for (const QString edit : {"First", "Second", "Third"}) {
        now += 60;
        device(1).tag(clip, {edit});
        round();
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(held(d), "[" + edit.toStdString() + "]") << "device " << d;
    }
    for (int d = 0; d < 3; ++d) {
        const std::optional<StampedList> record = device(d).exchange->stamps().recordOf(clip);
        ASSERT_TRUE(record.has_value());
        EXPECT_LE(record->stamp.at, latestStampAt) << "device " << d;
    }
    // A device new to the share reads the rogue's file and the edits that followed it in one collect.
    Device late("attic", {share("Media")});
    late.exchange->stamps().setClock([this] { return now; });
    const ShareExchange::CollectOutcome outcome = late.collect();
    EXPECT_EQ(show(late.library->tags().value(clip)), "[Third]");
    EXPECT_EQ(show(outcome.notes), show(lie.taken ? QStringList{farAhead} : QStringList{refused}));
}

INSTANTIATE_TEST_SUITE_P(EditOrder, AStampNearTheBound,
                         ::testing::Values(Lie{"AtTheBound", latestStampAt, false},
                                           Lie{"JustBeforeTheBound", latestStampAt - stampStep / 2, false},
                                           Lie{"InTheLastCenturyBeforeIt", latestLeadingStampAt + 1, false},
                                           Lie{"JustBeforeThatCentury", latestLeadingStampAt - stampStep / 2,
                                               true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that took in an edit stamped far ahead and edited after it stamps its edit just after
// that one. A device that read both files in one collect named both devices as stamping edits a
// day ahead; only the device whose stamp followed no other is named.
TEST_F(SkewedClocks, TheFarAheadNoticeNamesOnlyTheDeviceWhoseStampFollowedNoOther)
{
    const QString folder = onShare("Media", share::profileFolder("Anna"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray tagsBytes = encodeTagStore(TagStore{{"Holiday/clip 1.mp4", {"Pinned"}}}, true);
    writeAll(folder + "/tags-rogue.json", tagsBytes);
    const double year2100 = 4'102'444'800;
    writeAll(folder + "/stamps-rogue.json",
             encodeStampedStore(StampedStore{{"Holiday/clip 1.mp4", {{"Pinned"}, {year2100, "rogue"}}}}, 0,
                                stampsPairOf(tagsBytes)));
    const QString told =
        "Media: .Brindlecast/anna/stamps-rogue.json (device rogue): it stamps edits more than "
        "a day ahead of this device's clock; an edit made here still replaces them";
    EXPECT_EQ(show(device(0).collect().notes), show({told}));
    device(0).tag(clip, {"Real"});
    device(0).publish();
    ASSERT_GT(device(0).exchange->stamps().recordOf(clip)->stamp.at, year2100);

    // "den" sorts before "rogue": its file is read first.
    EXPECT_EQ(show(device(2).collect().notes), show({told}));
    EXPECT_EQ(held(2), "[Real]");
}
