// Collecting: the other devices' tags files that changed since they were taken in replace this
// device's lists of their videos, once per change, from every network share, guarded against a
// profile change, stale files, this device's own files and hostile input.

#include "SharingHarness.h"
#include "sharing/ShareFiles.h"

#include <QFileInfo>

using namespace brc;
using namespace brc::test;

namespace {

class Collecting : public SharingHarness {
protected:
    // Device "studio" with profile Anna open, on the network share Media; it has merged from
    // Media once already (with nothing there), so other devices' files count in full.
    Device& studio(QList<MountedVolume> volumes = {})
    {
        if (volumes.isEmpty())
            volumes = {share("Media")};
        device = std::make_unique<Device>("studio", volumes);
        for (const MountedVolume& volume : volumes)
            QDir().mkpath(volume.mountPoint + "/.Brindlecast/anna");
        EXPECT_EQ(device->collect().applied, 0);
        return *device;
    }
    TagStore tags() const { return device->library->tags().toStore(); }

    std::unique_ptr<Device> device;
};

} // namespace

TEST_F(Collecting, NothingIsReadWithNoProfileOpen)
{
    Device a("studio", {share("Media")}, "");
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 2000);
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_TRUE(a.library->tags().isEmpty());
    EXPECT_TRUE(a.exchange->marks().merged("anna").isEmpty());
}

TEST_F(Collecting, AnotherDevicesListReplacesThisDevicesOnceAndOnlyAgainWhenTheFileChanges)
{
    Device& a = studio();
    a.tag("Media/a.mov", {"Dog"});
    a.tag("Media/keep.mov", {"Cat"});
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 2000);
    const auto outcome = a.collect();
    EXPECT_EQ(outcome.applied, 1);
    EXPECT_TRUE(outcome.notes.isEmpty());
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Beach"}}, {"Media/keep.mov", {"Cat"}}}));
    a.library->waitForSaves();
    EXPECT_EQ(show(decodeTagStore(readAll(a.library->bundle() + "/tags.json")).value()), show(tags()));
    EXPECT_EQ(a.library->lastMerge(), 2000);
    EXPECT_TRUE(a.library->tagsDirty());

    // Unchanged since: not read again, so a change made here stands.
    a.tag("Media/a.mov", {"Sunset"});
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_EQ(tags().value("Media/a.mov"), QStringList{"Sunset"});

    // Changed: read again.
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach", "Sea"}}}, 2001);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(tags().value("Media/a.mov"), (QStringList{"Beach", "Sea"}));
}

TEST_F(Collecting, ThisDevicesOwnFileIsNeverRead)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "studio"), {{"a.mov", {"Beach"}}}, 4000);
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_TRUE(tags().isEmpty());
}

TEST_F(Collecting, OfTwoFilesNamingOneVideoTheOneSortingLastWins)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Zeta"}}}, 2000);
    writeTagsFile(tagsFile("Media", "alpha"), {{"a.mov", {"Alpha"}}}, 3000);
    EXPECT_EQ(a.collect().applied, 2);
    EXPECT_EQ(tags().value("Media/a.mov"), QStringList{"Zeta"});
}

TEST_F(Collecting, ListsAreCleanedAndAnEmptyOneTakesTheTagsOff)
{
    Device& a = studio();
    a.tag("Media/a.mov", {"Dog"});
    a.tag("Media/b.mov", {"Dog"});
    writeTagsFile(tagsFile("Media", "zeta"),
                  {{"a.mov", {}}, {"b.mov", {" ", ""}}, {"c.mov", {"Beach", "beach", " Road   trip "}}},
                  2000);
    EXPECT_EQ(a.collect().applied, 3);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/c.mov", {"Beach", "Road trip"}}}));
}

TEST_F(Collecting, AFileWithNoEntriesChangesNothing)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "zeta"), {}, 2000);
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_EQ(a.library->lastMerge(), 0);
    EXPECT_FALSE(a.library->tagsDirty());
}

// The collect used to visit only the shares that the open profile's videos lie on.
TEST_F(Collecting, EveryMountedNetworkShareIsVisitedNotOnlyThoseOfTheProfilesVideos)
{
    Device& a = studio({share("Media"), share("Archive"), share("Disk", false)});
    a.tag("Media/a.mov", {"Dog"});
    writeTagsFile(tagsFile("Archive", "zeta"), {{"x.mov", {"Snow"}}}, 2000);
    writeTagsFile(tagsFile("Disk", "zeta"), {{"y.mov", {"Sun"}}}, 2000);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Dog"}}, {"Archive/x.mov", {"Snow"}}}));
}

TEST_F(Collecting, AProfileOpenedMeanwhileGetsNothing)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 2000);
    std::optional<ShareExchange::CollectOutcome> outcome;
    a.exchange->collectShareTags([&](const ShareExchange::CollectOutcome& o) { outcome = o; });
    a.profiles->newProfile("Ben");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->applied, 0);
    EXPECT_TRUE(tags().isEmpty());
    EXPECT_TRUE(a.exchange->marks().merged("anna").value("Media").isEmpty());
}

// One time of the last merge served every profile and share: after closing one profile and
// loading another, or for a share that was away during a collect, older files were never read.
TEST_F(Collecting, EachProfileAndShareKeepsItsOwnMarks)
{
    Device& a = studio({share("Media"), share("Archive")});
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 3000);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(a.library->lastMerge(), 3000);

    // Ben's files are older than Anna's newest merge.
    writeTagsFile(tagsFile("Media", "zeta", "Ben"), {{"b.mov", {"Dog"}}}, 2000);
    a.profiles->closeProfile();
    a.profiles->loadProfile("Ben");
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/b.mov", {"Dog"}}}));

    // Archive was away while Media's newer file was taken in.
    a.profiles->switchProfile("Anna", false);
    a.table->set({share("Media")});
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach", "Sea"}}}, 5000);
    EXPECT_EQ(a.collect().applied, 1);
    a.table->set({share("Media"), share("Archive")});
    writeTagsFile(tagsFile("Archive", "zeta"), {{"c.mov", {"Snow"}}}, 4000);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(tags().value("Archive/c.mov"), QStringList{"Snow"});
    // The old single time is still written.
    EXPECT_EQ(a.library->lastMerge(), 5000);
}

// A switch reset the time of the last merge and any other device's list won, so a device unused
// for months overwrote newer tags here.
TEST_F(Collecting, FromAShareNeverMergedFromBeforeOtherListsOnlyFillInUntaggedVideos)
{
    Device a("studio", {share("Media")});
    a.tag("Media/mine.mov", {"New"});
    writeTagsFile(tagsFile("Media", "old-laptop"), {{"mine.mov", {"Old"}}, {"theirs.mov", {"Dog"}}}, 1000);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(show(a.library->tags()),
              show(TagStore{{"Media/mine.mov", {"New"}}, {"Media/theirs.mov", {"Dog"}}}));

    // From then on the share is known: a changed file is news.
    writeTagsFile(tagsFile("Media", "old-laptop"), {{"mine.mov", {"Newer"}}}, 5000);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(a.library->tags().value("Media/mine.mov"), QStringList{"Newer"});

    // A switch away and back keeps the marks.
    a.profiles->newProfile("Ben");
    a.profiles->switchProfile("Anna", false);
    a.tag("Media/mine.mov", {"Mine"});
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_EQ(a.library->tags().value("Media/mine.mov"), QStringList{"Mine"});
}

TEST_F(Collecting, AFileThatTurnsUpOlderThanWhatWasMergedOnlyFillsIn)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 3000);
    a.collect();
    a.tag("Media/a.mov", {"Sunset"});
    // A device's file under a new name keeps its old time.
    writeTagsFile(tagsFile("Media", "renamed"), {{"a.mov", {"Beach"}}, {"b.mov", {"Dog"}}}, 2500);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Sunset"}}, {"Media/b.mov", {"Dog"}}}));
}

// After a device rename its old file was read as another device's and reverted recent edits.
TEST_F(Collecting, FilesUnderThisDevicesFormerNamesAreItsOwn)
{
    Device& a = studio({share("Media"), share("Archive")});
    a.tag("Media/a.mov", {"Beach"});
    a.tag("Archive/b.mov", {"Dog"});
    a.publish();
    // Archive is away while the device takes its new name.
    a.table->set({share("Media")});
    a.profiles->setDeviceName("Laptop");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tagsFile("Media", "laptop")); }));
    EXPECT_FALSE(QFileInfo::exists(tagsFile("Media", "studio")));
    EXPECT_EQ(a.library->device(), "laptop");

    a.table->set({share("Media"), share("Archive")});
    a.tag("Archive/b.mov", {"Cat"});
    setModified(tagsFile("Archive", "studio"), 9000);
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_EQ(tags().value("Archive/b.mov"), QStringList{"Cat"});
    // Also after a relaunch.
    a.start();
    EXPECT_EQ(a.collect().applied, 0);
    EXPECT_EQ(tags().value("Archive/b.mov"), QStringList{"Cat"});
}

// Entries of a share's file were applied unchecked: a member naming a place outside the share
// became a key there, which later file operations could move or trash.
TEST_F(Collecting, MembersOutsideTheShareAreLeftOutWithANote)
{
    Device& a = studio();
    TagStore hostile{{"../../home/u/x.mp4", {"Evil"}},
                     {"/etc/passwd", {"Evil"}},
                     {QString("a") + QChar(0) + ".mp4", {"Evil"}},
                     {"ok/../../x.mp4", {"Evil"}},
                     {"fine.mp4", {"Good"}}};
    writeTagsFile(tagsFile("Media", "zeta"), hostile, 2000);
    const auto outcome = a.collect();
    EXPECT_EQ(outcome.applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/fine.mp4", {"Good"}}}));
    EXPECT_EQ(show(outcome.notes), show({"Media: .Brindlecast/anna/tags-zeta.json (device zeta): 4 entries "
                                         "name no video inside the share and were "
                                         "left out"}));
}

TEST_F(Collecting, AFileThatDoesNotDecodeOrIsTooLargeIsSkippedWholeAndTheRestIsTaken)
{
    Device& a = studio();
    writeAll(tagsFile("Media", "broken"), "{\"a.mov\": [\"Beach\"], \"b.mov\": 3}");
    setModified(tagsFile("Media", "broken"), 2000);
    {
        QFile big(tagsFile("Media", "huge"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(share::maxTagsFileBytes + 1)); // sparse: nothing is written
    }
    setModified(tagsFile("Media", "huge"), 2000);
    writeTagsFile(tagsFile("Media", "zeta"), {{"c.mov", {"Snow"}}}, 2000);
    const auto outcome = a.collect();
    EXPECT_EQ(outcome.applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/c.mov", {"Snow"}}}));
    EXPECT_EQ(
        show(outcome.notes),
        show(
            {"Media: .Brindlecast/anna/tags-broken.json (device broken) was skipped — it is not a tags file "
             "(it does not "
             "decode)",
             "Media: .Brindlecast/anna/tags-huge.json (device huge) was skipped — it is larger than 64 MB"}));
    // Reported once: the files are not read again until they change.
    EXPECT_TRUE(a.collect().notes.isEmpty());
}

// A file that names more videos than any library holds is skipped whole while it is read, told
// once with its device and share; a file at the bound is taken. The bound is small here so that the
// test needs no file of many megabytes; the program's own is the default.
TEST_F(Collecting, AFileNamingMoreVideosThanTheBoundIsSkippedWholeAndTold)
{
    const ShareVolume media{"Media", share("Media").mountPoint, true};
    writeTagsFile(tagsFile("Media", "wide"),
                  {{"a.mov", {"A"}}, {"b.mov", {"B"}}, {"c.mov", {"C"}}, {"d.mov", {"D"}}}, 2000);
    writeTagsFile(tagsFile("Media", "zeta"), {{"e.mov", {"E"}}, {"f.mov", {"F"}}, {"g.mov", {"G"}}}, 2000);
    const CollectRead read =
        collectChangedShareTags({"Media"}, share::profileFolder("Anna"), {}, {}, {media}, {}, 3);
    QStringList keys;
    for (const CollectedEntry& entry : read.entries)
        keys.append(entry.key);
    keys.sort();
    EXPECT_EQ(keys, QStringList({"Media/e.mov", "Media/f.mov", "Media/g.mov"}));
    EXPECT_EQ(
        show(read.notes),
        show({"Media: .Brindlecast/anna/tags-wide.json (device wide) was skipped — it names more than 3 "
              "videos"}));
    // Told once: the marks of the skipped file are kept, so it is not read again until it changes.
    const CollectRead again =
        collectChangedShareTags({"Media"}, share::profileFolder("Anna"), {}, read.marks, {media}, {}, 3);
    EXPECT_TRUE(again.entries.isEmpty());
    EXPECT_TRUE(again.notes.isEmpty()) << show(again.notes);
}

// A file naming a million made-up videos was taken in whole and published again, in files larger
// than any device reads. It is skipped whole and told, and nothing of it reaches this device's file.
TEST_F(Collecting, AFileNamingAMillionVideosIsSkippedAndNothingOfItIsPublished)
{
    Device& a = studio();
    a.tag("Media/own.mov", {"Dog"});
    QByteArray million = "{";
    million.reserve(26 << 20);
    for (int i = 0; i < 1'000'000; ++i)
        million += (i > 0 ? ",\"Fake/v" : "\"Fake/v") + QByteArray::number(i) + "\":[\"a\"]";
    million += "}";
    writeAll(tagsFile("Media", "zeta"), million);
    setModified(tagsFile("Media", "zeta"), 2000);

    const ShareExchange::CollectOutcome outcome = a.collect();
    EXPECT_EQ(outcome.applied, 0);
    EXPECT_EQ(show(outcome.notes),
              show({"Media: .Brindlecast/anna/tags-zeta.json (device zeta) was skipped — it "
                    "names more than 500,000 videos"}));
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/own.mov", {"Dog"}}}));
    a.publish();
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio"))), show(TagStore{{"own.mov", {"Dog"}}}));
}

// One hostile file froze every device that collected it: a tag of 50 MB, a video with 100,000
// tags. A list beyond what a person types is left out while the file is read, is not published
// again, and is told once, naming the device and the share.
TEST_F(Collecting, ListsBeyondTheBoundsAreLeftOutToldOnceAndNeverPublishedAgain)
{
    Device& a = studio();
    QStringList many, pairs;
    for (int i = 0; i <= share::maxTagsPerVideo; ++i)
        many.append(QString("t%1").arg(i));
    for (int i = 0; i <= share::maxTagsPerVideo / 2; ++i)
        pairs.append(QString("x%1, y%1").arg(i)); // more than the bound once split
    writeTagsFile(tagsFile("Media", "zeta"),
                  {{"long.mov", {QString(share::maxTagLength + 1, QChar('x')), "Ok"}},
                   {"many.mov", many},
                   {"pairs.mov", pairs},
                   {"longest.mov", {QString(share::maxTagLength, QChar('y'))}},
                   {"control.mov", {QString("Do") + QChar(0) + "g", QString("Ca") + QChar(1) + "t\tRed"}},
                   {"fine.mov", {"Good"}}},
                  2000);
    const auto outcome = a.collect();
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/longest.mov", {QString(share::maxTagLength, QChar('y'))}},
                                          {"Media/control.mov", {"Dog", "Cat Red"}},
                                          {"Media/fine.mov", {"Good"}}}));
    EXPECT_EQ(
        show(outcome.notes),
        show({"Media: .Brindlecast/anna/tags-zeta.json (device zeta): 3 videos have a tag longer than 255 "
              "characters or more than 1,000 tags and were left out",
              "Media: .Brindlecast/anna/tags-zeta.json (device zeta): control characters were taken out of "
              "2 tags"}));
    EXPECT_TRUE(a.collect().notes.isEmpty());

    a.publish();
    const TagStore published = readTagsFile(tagsFile("Media", "studio"));
    EXPECT_FALSE(published.contains("long.mov"));
    EXPECT_FALSE(published.contains("many.mov"));
    EXPECT_EQ(published.value("control.mov"), (QStringList{"Dog", "Cat Red"}));
}

// Another device's tags file that begins with a UTF-8 byte-order mark is read, as the files here
// are.
TEST_F(Collecting, AFileWithAByteOrderMarkIsRead)
{
    Device& a = studio();
    writeAll(tagsFile("Media", "zeta"), "\xEF\xBB\xBF{\"a.mov\": [\"Beach\"]}");
    setModified(tagsFile("Media", "zeta"), 2000);
    const auto outcome = a.collect();
    EXPECT_TRUE(outcome.notes.isEmpty()) << show(outcome.notes);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
}

// Marks kept aside at start reach the user with the first collect.
TEST_F(Collecting, MarksKeptAsideAtStartAreToldWithTheFirstCollect)
{
    Device& a = studio();
    writeAll(a.support.file(ShareMarks::fileName), "{\"profiles\": 5}");
    a.start();
    const auto outcome = a.collect();
    ASSERT_FALSE(outcome.notes.isEmpty());
    EXPECT_TRUE(outcome.notes.first().startsWith("share-marks.json could not be read and was kept as"))
        << show(outcome.notes);
    EXPECT_TRUE(a.collect().notes.isEmpty());
}

// The marks of a collect are on disk when it ends: after a restart, a file taken in before is
// not taken in again over a change made here, and a file another device changed meanwhile is.
TEST_F(Collecting, ARestartBetweenTwoCollectsSkipsNothingAndRepeatsNothing)
{
    Device& a = studio();
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 2000);
    writeTagsFile(tagsFile("Media", "yann"), {{"b.mov", {"Snow"}}}, 2000);
    EXPECT_EQ(a.collect().applied, 2);
    a.tag("Media/a.mov", {"Sunset"});

    a.start();
    writeTagsFile(tagsFile("Media", "yann"), {{"b.mov", {"Rain"}}}, 2100);
    EXPECT_EQ(a.collect().applied, 1);
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Sunset"}}, {"Media/b.mov", {"Rain"}}}));
}

// A FIFO named like a tags file left a share thread blocked opening it for the life of the
// process, and nothing from any device arrived; a symbolic link was passed over without a word.
// Only regular files are opened, without waiting; the others are named once.
TEST_F(Collecting, OnlyRegularFilesAreOpenedAndTheOthersAreNamedOnce)
{
    Device& a = studio();
    const QString folder = onShare("Media", share::profileFolder("Anna"));
    const auto fifo = [](const QString& path) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
    };
    fifo(folder + "/tags-0fifo.json");
    TempFolder elsewhere;
    writeAll(elsewhere.file("target.json"), "{\"linked.mov\": [\"Linked\"]}");
    ASSERT_TRUE(QFile::link(elsewhere.file("target.json"), folder + "/tags-link.json"));
    // A tags file whose stamps file is a FIFO is read on its own.
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 2000);
    fifo(folder + "/stamps-zeta.json");
    // This device's own file, which a publish reads back, too.
    fifo(tagsFile("Media", "studio"));

    const ShareExchange::CollectOutcome outcome = a.collect();
    EXPECT_EQ(show(outcome.notes),
              show({"Media: .Brindlecast/anna/tags-0fifo.json (device 0fifo) was skipped — it is not a "
                    "regular file (a FIFO, socket or device)",
                    "Media: .Brindlecast/anna/tags-link.json (device link) was skipped — it is a symbolic link",
                    "Media: .Brindlecast/anna/stamps-zeta.json (device zeta) was skipped — it is not a regular "
                    "file (a FIFO, socket or device)"}));
    EXPECT_EQ(show(tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_TRUE(a.collect().notes.isEmpty()) << "named again";

    // The other readers of the shares pass them over too.
    std::optional<TagStore> published;
    a.exchange->fetchPublishedTags("Anna", [&](const TagStore& found) { published = found; });
    ASSERT_TRUE(waitUntil([&] { return published.has_value(); }));
    EXPECT_EQ(show(*published), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    std::optional<QList<SharePerson>> people;
    a.exchange->sharedPeople([&](const QList<SharePerson>& found) { people = found; });
    ASSERT_TRUE(waitUntil([&] { return people.has_value(); }));
    a.tag("Media/b.mov", {"Dog"});
    EXPECT_EQ(a.publish().written, (QList<std::pair<QString, int>>{{"Media", 2}}));
}

// A video another device gave exactly as many tags as one may hold is taken whole; one more, and
// it is left out.
TEST_F(Collecting, AListOfExactlyTheMostTagsAVideoMayHoldIsTaken)
{
    Device& a = studio();
    QStringList most, tooMany;
    for (int i = 0; i < share::maxTagsPerVideo; ++i)
        most.append(QString("t%1").arg(i));
    tooMany = most + QStringList{"one more"};
    writeTagsFile(tagsFile("Media", "zeta"), {{"most.mov", most}, {"over.mov", tooMany}}, 2000);
    a.collect();
    EXPECT_EQ(tags().value("Media/most.mov").size(), share::maxTagsPerVideo);
    EXPECT_EQ(tags().value("Media/most.mov"), most);
    EXPECT_FALSE(tags().contains("Media/over.mov"));
}
