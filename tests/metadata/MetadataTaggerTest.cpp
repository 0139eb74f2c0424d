/*
 * Tests automatic tagging from its pure steps up to the stored result. walkFolder lists videos,
 * buildPlan turns paths and dates into values per rule, mergeDetails adds what the files
 * themselves say, and planReadings works out the lists to store. The tagger tests run the same
 * path through one object: scan makes the plan, readDetails may enrich it, apply writes it to a
 * library. Its work ends on the event loop, so tests wait with waitUntil and check the phases a
 * PhaseLog collected.
 */
#include "metadata/MetadataTagger.h"

#include "ClipFixtures.h"
#include "TestSupport.h"
#include "library/DiskWork.h"
#include "library/LibraryHarness.h"
#include "library/TagLimits.h"
#include "metadata/LimitedRun.h"
#include "metadata/RuleValues.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimeZone>
#include <sys/stat.h>
#include <utility>

namespace brc {
namespace {

using Rule = MetadataTagger::Rule;
using Kind = MetadataTagger::Phase::Kind;
using test::TempFolder;
using test::waitUntil;
using test::writeAll;

// Noon keeps the date clear of midnight, where a daylight-saving change could move it to another
// day.
QDateTime localDate(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::systemTimeZone());
}

// Sets a file's modification time; its birth time is now, so the tagger dates it by this.
void setModified(const QString& path, const QDateTime& when)
{
    // Qt sets file times only through an open file. A failed ASSERT in here leaves just this
    // helper, not the test that called it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Records every phase the tagger publishes.
struct PhaseLog {
    // The connection lasts as long as the tagger and its slot holds this log's address, so a log
    // must stay where it was made and no phase may be published after it is gone.
    explicit PhaseLog(MetadataTagger& tagger)
    {
        // The slot runs inside the signal and copies the phase at that moment. A slot connected
        // earlier that changes the phase is therefore seen here with its change.
        QObject::connect(&tagger, &MetadataTagger::phaseChanged, &tagger,
                         [this, &tagger] { phases.append(tagger.phase()); });
    }
    QList<MetadataTagger::Phase> phases;
};

// The counts default to zero, which is what phases without progress, such as walking and done, are
// expected to carry.
MetadataTagger::Phase phase(Kind kind, int done = 0, int total = 0)
{
    return {kind, done, total, {}};
}

// Lets every job still running end and its result arrive, so that a test can see that nothing
// more is published.
void drainWork()
{
    // A finished job only posts its result; handling that event may start another job. One round
    // could therefore return with work still under way, so the wait and the event handling are
    // repeated.
    for (int round = 0; round < 3; ++round) {
        fileWorkPool().waitForDone();
        waitForDiskWork();
        QCoreApplication::processEvents();
    }
}

bool settled(const MetadataTagger& tagger)
{
    // Idle counts too, so a scan that was stopped ends the wait instead of running into its time
    // limit. Idle is also the state before a scan, so this tells something only after scan() has
    // been called.
    return tagger.phase().kind == Kind::done || tagger.phase().kind == Kind::idle;
}

// ---- the pure steps

TEST(MetadataPlan, folderValuesAreTheTwoInnermostFoldersOrTheRootsName)
{
    // The three paths lie zero, one and three folders below the root. For A/B/C/c.mp4 the values
    // are C and then B, innermost first, and A is dropped. A video directly in the root has no
    // folder below it and takes the root's own name.
    const QStringList walked{"/V/Trips/a.mp4", "/V/Trips/A/b.mp4", "/V/Trips/A/B/C/c.mp4"};
    const MetadataTagger::Plan plan = buildPlan("/V/Trips", walked, {});
    EXPECT_EQ(plan.videos, 3);
    EXPECT_EQ(plan.detail.value("/V/Trips/a.mp4").value(Rule::folder), QStringList{"Trips"});
    EXPECT_EQ(plan.detail.value("/V/Trips/A/b.mp4").value(Rule::folder), QStringList{"A"});
    EXPECT_EQ(plan.detail.value("/V/Trips/A/B/C/c.mp4").value(Rule::folder), (QStringList{"C", "B"}));
    // Hits count videos that have a value for the rule, here three; distinct counts different
    // values, here Trips, A, C and B.
    EXPECT_EQ(plan.hits.value(Rule::folder), 3);
    EXPECT_EQ(plan.distinct.value(Rule::folder), 4);
    EXPECT_EQ(plan.names.value(Rule::folder), (QStringList{"A", "B", "C", "Trips"}));
    // A rule that found nothing has no entry at all, not an entry of zero.
    EXPECT_FALSE(plan.hits.contains(Rule::year));
    EXPECT_FALSE(plan.readDetails);
}

TEST(MetadataPlan, yearAndMonthComeFromTheDateFrom1901On)
{
    const QStringList walked{"/r/a.mp4", "/r/b.mp4", "/r/c.mp4", "/r/d.mp4"};
    // The dates stand on both sides of the limit: the last day of 1900 gives no value, the first
    // day of 1901 does. d.mp4 has no date in the map.
    const QHash<QString, QDateTime> dates{{"/r/a.mp4", localDate(2024, 5, 10)},
                                          {"/r/b.mp4", localDate(1900, 12, 31)},
                                          {"/r/c.mp4", localDate(1901, 1, 1)}};
    const MetadataTagger::Plan plan = buildPlan("/r", walked, dates);
    EXPECT_EQ(plan.detail.value("/r/a.mp4").value(Rule::year), QStringList{"2024"});
    EXPECT_EQ(plan.detail.value("/r/a.mp4").value(Rule::month), QStringList{"May 2024"});
    EXPECT_FALSE(plan.detail.value("/r/b.mp4").contains(Rule::year));
    EXPECT_FALSE(plan.detail.value("/r/b.mp4").contains(Rule::month));
    EXPECT_EQ(plan.detail.value("/r/c.mp4").value(Rule::month), QStringList{"January 1901"});
    // A video without a date still gets its entry in the plan and only lacks the year and the
    // month.
    EXPECT_TRUE(plan.detail.contains("/r/d.mp4"));
    EXPECT_FALSE(plan.detail.value("/r/d.mp4").contains(Rule::year));
    EXPECT_EQ(plan.hits.value(Rule::year), 2);
    EXPECT_EQ(plan.names.value(Rule::year), (QStringList{"1901", "2024"}));
}

TEST(MetadataPlan, yearAndMonthAreThoseOfTheLocalCalendar)
{
    // Noon on New Year's Eve in UTC is already the new year fourteen hours ahead.
    const test::ScopedEnv zone("TZ", QStringLiteral("Pacific/Kiritimati"));
    // At UTC+14 this instant is 02:00 on 1 January 2024, so both the year and the month differ
    // from those in UTC.
    const QDateTime instant(QDate(2023, 12, 31), QTime(12, 0), Qt::UTC);
    const MetadataTagger::Plan plan = buildPlan("/r", {"/r/a.mp4"}, {{"/r/a.mp4", instant}});
    EXPECT_EQ(plan.detail.value("/r/a.mp4").value(Rule::year), QStringList{"2024"});
    EXPECT_EQ(plan.detail.value("/r/a.mp4").value(Rule::month), QStringList{"January 2024"});
}

TEST(MetadataPlan, yearAndMonthAreThoseQtGivesInEveryZone)
{
    // Instants a second either side of local month ends, of daylight-saving changes and of the
    // range the plan converts on its own (1970 to 2038).
    const QList<QDateTime> instants{QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59), Qt::UTC),
                                    QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC),
                                    QDateTime(QDate(2024, 10, 31), QTime(13, 0, 1), Qt::UTC),
                                    QDateTime(QDate(2024, 3, 10), QTime(7, 0), Qt::UTC),
                                    QDateTime(QDate(2023, 12, 31), QTime(10, 30), Qt::UTC),
                                    QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
                                    QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC),
                                    QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC),
                                    QDateTime(QDate(2040, 6, 30), QTime(23, 30), Qt::UTC)};
    // Several of these zones are off UTC by a part of an hour, and some change their offset during
    // the year. For example, 13:00:01 UTC on 31 October 2024 is one second past midnight on 1
    // November at Lord Howe, eleven hours ahead.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe",
                             "Asia/Kathmandu", "Pacific/Kiritimati"}) {
        // Lives for one turn of the loop and has to be set before buildPlan and toLocalTime, as
        // both work in the zone that is current when they run.
        const test::ScopedEnv scoped("TZ", QString::fromLatin1(zone));
        QStringList walked;
        QHash<QString, QDateTime> dates;
        for (qsizetype i = 0; i < instants.size(); ++i) {
            walked.append(QStringLiteral("/r/%1.mp4").arg(i));
            dates.insert(walked.last(), instants[i]);
        }
        const MetadataTagger::Plan plan = buildPlan("/r", walked, dates);
        for (qsizetype i = 0; i < instants.size(); ++i) {
            // The expected text comes from Qt's own conversion in the same zone, so a month end
            // handled differently by the plan shows up as a mismatch.
            const QDateTime local = instants[i].toLocalTime();
            SCOPED_TRACE(std::string(zone) + " " + instants[i].toString(Qt::ISODate).toStdString());
            EXPECT_EQ(plan.detail.value(walked[i]).value(Rule::year),
                      QStringList{QString::number(local.date().year())});
            EXPECT_EQ(plan.detail.value(walked[i]).value(Rule::month), QStringList{monthYearText(local)});
        }
    }
}

TEST(MetadataTagger, aFileIsDatedByTheEarlierOfItsBirthAndModificationTimes)
{
    TempFolder folder;
    const QString old = folder.file("old.mp4"), ahead = folder.file("ahead.mp4");
    writeAll(old, "x");
    writeAll(ahead, "x");
    const QDateTime may2019 = localDate(2019, 5, 4);
    setModified(old, may2019);
    // The file was made just now, so a modification time three years ahead leaves the birth time
    // as the earlier of the two.
    setModified(ahead, QDateTime::currentDateTime().addYears(3));
    EXPECT_EQ(MetadataTagger::fileDate(old), may2019);
    // Modified "later" than it was made: the birth time, as Qt reads it, dates it.
    const QFileInfo info(ahead);
    // Not every file system records a birth time; without one the modification time is all there
    // is to date by.
    const QDateTime expected = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    EXPECT_EQ(MetadataTagger::fileDate(ahead), expected);
    EXPECT_FALSE(MetadataTagger::fileDate(folder.file("gone.mp4")));
}

TEST(MetadataPlan, namesAreInCodePointOrder)
{
    const MetadataTagger::Plan plan =
        buildPlan("/r", {"/r/b/x.mp4", "/r/B/x.mp4", "/r/1/x.mp4", "/r/a/x.mp4"}, {});
    // Digits come before capitals and capitals before small letters, so "B" stands ahead of "a".
    // "B" and "b" remain two names.
    EXPECT_EQ(plan.names.value(Rule::folder), (QStringList{"1", "B", "a", "b"}));
}

TEST(MetadataPlan, mergeDetailsAddsCameraQualityAndPlaces)
{
    const QStringList walked{"/r/a.mp4", "/r/b.mp4", "/r/c.mp4"};
    MetadataTagger::Plan plan = buildPlan("/r", walked, {});
    FileMetadata kyoto;
    kyoto.make = "Apple";
    kyoto.model = "iPhone 15 Pro";
    kyoto.height = 1080;
    kyoto.fps = 120;
    kyoto.city = "Kyoto";
    kyoto.country = "Japan";
    FileMetadata plain;
    plain.height = 720;
    plain.fps = 30;
    // c.mp4 has no entry in the details, as for a file that was not read. Its values from the
    // first plan must come through unchanged.
    const MetadataTagger::Plan merged =
        mergeDetails(plan, walked, {{"/r/a.mp4", kyoto}, {"/r/b.mp4", plain}});
    EXPECT_TRUE(merged.readDetails);
    // The model alone names the camera; the make is not put in front of it.
    EXPECT_EQ(merged.detail.value("/r/a.mp4").value(Rule::camera), QStringList{"iPhone 15 Pro"});
    // A video can have two quality values: the height 1080 gives "1080p" and the 120 frames a
    // second give "Slow-mo". The 30 frames of b.mp4 add nothing to its "720p".
    EXPECT_EQ(merged.detail.value("/r/a.mp4").value(Rule::quality), (QStringList{"1080p", "Slow-mo"}));
    EXPECT_EQ(merged.detail.value("/r/a.mp4").value(Rule::city), QStringList{"Kyoto"});
    EXPECT_EQ(merged.detail.value("/r/b.mp4").value(Rule::quality), QStringList{"720p"});
    EXPECT_FALSE(merged.detail.value("/r/b.mp4").contains(Rule::city));
    EXPECT_EQ(merged.detail.value("/r/c.mp4"), plan.detail.value("/r/c.mp4"));
    EXPECT_EQ(merged.hits.value(Rule::quality), 2);
    // Two videos have a quality, with three different values between them: 1080p, Slow-mo and
    // 720p.
    EXPECT_EQ(merged.distinct.value(Rule::quality), 3);
    EXPECT_EQ(merged.hits.value(Rule::folder), 3);
}

TEST(MetadataPlan, readingsAppendTheEnabledRulesCountryBeforeCityWithoutRepeats)
{
    MetadataTagger::Plan plan;
    plan.root = "/r";
    plan.detail = {
        {"/r/Kyoto/a.mp4",
         {{Rule::folder, {"Kyoto"}},
          {Rule::year, {"2024"}},
          {Rule::city, {"kyoto"}},
          {Rule::country, {"Japan"}}}},
        {"/r/b.mp4", {{Rule::year, {"2024"}}}},
        {"/r/c.mp4", {{Rule::camera, {"GoPro"}}}},
    };
    // What a video already has decides what is new: b.mp4 holds its only planned value, c.mp4
    // holds something else.
    const QHash<QString, QStringList> existing{{"/r/b.mp4", {"2024"}}, {"/r/c.mp4", {"Old"}}};
    const PlannedReadings planned =
        planReadings(plan, {Rule::folder, Rule::city, Rule::country, Rule::year, Rule::camera}, existing);
    // The city "kyoto" repeats the folder "Kyoto" in another letter case and is dropped; the
    // spelling met first stays. The year stands before the country although the rules are named in
    // another order in the call.
    EXPECT_EQ(planned.byKey.value("/r/Kyoto/a.mp4"), (QStringList{"Kyoto", "2024", "Japan"}));
    EXPECT_FALSE(planned.byKey.contains("/r/b.mp4")); // nothing new
    // Existing readings stay in front and new ones are appended.
    EXPECT_EQ(planned.byKey.value("/r/c.mp4"), (QStringList{"Old", "GoPro"}));
    // The counts are videos changed and values added: three values for the Kyoto video and one for
    // c.mp4, while b.mp4 counts for nothing.
    EXPECT_EQ(planned.result, (MetadataTagger::Result{2, 4}));
    // A rule that is not enabled adds nothing.
    EXPECT_EQ(planReadings(plan, {Rule::month}, existing).result, (MetadataTagger::Result{0, 0}));
}

// What a file says is held to what a person could type: a value longer than a tag may be is left
// out and counted, and no video is taken past the most tags a video may hold.
TEST(MetadataPlan, readingsBeyondWhatAVideoMayHoldAreLeftOutAndCounted)
{
    // One character over the limit, the shortest length that must be refused.
    const QString tooLong(maxTagLength + 1, QChar('m'));
    QStringList full;
    // Fills b.mp4 to exactly the most it may hold, so a single further value is one too many.
    for (int i = 0; i < maxTagsPerVideo; ++i)
        full.append(QStringLiteral("r%1").arg(i));
    MetadataTagger::Plan plan;
    plan.root = "/r";
    plan.detail = {
        {"/r/a.mp4", {{Rule::camera, {tooLong}}, {Rule::year, {"2024"}}}},
        {"/r/b.mp4", {{Rule::year, {"2024"}}}},
    };
    const PlannedReadings planned = planReadings(plan, {Rule::camera, Rule::year}, {{"/r/b.mp4", full}});
    EXPECT_EQ(planned.byKey.value("/r/a.mp4"), QStringList{"2024"});
    EXPECT_FALSE(planned.byKey.contains("/r/b.mp4"));
    // One video changed and one value added, the year of a.mp4. Two values were left out: the
    // camera name that is too long, and the year that no longer fits on b.mp4.
    EXPECT_EQ(planned.result, (MetadataTagger::Result{1, 1, 2}));
}

TEST(MetadataPlan, walkSkipsHiddenThingsAndFollowsTheSubfolderSwitch)
{
    TempFolder folder;
    for (const char* name :
         {"a.mp4", "B.MOV", "notes.txt", ".hidden.mp4", ".secret/c.mp4", "sub/d.mkv", "sub/deeper/e.webm"})
        writeAll(folder.file(name), "x");
    // A link to a video is listed as one; a link to a folder is not followed; a broken link is no
    // video.
    ASSERT_TRUE(QFile::link(folder.file("a.mp4"), folder.file("link.mp4")));
    ASSERT_TRUE(QFile::link(folder.file("sub"), folder.file("linked")));
    ASSERT_TRUE(QFile::link(folder.file("nowhere.mp4"), folder.file("broken.mp4")));
    QStringList top = walkFolder(folder.path(), false);
    QStringList all = walkFolder(folder.path(), true);
    // Both lists are sorted before comparing, so the test doesn't depend on the order in which the
    // file system names its entries.
    top.sort();
    all.sort();
    // B.MOV is found, so letter case in the extension doesn't matter. It sorts first only because
    // it starts with a capital.
    EXPECT_EQ(top, (QStringList{folder.file("B.MOV"), folder.file("a.mp4"), folder.file("link.mp4")}));
    // The videos in sub appear once, under sub and not again under linked. Following links to
    // folders could list a video twice or run in a circle.
    EXPECT_EQ(all, (QStringList{folder.file("B.MOV"), folder.file("a.mp4"), folder.file("link.mp4"),
                                folder.file("sub/d.mkv"), folder.file("sub/deeper/e.webm")}));
    // A root named with a closing slash lists the same paths.
    QStringList slashed = walkFolder(folder.path() + "/", true);
    slashed.sort();
    EXPECT_EQ(slashed, all);
    // A missing root gives an empty list, the same answer as a folder without videos.
    EXPECT_TRUE(walkFolder(folder.file("no such folder"), true).isEmpty());
}

// ---- the tagger

class MetadataTaggerTest : public test::LibraryHarness {
protected:
    // `count` small files (not real videos) in folder "Trips", dated May 2024.
    QString makeFolder(int count)
    {
        const QString root = videos.file("Trips");
        for (int i = 0; i < count; ++i) {
            // The number is padded to three digits, so the eighth file is clip-007.mp4; the test
            // that hides a video relies on that name.
            const QString path = root + QString("/clip-%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
            writeAll(path, "not a video");
            setModified(path, localDate(2024, 5, 10));
        }
        // With a count of zero the loop writes nothing, and the folder still has to exist.
        QDir().mkpath(root);
        return root;
    }
    TempFolder videos;
};

TEST_F(MetadataTaggerTest, anEmptyFolderGoesStraightToAnEmptyPlan)
{
    MetadataTagger tagger;
    PhaseLog log(tagger);
    QDir().mkpath(videos.file("empty"));
    tagger.scan(videos.file("empty"), true, {});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    // With no files to date, the dating phase is skipped altogether and not published as 0 of 0.
    EXPECT_EQ(log.phases, (QList<MetadataTagger::Phase>{phase(Kind::walking), phase(Kind::done)}));
    ASSERT_TRUE(tagger.plan());
    EXPECT_EQ(tagger.plan()->videos, 0);
    EXPECT_TRUE(tagger.plan()->detail.isEmpty());
}

TEST_F(MetadataTaggerTest, datingIsPublishedEvery50FilesAndCachedForTheNextScan)
{
    const QString root = makeFolder(120);
    MetadataTagger tagger;
    PhaseLog log(tagger);
    tagger.scan(root, false, {});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    // Progress comes at 0, 50 and 100 and then at the end, where the last 20 files make up a
    // smaller batch.
    EXPECT_EQ(log.phases,
              (QList<MetadataTagger::Phase>{phase(Kind::walking), phase(Kind::dating, 0, 120),
                                            phase(Kind::dating, 50, 120), phase(Kind::dating, 100, 120),
                                            phase(Kind::dating, 120, 120), phase(Kind::done)}));
    ASSERT_TRUE(tagger.plan());
    EXPECT_EQ(tagger.plan()->hits.value(Rule::year), 120);
    EXPECT_EQ(tagger.plan()->names.value(Rule::month), QStringList{"May 2024"});

    // The same root again: the listing and the dates are kept, so nothing is dated.
    log.phases.clear();
    tagger.scan(root, false, {});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    // Walking is still published when the kept listing is used; only the dating phases fall away.
    EXPECT_EQ(log.phases, (QList<MetadataTagger::Phase>{phase(Kind::walking), phase(Kind::done)}));

    // Hidden videos are left out of the plan without a new listing, and come back.
    const QString hiddenPath = root + "/clip-007.mp4";
    // Hiding a video works on the plan alone. The kept listing still holds it, which is why the
    // scan after this one counts 120 again.
    tagger.scan(root, false, {hiddenPath});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    EXPECT_EQ(tagger.plan()->videos, 119);
    EXPECT_FALSE(tagger.plan()->detail.contains(hiddenPath));
    tagger.scan(root, false, {});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    EXPECT_EQ(tagger.plan()->videos, 120);
}

TEST_F(MetadataTaggerTest, stopWhileDatingPublishesNothingMoreAndKeepsNoDates)
{
    const QString root = makeFolder(120);
    MetadataTagger tagger;
    PhaseLog log(tagger);
    QObject::connect(&tagger, &MetadataTagger::phaseChanged, &tagger, [&] {
        // Stops from inside the tagger's own signal, with 50 files dated and 70 to go, so stop()
        // has to work while a batch is being published.
        if (tagger.phase() == phase(Kind::dating, 50, 120))
            tagger.stop();
    });
    tagger.scan(root, false, {});
    ASSERT_TRUE(waitUntil([&] { return tagger.phase().kind == Kind::idle; }));
    drainWork(); // jobs in flight finish and must publish nothing
    EXPECT_EQ(log.phases.last(), phase(Kind::idle));
    // A stopped scan leaves no plan at all, not one made from the 50 files dated so far.
    EXPECT_FALSE(tagger.plan());

    // The next scan dates every file again.
    log.phases.clear();
    tagger.scan(root, false, {});
    ASSERT_TRUE(waitUntil([&] { return settled(tagger); }));
    // A start at 0 of 120 shows that none of the dates from the stopped scan were kept.
    EXPECT_TRUE(log.phases.contains(phase(Kind::dating, 0, 120)));
}

TEST_F(MetadataTaggerTest, aNewScanSilencesTheOneBefore)
{
    const QString first = makeFolder(120);
    const QString second = videos.file("Other");
    writeAll(second + "/x.mp4", "x");
    MetadataTagger tagger;
    PhaseLog log(tagger);
    QObject::connect(&tagger, &MetadataTagger::phaseChanged, &tagger, [&] {
        if (tagger.phase() == phase(Kind::dating, 0, 120))
            QMetaObject::invokeMethod(
                &tagger, [&] { tagger.scan(second, false, {}); }, Qt::QueuedConnection);
    });
    tagger.scan(first, false, {});
    // The plan of either scan would end this wait; the check of the root below tells which one it
    // was.
    ASSERT_TRUE(waitUntil([&] { return tagger.plan() && tagger.phase().kind == Kind::done; }));
    drainWork();
    EXPECT_EQ(tagger.plan()->root, second);
    // The last walking phase marks the start of the second scan. That scan has one file, so any
    // later phase with a total of 120 comes from the first.
    const qsizetype restart = log.phases.lastIndexOf(phase(Kind::walking));
    for (qsizetype i = restart; i < log.phases.size(); ++i)
        EXPECT_NE(log.phases[i].total, 120) << "the first scan published after the second began";
}

// A folder of clips with metadata, and files that are no videos among them, made once for all
// the reading tests (they only read it).
class ReadingTest : public MetadataTaggerTest {
protected:
    static void SetUpTestSuite()
    {
        // Making clips starts ffmpeg for each one, so the folder is shared by the suite. It is a
        // plain pointer because gtest sets suites up in a static function; TearDownTestSuite
        // deletes it.
        clips = new TempFolder;
        const QString trips = clips->file("Trips");
        ASSERT_TRUE(test::makeTaggedClip(
            trips + "/2024/Kyoto/kyoto.mp4",
            {{"make", "Apple"}, {"model", "iPhone 15 Pro"}, {"location", "+35.0116+135.7681/"}}, "1920x1080",
            120));
        // This clip has a make but no model, and a location that can't be read, so it shows what
        // is left when single fields fail.
        ASSERT_TRUE(test::makeTaggedClip(trips + "/2024/Lost/lost.mp4",
                                         {{"make", "GoPro"}, {"location", "+3500.70+13545.61/"}}, "1280x720",
                                         30));
        writeAll(trips + "/bad/empty.mp4", {});
        writeAll(trips + "/bad/text.mp4", "just a note\n");
        writeAll(trips + "/bad/locked.mp4", "locked away");
        // With mode 0 an ordinary user can't open the file, so a reader has to pass over it and
        // still count it as read.
        ASSERT_EQ(::chmod(QFile::encodeName(trips + "/bad/locked.mp4").constData(), 0), 0);
    }
    static void TearDownTestSuite()
    {
        delete clips;
        // Cleared so that a repeated run of the suite in the same process starts without a stale
        // pointer.
        clips = nullptr;
    }
    void SetUp() override
    {
        MetadataTaggerTest::SetUp();
        root = clips->file("Trips");
    }
    // Shared by the tests of the suite, which must not write to it: a changed file would reach the
    // tests that run later.
    inline static TempFolder* clips = nullptr;
    QString root;
    void scanned(MetadataTagger& tagger)
    {
        tagger.scan(root, true, {});
        ASSERT_TRUE(waitUntil([&] { return tagger.phase().kind == Kind::done; }));
    }
    // Starts a reading and waits for its answer: true when the details were merged into the plan,
    // false when the reading was declined or stopped. An empty result means that no answer came in
    // time.
    std::optional<bool> readAll(MetadataTagger& tagger)
    {
        std::optional<bool> merged;
        tagger.readDetails([&](bool m) { merged = m; });
        // EXPECT and not ASSERT, because gtest's ASSERT can only leave functions that return void.
        EXPECT_TRUE(waitUntil([&] { return merged.has_value(); }));
        return merged;
    }
};

TEST_F(ReadingTest, readingFillsCameraQualityAndPlacesAndPassesOverBadFiles)
{
    MetadataTagger tagger;
    scanned(tagger);
    // Has to come before the reading: places are looked up only if a place rule is enabled when
    // the details are read.
    tagger.setEnabled({Rule::city, Rule::country});
    // Connected after the scan, so the log holds the phases of the reading and nothing before
    // them.
    PhaseLog log(tagger);
    EXPECT_EQ(readAll(tagger), true);
    // Progress comes in batches of files read, rising to every file, then the plan.
    ASSERT_GE(log.phases.size(), 3);
    // Five files: two clips and three that are no videos. The bad ones count towards progress as
    // well, or it would end at 2 of 5.
    EXPECT_EQ(log.phases.first(), phase(Kind::reading, 0, 5));
    // Batch sizes are not fixed, so only a steady rise is asked for. The loop leaves out the last
    // entry, which is the done phase.
    for (qsizetype i = 1; i + 1 < log.phases.size(); ++i) {
        EXPECT_EQ(log.phases[i].kind, Kind::reading);
        EXPECT_GT(log.phases[i].done, log.phases[i - 1].done);
    }
    EXPECT_EQ(log.phases[log.phases.size() - 2], phase(Kind::reading, 5, 5));
    EXPECT_EQ(log.phases.last(), phase(Kind::done));
    const MetadataTagger::Plan& plan = *tagger.plan();
    EXPECT_TRUE(plan.readDetails);
    const auto kyoto = plan.detail.value(root + "/2024/Kyoto/kyoto.mp4");
    EXPECT_EQ(kyoto.value(Rule::folder), (QStringList{"Kyoto", "2024"}));
    EXPECT_EQ(kyoto.value(Rule::camera), QStringList{"iPhone 15 Pro"});
    EXPECT_EQ(kyoto.value(Rule::quality), (QStringList{"1080p", "Slow-mo"}));
    EXPECT_EQ(kyoto.value(Rule::city), QStringList{"Kyoto"});
    EXPECT_EQ(kyoto.value(Rule::country), QStringList{"Japan"});
    // A malformed location gives no place, but the camera and quality stand.
    const auto lost = plan.detail.value(root + "/2024/Lost/lost.mp4");
    // Without a model the make stands in as the camera's name.
    EXPECT_EQ(lost.value(Rule::camera), QStringList{"GoPro"});
    EXPECT_EQ(lost.value(Rule::quality), QStringList{"720p"});
    EXPECT_FALSE(lost.contains(Rule::city));
    EXPECT_FALSE(lost.contains(Rule::country));
    for (const char* name : {"/bad/empty.mp4", "/bad/text.mp4", "/bad/locked.mp4"}) {
        const auto entry = plan.detail.value(root + name);
        for (Rule rule : {Rule::camera, Rule::quality, Rule::city, Rule::country})
            EXPECT_FALSE(entry.contains(rule)) << name;
    }
    EXPECT_EQ(plan.hits.value(Rule::camera), 2);
    // Only the Kyoto clip has a readable location, while both clips have a camera.
    EXPECT_EQ(plan.hits.value(Rule::country), 1);

    // Reading again declines: the plan has been read.
    EXPECT_EQ(readAll(tagger), false);
}

TEST_F(ReadingTest, withoutAPlaceRuleNoPlaceIsLookedUp)
{
    MetadataTagger tagger;
    scanned(tagger);
    tagger.setEnabled({Rule::camera});
    EXPECT_EQ(readAll(tagger), true);
    EXPECT_FALSE(tagger.plan()->hits.contains(Rule::city));
    EXPECT_FALSE(tagger.plan()->hits.contains(Rule::country));
    // The reading itself ran in full: both cameras are there, and the Kyoto clip's location was
    // simply not turned into a place.
    EXPECT_EQ(tagger.plan()->hits.value(Rule::camera), 2);
}

TEST_F(ReadingTest, stopWhileReadingKeepsThePlanUnreadAndALaterReadingReadsAgain)
{
    MetadataTagger tagger;
    scanned(tagger);
    // A copy, since the comparison after the stop needs the plan as it was before the reading
    // began.
    const MetadataTagger::Plan before = *tagger.plan();
    QObject::connect(&tagger, &MetadataTagger::phaseChanged, &tagger, [&] {
        // Waits for the first progress above zero, so some files have been read and there are
        // results to throw away.
        if (tagger.phase().kind == Kind::reading && tagger.phase().done > 0)
            tagger.stop();
    });
    // Slots run in the order they were connected, so stop() has already been called when the log
    // sees the batch that set it off.
    PhaseLog log(tagger);
    EXPECT_EQ(readAll(tagger), false);
    drainWork();
    EXPECT_EQ(tagger.phase(), phase(Kind::idle));
    EXPECT_EQ(log.phases.last(), phase(Kind::idle));
    // Stopping a reading drops only the details read so far; the scanned plan stays and can be
    // read again, unlike a stopped scan, which leaves no plan.
    EXPECT_EQ(*tagger.plan(), before);

    // Removes the stopping slot, which would end the next reading too. The log is connected in the
    // same way and goes with it.
    QObject::disconnect(&tagger, &MetadataTagger::phaseChanged, &tagger, nullptr);
    EXPECT_EQ(readAll(tagger), true);
    EXPECT_TRUE(tagger.plan()->readDetails);
}

TEST_F(ReadingTest, readingDeclinesWithoutAPlanOrWhileScanning)
{
    MetadataTagger tagger;
    EXPECT_EQ(readAll(tagger), false);
    tagger.scan(root, true, {});
    EXPECT_EQ(readAll(tagger), false); // walking
    // A declined reading must leave the running scan alone, which then goes on to its end as
    // usual.
    EXPECT_EQ(tagger.phase().kind, Kind::walking);
    ASSERT_TRUE(waitUntil([&] { return tagger.phase().kind == Kind::done; }));
    QDir().mkpath(videos.file("none"));
    tagger.scan(videos.file("none"), true, {});
    ASSERT_TRUE(waitUntil([&] { return tagger.phase().kind == Kind::done; }));
    EXPECT_EQ(readAll(tagger), false); // no videos
    // A plan without videos is declined without publishing a reading phase.
    EXPECT_EQ(tagger.phase().kind, Kind::done);
}

// ---- apply

class ApplyTest : public MetadataTaggerTest {
protected:
    // Trips/Kyoto/a.mp4 and b.mp4 of 2024, Trips/Rome/c.mp4 of 2023 (files, not videos).
    void SetUp() override
    {
        MetadataTaggerTest::SetUp();
        root = videos.file("Trips");
        // The first pair is spelled out so that the compiler can work out the element type of the
        // list; the others follow from it.
        for (const auto& [name, year] :
             {std::pair{"Kyoto/a.mp4", 2024}, {"Kyoto/b.mp4", 2024}, {"Rome/c.mp4", 2023}}) {
            writeAll(root + "/" + name, "x");
            setModified(root + "/" + name, localDate(year, 5, 10));
        }
    }
    void scanned(MetadataTagger& tagger)
    {
        tagger.scan(root, true, {});
        ASSERT_TRUE(waitUntil([&] { return tagger.phase().kind == Kind::done; }));
    }
    // Readings are stored by video key and not by path. The key depends on the mount table in use,
    // so it is worked out at each call.
    QString key(const QString& name) const { return videoKey(root + "/" + name); }
    // Files left beside the library's own, in its folder and the profile's.
    QStringList temporaryFiles() const
    {
        QStringList found;
        // Hidden files are included, as a temporary file may have a name that starts with a dot.
        for (const QString& folder : {support(""), bundleFile("")})
            found += QDir(folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden);
        return found;
    }
    QString root;
};

TEST_F(ApplyTest, applyAddsReadingsInOneUndoableBatch)
{
    Library& library = open();
    // Two readings to begin with: one that matches a planned value except for letter case, and one
    // for a video outside the scanned folder that must come through untouched.
    library.setFacts(MetadataFacts({{key("Rome/c.mp4"), {"rome"}}, {"/elsewhere/x.mp4", {"Old"}}}));
    // Puts the first readings on disk, so there are bytes to compare with after the undo.
    library.saveReadings();
    const QByteArray before = test::readAll(bundleFile("readings.json"));

    MetadataTagger tagger;
    scanned(tagger);
    const auto applied = tagger.apply({Rule::folder, Rule::year}, library);
    ASSERT_TRUE(applied);
    // Three videos; "Rome" is there already (in another letter case) and adds nothing.
    EXPECT_EQ(*applied, (MetadataTagger::Result{3, 5}));
    // The tagger also keeps the result of the last apply, and the rules passed in become its
    // enabled ones.
    EXPECT_EQ(tagger.result(), applied.value());
    EXPECT_EQ(tagger.enabled(), (MetadataTagger::Rules{Rule::folder, Rule::year}));
    EXPECT_EQ(library.undoLabel(), "auto-tag “Trips”");
    EXPECT_EQ(storedReadings().value(key("Kyoto/a.mp4")), (QStringList{"Kyoto", "2024"}));
    // The stored "rome" keeps its spelling; only the year is added after it.
    EXPECT_EQ(storedReadings().value(key("Rome/c.mp4")), (QStringList{"rome", "2023"}));
    EXPECT_EQ(storedReadings().value("/elsewhere/x.mp4"), QStringList{"Old"});
    // Typed tags are never touched.
    EXPECT_TRUE(library.tags().isEmpty());

    // One undo takes the batch back, byte for byte.
    ASSERT_TRUE(library.undoLastChange());
    EXPECT_EQ(test::readAll(bundleFile("readings.json")), before);

    // Applied again it adds the same; once more it adds nothing, yet takes a new snapshot.
    EXPECT_EQ(tagger.apply({Rule::folder, Rule::year}, library).value(), (MetadataTagger::Result{3, 5}));
    // Nothing is left to add, so both counts are zero, yet this is a success and not an error.
    const auto again = tagger.apply({Rule::folder, Rule::year}, library);
    EXPECT_EQ(again.value(), (MetadataTagger::Result{0, 0}));
    EXPECT_EQ(library.undoLabel(), "auto-tag “Trips”");
    EXPECT_TRUE(QFile::exists(support("metadata.previous.json")));
    EXPECT_EQ(temporaryFiles(), QStringList());
}

TEST_F(ApplyTest, aReadingMadeWhileTheSnapshotIsTakenStaysBesideTheAddedOnes)
{
    // What answers the snapshot's signal and changes the readings keeps its change: the values
    // are added to the readings as they stand after the snapshot.
    Library& library = open();
    MetadataTagger tagger;
    scanned(tagger);
    bool noted = false;
    QObject::connect(&library, &Library::undoableChanged, &library, [&] {
        // Acts on the first signal only. Later ones, including any its own change might cause,
        // return at once.
        if (std::exchange(noted, true))
            return;
        // Replaces the readings as a whole while apply is under way, so lists worked out before
        // this moment no longer fit.
        library.setFacts(MetadataFacts({{key("Kyoto/a.mp4"), {"Noted"}}}));
    });
    const auto applied = tagger.apply({Rule::folder, Rule::year}, library);
    ASSERT_TRUE(applied);
    // Two values for each of three videos. The noted reading is not counted, as the apply did not
    // add it.
    EXPECT_EQ(*applied, (MetadataTagger::Result{3, 6}));
    // "Noted" stands first because new values are appended to what the video holds after the
    // snapshot.
    EXPECT_EQ(storedReadings().value(key("Kyoto/a.mp4")), (QStringList{"Noted", "Kyoto", "2024"}));
    EXPECT_EQ(storedReadings().value(key("Rome/c.mp4")), (QStringList{"Rome", "2023"}));
    // The readings first made ready, without the noted one, were dropped with their file.
    EXPECT_EQ(temporaryFiles(), QStringList());
}

TEST_F(ApplyTest, applyWithoutAProfileRefusesAndTakesNoSnapshot)
{
    Library& library = open();
    library.setProfileOpen(false);
    MetadataTagger tagger;
    scanned(tagger);
    const auto applied = tagger.apply({Rule::folder}, library);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), MetadataTagger::ApplyError::noProfile);
    EXPECT_EQ(MetadataTagger::describe(applied.error()), "no profile is open");
    // The refusal has to come before the snapshot, or undo would offer a change that never took
    // place.
    EXPECT_FALSE(library.undoable());
    EXPECT_FALSE(QFile::exists(support("metadata.previous.json")));
    EXPECT_FALSE(tagger.result());
}

TEST_F(ApplyTest, applyWithoutAPlanDoesNothing)
{
    Library& library = open();
    MetadataTagger tagger;
    const auto applied = tagger.apply({Rule::folder}, library);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), MetadataTagger::ApplyError::noPlan);
    EXPECT_FALSE(library.undoable());
    // A refused apply doesn't take over the rules it was given: the enabled set is still the
    // default one.
    EXPECT_EQ(tagger.enabled(), MetadataTagger::defaultRules());
}

TEST_F(ApplyTest, aVideoOnAVolumeIsStoredUnderItsVideoKey)
{
    // Makes the test's own folder the mount point of a share. Its Trips/Kyoto/a.mp4 then has the
    // key Share/Trips/Kyoto/a.mp4, with the share's name in place of the folder's path.
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Share", videos.path(), true}}));
    Library& library = open();
    MetadataTagger tagger;
    scanned(tagger);
    tagger.apply({Rule::folder}, library);
    EXPECT_EQ(storedReadings().value("Share/Trips/Kyoto/a.mp4"), QStringList{"Kyoto"});
}

} // namespace
} // namespace brc
