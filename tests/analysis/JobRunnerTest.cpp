// The job runner: refusals, outcomes per video and the job's final phase, stopping and profile
// switches during the analysis. The analysis itself is a stand-in that sets record phases.

#include "analysis/JobRunner.h"

#include "TestSupport.h"
#include "analysis/AnalysisStore.h"
#include "library/JsonFile.h"
#include "library/Support.h"
#include "library/VolumeMap.h"

#include <QScopeGuard>

using namespace brc;

namespace {

// The tests compare phases, outcomes and keys, never these scores, so one fixed prediction serves
// each recordResult call.
NsfwPrediction prediction()
{
    return NsfwPrediction{0.1, 0.1, 0.1, 1, 0, 0.5, "max", "m", "c", 1.7e9};
}

// The ledger, the store and the current profile slug must all name "anna": the runner refuses a
// job when the current profile is not the ledger's. Each test gets a fresh support folder, so no
// job or record carries over from one test to the next.
class JobRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With this volume mounted, /Volumes/Media/d.mp4 is stored under the key Media/d.mp4,
        // which the outcome test looks up.
        setMountTable(
            std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Media", "/Volumes/Media", true}}));
        setCurrentProfileSlug("anna");
    }
    // The mount table is set for the whole process, so it would outlive the fixture if it were not
    // reset here.
    void TearDown() override { setMountTable(nullptr); }

    // Runs the job; `during` is the analysis (it gets the store and the paths).
    JobRunner::Result run(const QString& id,
                          std::function<void(AnalysisStore*, const QStringList&)> during = {})
    {
        // The busy check is a callback that reads the fixture's field when asked, so a test flips
        // engineBusy between runs to change the answer.
        JobRunner runner(
            &ledger, [this] { return engineBusy; }, &store,
            [&](AnalysisStore* s, const QStringList& paths, AnalysisEngine::VideoWatch,
                std::function<void()> done) {
                if (during)
                    during(s, paths);
                // Called even without a `during`, so an analysis that touched no video still ends
                // the job.
                done();
            });
        // Lets `during` reach the runner that is calling it, to stop it in mid-analysis. The
        // runner is a local of this helper, so the pointer is cleared before returning.
        current = &runner;
        std::optional<JobRunner::Result> result;
        runner.run(id, [&](JobRunner::Result r) { result = r; });
        // The answer, refusals included, has to arrive before runner.run returns, because the
        // callback writes to a local of this helper.
        EXPECT_TRUE(result.has_value());
        current = nullptr;
        // The fallback only avoids reading an empty optional. It equals a real refusal, so a
        // missing answer is told apart by the expectation above, not by the returned value.
        return result.value_or(std::unexpected(JobRunner::Refusal::notRequested));
    }

    // Declared before the ledger and the store because both take its path when they are built; it
    // is also destroyed after them.
    test::TempFolder support;
    JobLedger ledger{support.path(), "anna"};
    AnalysisStore store{support.path(), "anna"};
    bool engineBusy = false;
    JobRunner* current = nullptr;
};

} // namespace

// Each refusal is provoked by one condition, which is undone before the next one so that the same
// request can be tried again.
TEST_F(JobRunnerTest, RefusesWhatCannotRun)
{
    EXPECT_EQ(run("anna/NOPE").error(), JobRunner::Refusal::notRequested);

    const QString id = ledger.request({"/v/a.mp4"}).id;
    engineBusy = true;
    EXPECT_EQ(run(id).error(), JobRunner::Refusal::engineBusy);
    // A busy engine leaves the job requested, so the same id can still be run later.
    EXPECT_EQ(ledger.job(id)->phase, JobLedger::Phase::requested);
    engineBusy = false;

    setCurrentProfileSlug("bo");
    EXPECT_EQ(run(id).error(), JobRunner::Refusal::profileChanged);
    setCurrentProfileSlug("anna");

    // Starting the job in the ledger directly, without a runner, is enough to make the runner
    // refuse it.
    ASSERT_TRUE(ledger.start(id));
    EXPECT_EQ(run(id).error(), JobRunner::Refusal::alreadyStarted);

    // Unlike the busy refusal, this one closes the job: it ends as failed with both a start and a
    // finish time, instead of waiting as requested.
    const QString empty = ledger.request({}).id;
    EXPECT_EQ(run(empty).error(), JobRunner::Refusal::empty);
    EXPECT_EQ(ledger.job(empty)->phase, JobLedger::Phase::failed);
    EXPECT_TRUE(ledger.job(empty)->startedAt && ledger.job(empty)->finishedAt);
    EXPECT_EQ(JobRunner::refusalName(JobRunner::Refusal::engineBusy), "engineBusy");
}

// Covers three ways a record can stand when the analysis ends: done, failed, and still analyzing,
// which is reported as interrupted. One video that is not done is enough to make the whole job
// failed.
TEST_F(JobRunnerTest, WritesAnOutcomePerVideoAndFinishesDoneOnlyWhenAllAre)
{
    const QString id = ledger.request({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/Volumes/Media/d.mp4"}).id;
    const auto result = run(id, [](AnalysisStore* s, const QStringList&) {
        s->recordResult("/v/a.mp4", prediction(), {}, std::nullopt);
        s->markFailed("/v/b.mp4");
        s->markAnalyzing("/v/c.mp4");
        s->recordResult("/Volumes/Media/d.mp4", prediction(), {}, std::nullopt);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->phase, JobLedger::Phase::failed);
    EXPECT_EQ(result->outcomes.value("/v/a.mp4"), "done");
    EXPECT_EQ(result->outcomes.value("/v/b.mp4"), "failed");
    EXPECT_EQ(result->outcomes.value("/v/c.mp4"), "interrupted");
    EXPECT_EQ(result->outcomes.value("/Volumes/Media/d.mp4"), "done");
    // "queued" is written before the analysis and counts the videos, "engine-pass" after it and
    // counts the outcomes. Both counts are strings and both are 4 here, since a failed or
    // interrupted video has an outcome too.
    ASSERT_EQ(result->checkpoints.size(), 2u);
    EXPECT_EQ(result->checkpoints[0].stage, "queued");
    EXPECT_EQ(result->checkpoints[0].summary.value("videos"), "4");
    EXPECT_EQ(result->checkpoints[1].stage, "engine-pass");
    EXPECT_EQ(result->checkpoints[1].summary.value("outcomes"), "4");
    // Outcomes use the path as requested, while the store's key starts with the volume name.
    EXPECT_TRUE(store.records().contains("Media/d.mp4"));

    const QString all = ledger.request({"/v/e.mp4"}).id;
    const auto done = run(all, [](AnalysisStore* s, const QStringList& paths) {
        s->recordResult(paths[0], prediction(), {}, std::nullopt);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->phase, JobLedger::Phase::done);
}

TEST_F(JobRunnerTest, AVideoTheEngineNeverReachedIsNotReached)
{
    const QString id = ledger.request({"/v/a.mp4"}).id;
    const auto result = run(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcomes.value("/v/a.mp4"), "not reached");
    EXPECT_EQ(result->phase, JobLedger::Phase::failed);
}

TEST_F(JobRunnerTest, StopDuringTheAnalysisLeavesTheJobCancelledWithoutOutcomes)
{
    const QString id = ledger.request({"/v/a.mp4"}).id;
    const auto result = run(id, [this](AnalysisStore*, const QStringList&) { current->cancelRunning(); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->phase, JobLedger::Phase::cancelled);
    EXPECT_TRUE(result->outcomes.isEmpty());
    ASSERT_EQ(result->checkpoints.size(), 1u);
    EXPECT_EQ(result->checkpoints[0].stage, "queued");
}

// The switch is made in two ways: by changing the current slug, and by switching the store itself.
TEST_F(JobRunnerTest, AProfileSwitchDuringTheAnalysisCancelsTheJob)
{
    const QString first = ledger.request({"/v/a.mp4"}).id;
    auto result = run(first, [](AnalysisStore*, const QStringList&) { setCurrentProfileSlug("bo"); });
    // Put back before the second request, which would otherwise be refused with profileChanged.
    setCurrentProfileSlug("anna");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->phase, JobLedger::Phase::cancelled);

    const QString second = ledger.request({"/v/a.mp4"}).id;
    // The store is switched to the profile it already has. The job is still cancelled, so
    // comparing profile names before and after would not be enough to notice it.
    result = run(second, [](AnalysisStore* s, const QStringList&) { s->switchProfile("anna"); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->phase, JobLedger::Phase::cancelled);
}

TEST_F(JobRunnerTest, AJobAReadOnlyLedgerDidNotStoreIsNotRequested)
{
    // A damaged file that could not be kept aside: the ledger stays read-only.
    test::writeAll(support.file("profiles/bo.brcprofile/jobs.json"), "");
    // A returned text means the copy failed, which is what leaves this ledger read-only.
    setKeepAsideCopyStep([](const QString&, const QString&) { return std::optional<QString>("Disk full"); });
    // The step is set for the whole process; the guard clears it even when an ASSERT leaves the
    // test early.
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    JobLedger readOnly(support.path(), "bo");
    ASSERT_FALSE(readOnly.writable());
    setCurrentProfileSlug("bo");
    // request() still hands out an id, but the job behind it was not stored, so the runner answers
    // as for an unknown id.
    const QString id = readOnly.request({"/v/a.mp4"}).id;
    JobRunner runner(
        &readOnly, [] { return false; }, &store,
        [](AnalysisStore*, const QStringList&, AnalysisEngine::VideoWatch, auto done) { done(); });
    std::optional<JobRunner::Result> result;
    runner.run(id, [&](JobRunner::Result r) { result = r; });
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), JobRunner::Refusal::notRequested);
}

TEST_F(JobRunnerTest, EachVideoIsMarkedOnDiskBeforeItIsReadAndUnmarkedAfter)
{
    const QString id = ledger.request({"/v/a.mp4", "/v/b.mp4"}).id;
    QStringList seen;
    // Reads the ledger's file instead of asking the ledger object, because only what is on disk
    // survives if the program stops during a read.
    const auto markOnDisk = [this, &id] {
        const QJsonObject job = test::readObject(ledger.file()).value(id).toObject();
        return job.contains("reading") ? job.value("reading").toString() : QStringLiteral("none");
    };
    JobRunner runner(
        &ledger, [] { return false; }, &store,
        [&](AnalysisStore*, const QStringList& paths, AnalysisEngine::VideoWatch watch, auto done) {
            // Two looks per video, one after starting and one after ended, give the expected
            // sequence: a.mp4, none, b.mp4, none.
            for (const QString& path : paths) {
                watch.starting(path);
                seen << markOnDisk();
                watch.ended(path);
                seen << markOnDisk();
            }
            done();
        });
    std::optional<JobRunner::Result> result;
    runner.run(id, [&](JobRunner::Result r) { result = r; });
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(seen, (QStringList{"/v/a.mp4", "none", "/v/b.mp4", "none"}));
}

TEST_F(JobRunnerTest, AVideoTheProgramStoppedWhileReadingIsPassedOverWithANoticeUntilRetried)
{
    // The program stopped while this job read b.mp4.
    {
        // This ledger goes away with b.mp4 still marked as being read, which leaves the file as a
        // stopped program would.
        JobLedger before(support.path(), "anna");
        const QString id = before.request({"/v/a.mp4", "/v/b.mp4"}).id;
        ASSERT_TRUE(before.start(id));
        ASSERT_TRUE(before.markReading(id, "/v/b.mp4"));
    }
    JobLedger after(support.path(), "anna");
    ASSERT_EQ(after.stoppedAtLoad(), QStringList{"/v/b.mp4"});
    // Only one job exists at this point, so the first key is the interrupted one. It has to be
    // taken before runAgain adds more.
    const QString interrupted = after.jobs().begin().key();

    QStringList read;
    QStringList told;
    JobRunner runner(
        &after, [] { return false; }, &store,
        [&](AnalysisStore* s, const QStringList& paths, AnalysisEngine::VideoWatch, auto done) {
            // Collects the paths the runner hands to the analysis, so a video held back by the
            // runner is missing here.
            read << paths;
            for (const QString& path : paths)
                s->recordResult(path, prediction(), {}, std::nullopt);
            done();
        });
    QObject::connect(&runner, &JobRunner::passedOver,
                     [&](const QStringList& paths) { told << stoppedReadingText(paths); });
    // Each call files a new request with the same runner, so `read` and `told` add up across calls
    // unless cleared.
    const auto runAgain = [&](const QStringList& paths) {
        std::optional<JobRunner::Result> result;
        runner.run(after.request(paths).id, [&](JobRunner::Result r) { result = r; });
        return result.value_or(std::unexpected(JobRunner::Refusal::notRequested));
    };

    const auto resumed = runAgain({"/v/a.mp4", "/v/b.mp4"});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(read, QStringList{"/v/a.mp4"});
    EXPECT_EQ(told, QStringList{"b.mp4 was not analysed: the program stopped while reading it"});
    // b.mp4 was held back and counts as not reached, so the job fails although a.mp4 was analysed.
    EXPECT_EQ(resumed->outcomes.value("/v/b.mp4"), "not reached");
    EXPECT_EQ(resumed->phase, JobLedger::Phase::failed);

    // Retry unfinished of the interrupted job: the user asks for the video again.
    read.clear();
    // a.mp4 was never marked as stopped; naming it along with b.mp4 is accepted.
    ASSERT_TRUE(after.forgetStopped({"/v/a.mp4", "/v/b.mp4"}));
    ASSERT_TRUE(after.job(interrupted));
    const auto retried = runAgain({"/v/a.mp4", "/v/b.mp4"});
    ASSERT_TRUE(retried);
    EXPECT_EQ(read, (QStringList{"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_EQ(retried->phase, JobLedger::Phase::done);
    // Still the one notice from the first run: the retry adds none, because b.mp4 is no longer
    // passed over.
    EXPECT_EQ(told.size(), 1);
}
