// The job ledger: jobs and their steps in the profile's jobs file, the ownership of ids, and a
// damaged file: read as far as it goes and kept aside, or, when it cannot be kept, left untouched.

#include "analysis/JobLedger.h"

#include "SignalLog.h"
#include "TestSupport.h"
#include "library/JsonFile.h"

#include <QScopeGuard>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace brc;

namespace {

class JobLedgerTest : public ::testing::Test {
protected:
    QString jobsFile(const QString& slug = "anna") const
    {
        return support.file("profiles/" + slug + ".brcprofile/jobs.json");
    }
    // One job as the file holds it. The extra text goes straight after "outcomes", so it must
    // begin with its own comma, as in ,"finishedAt":5.
    QByteArray jobJson(const QString& id, const QString& phase, const QString& extra = {}) const
    {
        return QString(
                   R"({"id":"%1","createdAt":1,"phase":"%2","paths":["/a"],"checkpoints":[],"outcomes":{}%3})")
            .arg(id, phase, extra)
            .toUtf8();
    }

    test::TempFolder support;
};

} // namespace

TEST_F(JobLedgerTest, ANewLedgerIsEmptyAndTheFirstSaveMakesTheProfileFolder)
{
    JobLedger ledger(support.path(), "anna");
    EXPECT_TRUE(ledger.jobs().isEmpty());
    EXPECT_TRUE(ledger.writable());
    EXPECT_FALSE(ledger.persistenceError());

    // The repeated /a is dropped and the first one keeps its place.
    const JobLedger::Job job = ledger.request({"/a", "/b", "/a"});
    EXPECT_EQ(job.paths, QStringList({"/a", "/b"}));
    EXPECT_TRUE(job.id.startsWith("anna/"));
    // "anna/" has 5 characters and the UUID after it 36.
    EXPECT_EQ(job.id.size(), 5 + 36);
    // Raising the whole id to capitals and putting the slug back gives the same id only if the
    // UUID was in capitals already.
    EXPECT_EQ(job.id, job.id.toUpper().replace("ANNA/", "anna/"));
    EXPECT_TRUE(ledger.job(job.id));
    // request() saves at once, making the profile folder on the way, so the job is on disk before
    // it is started.
    EXPECT_TRUE(test::readObject(jobsFile()).contains(job.id));
    EXPECT_TRUE(ledger.request({}).paths.isEmpty());
}

TEST_F(JobLedgerTest, AJobGoesThroughItsStepsOnlyInOrder)
{
    JobLedger ledger(support.path(), "anna");
    const QString id = ledger.request({"/a", "/b"}).id;
    // Checkpoints and endings need a running job, and this one is only requested.
    EXPECT_FALSE(ledger.addCheckpoint(id, "queued", {}));
    EXPECT_FALSE(ledger.finish(id, JobLedger::Phase::done));
    auto started = ledger.start(id);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->startedAt);
    // Only a requested job can start, so a second start is refused.
    EXPECT_FALSE(ledger.start(id));
    // finish() takes only phases that end a job; running and requested are refused even while the
    // job runs.
    EXPECT_FALSE(ledger.finish(id, JobLedger::Phase::running));
    EXPECT_FALSE(ledger.finish(id, JobLedger::Phase::requested));

    ASSERT_TRUE(ledger.addCheckpoint(id, "queued", {{"videos", "2"}}));
    const QByteArray once = test::readAll(jobsFile());
    // A checkpoint is known by its name. A repeat succeeds but changes nothing: the summary stays
    // at "2" and the file is not altered, so a caller may safely send the same step twice.
    auto again = ledger.addCheckpoint(id, "queued", {{"videos", "9"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->checkpoints.size(), 1u);
    EXPECT_EQ(again->checkpoints[0].summary.value("videos"), "2");
    EXPECT_EQ(test::readAll(jobsFile()), once);

    EXPECT_TRUE(ledger.recordOutcome(id, "/a", "done"));
    // The first outcome of a path stands. The later "failed" is not an error, but it does not
    // replace "done".
    EXPECT_EQ(ledger.recordOutcome(id, "/a", "failed")->outcomes.value("/a"), "done");
    // The path has to be one of the job's own.
    EXPECT_FALSE(ledger.recordOutcome(id, "/elsewhere", "done"));
    auto finished = ledger.finish(id, JobLedger::Phase::failed);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->finishedAt);
    EXPECT_FALSE(ledger.start(id));

    JobLedger reloaded(support.path(), "anna");
    // The whole job is compared, so its times, checkpoints and outcomes must all survive the way
    // through the file.
    EXPECT_EQ(reloaded.job(id), finished);
}

TEST_F(JobLedgerTest, LoadKeepsOnlyOwnWellNamedJobsAndFailsTheRunningOnes)
{
    const QString own = "anna/11111111-1111-1111-1111-111111111111";
    const QString running = "anna/22222222-2222-2222-2222-222222222222";
    const QString finishedRunning = "anna/33333333-3333-3333-3333-333333333333";
    QByteArray file = "{";
    file += "\"" + own.toUtf8() + "\":" + jobJson(own, "done") + ",";
    file += "\"" + running.toUtf8() + "\":" + jobJson(running, "running") + ",";
    file += "\"" + finishedRunning.toUtf8() +
            "\":" + jobJson(finishedRunning, "running", ",\"finishedAt\":5") + ",";
    // Four entries that must go: a key that differs from the id inside it, an id of another
    // profile, one with a second slash, and one with nothing after the slash.
    file += "\"misnamed\":" + jobJson(own, "done") + ",";
    file += "\"ben/1\":" + jobJson("ben/1", "done") + ",";
    file += "\"anna/x/y\":" + jobJson("anna/x/y", "done") + ",";
    file += "\"anna/\":" + jobJson("anna/", "done") + "}";
    test::writeAll(jobsFile(), file);

    JobLedger ledger(support.path(), "anna");
    QStringList ids = ledger.jobs().keys();
    ids.sort();
    EXPECT_EQ(ids, QStringList({own, running, finishedRunning}));
    // The run that was working on this job has ended, so the job cannot still be running. It is
    // failed and given an end time.
    EXPECT_EQ(ledger.job(running)->phase, JobLedger::Phase::failed);
    EXPECT_TRUE(ledger.job(running)->finishedAt);
    // An end time already in the file is kept and not replaced by the time of loading.
    EXPECT_EQ(ledger.job(finishedRunning)->finishedAt, 5.0);
    // Nothing is written by loading.
    EXPECT_EQ(test::readAll(jobsFile()), file);
}

// A damaged file gives what can be read of it, is kept beside itself before anything is written
// over it and is told once; the ledger goes on writing, so the marks that keep a video that stops
// the program from being read again go on too.
TEST_F(JobLedgerTest, ADamagedFileIsReadAsFarAsItGoesKeptAsideAndToldOnce)
{
    const QString good = "anna/22222222-2222-2222-2222-222222222222";
    const QString bad = "anna/11111111-1111-1111-1111-111111111111";
    const QByteArray goodEntry = "\"" + good.toUtf8() + "\":" + jobJson(good, "done");
    struct Case {
        const char* name;
        QByteArray content;
        QStringList kept;
    };
    // An empty file counts as damaged, unlike a missing one. "paused" is a phase that cannot be
    // read, and the cut leaves 30 characters of the second job. In both of those the good entry is
    // kept.
    const Case cases[] = {
        {"empty", QByteArray(), {}},
        {"an entry of the wrong form",
         "{" + goodEntry + ",\"" + bad.toUtf8() + "\":" + jobJson(bad, "paused") + "}",
         {good}},
        {"cut short", "{" + goodEntry + ",\"" + bad.toUtf8() + "\":" + jobJson(bad, "done").left(30), {good}},
        {"not JSON", "jobs", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a profile folder, so a copy kept by the case before cannot be
        // counted in this one.
        QDir(support.file("profiles")).removeRecursively();
        test::writeAll(jobsFile(), c.content);
        {
            JobLedger ledger(support.path(), "anna");
            EXPECT_TRUE(ledger.writable());
            EXPECT_FALSE(ledger.persistenceError());
            QStringList ids = ledger.jobs().keys();
            // The entries that could be read are in use even though the file as a whole is
            // damaged.
            EXPECT_EQ(ids, c.kept);
            const QList<StorageTrouble> troubles = ledger.takeTroubles();
            ASSERT_EQ(troubles.size(), 1);
            EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::unreadable);
            EXPECT_EQ(troubles.first().path, jobsFile());
            EXPECT_EQ(test::readAll(troubles.first().keptCopy), c.content);
        }
        // The same damage at the next start is not told again.
        {
            JobLedger again(support.path(), "anna");
            EXPECT_TRUE(again.takeTroubles().isEmpty());
            // These calls save over the damaged file, and each mark must report success; a false
            // here would mean that a video is read with no trace of it on disk.
            const QString id = again.request({"/a"}).id;
            EXPECT_TRUE(again.start(id));
            EXPECT_TRUE(again.markReading(id, "/a"));
            EXPECT_TRUE(again.markPassReading("/v/clip.mp4"));
        }
        // There is one copy after two loads and several saves, and it still holds the damaged
        // bytes, not the repaired file.
        EXPECT_EQ(keptAsideCopies(jobsFile()).size(), 1);
        EXPECT_EQ(test::readAll(keptAsideCopies(jobsFile()).first()), c.content);
    }
}

// Only a damaged file that could not be kept aside (a full disk, a read-only folder) is left
// untouched: the ledger writes nothing, not even a mark, and says so.
TEST_F(JobLedgerTest, ADamagedFileThatCannotBeKeptAsideMakesTheLedgerReadOnly)
{
    // A returned text makes the copying fail with that reason. The step is shared by the whole
    // program, hence the guard that puts it back.
    setKeepAsideCopyStep(
        [](const QString&, const QString&) { return std::optional<QString>("No space left on device"); });
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    const QString id = "anna/11111111-1111-1111-1111-111111111111";
    const QByteArray content = "{\"" + id.toUtf8() + "\":" + jobJson(id, "paused") + "}";
    test::writeAll(jobsFile(), content);
    JobLedger ledger(support.path(), "anna");
    EXPECT_FALSE(ledger.writable());
    EXPECT_TRUE(ledger.jobs().isEmpty());
    ASSERT_TRUE(ledger.persistenceError());
    EXPECT_EQ(*ledger.persistenceError(), "The analysis history could not be read. It has been preserved: "
                                          "1 entry was not of the right form and was left out.");
    const QList<StorageTrouble> troubles = ledger.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_TRUE(troubles.first().keptCopy.isEmpty());
    // request() still hands back a job, but the ledger does not hold it, so start() on its id
    // fails. Having a job in hand is no proof that it was recorded.
    const JobLedger::Job job = ledger.request({"/a"});
    EXPECT_FALSE(ledger.job(job.id));
    EXPECT_FALSE(ledger.start(job.id));
    EXPECT_FALSE(ledger.markPassReading("/v/clip.mp4"));
    // The mark of a pass has a file of its own, which is not damaged here, yet it is not written
    // either: the ledger is read-only as a whole.
    EXPECT_FALSE(QFile::exists(support.file("profiles/anna.brcprofile/reading.json")));
    EXPECT_EQ(test::readAll(jobsFile()), content);
    EXPECT_TRUE(keptAsideCopies(jobsFile()).isEmpty());
}

// The program killed while a pass reads a video, with jobs.json damaged: the next start holds the
// video as stopped and tells it, so it is not read again.
TEST_F(JobLedgerTest, AKillWhileReadingWithADamagedFileStillStopsTheVideoFromBeingReadAgain)
{
    for (const bool inAJob : {false, true}) {
        SCOPED_TRACE(inAJob ? "a job" : "a pass");
        QDir(support.file("profiles")).removeRecursively();
        test::writeAll(jobsFile(), "{\"anna/1\": {\"id\": \"anna/1\", \"crea");
        // A child process is used so that the program really dies. SIGKILL cannot be caught and
        // runs no destructors, so only what the mark had already put on disk is left for the next
        // start.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            JobLedger ledger(support.path(), "anna");
            bool marked = false;
            if (inAJob) {
                const QString id = ledger.request({"/v/crash.mp4"}).id;
                marked = ledger.start(id) && ledger.markReading(id, "/v/crash.mp4");
            } else {
                marked = ledger.markPassReading("/v/crash.mp4");
            }
            // The child kills itself only once the mark is reported as written. Otherwise it
            // leaves with 1, which the parent sees as an ordinary exit and reports. _exit() keeps
            // the child from running the exit handlers it got from the test program.
            if (marked)
                ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the mark was not written";
        // Loaded in the parent after the child has gone, so it plays the part of the next start.
        JobLedger next(support.path(), "anna");
        EXPECT_EQ(next.stoppedAtLoad(), QStringList{"/v/crash.mp4"});
        EXPECT_TRUE(next.stoppedPaths().contains("/v/crash.mp4"));
        EXPECT_EQ(stoppedReadingText(next.stoppedAtLoad()),
                  "crash.mp4 was not analysed: the program stopped while reading it");
    }
}

TEST_F(JobLedgerTest, AFailedWriteIsReportedAndLeavesTheJobsAsTheyWere)
{
    JobLedger ledger(support.path(), "anna");
    const QString id = ledger.request({"/a"}).id;
    // With a file in the folder's place, the save can neither find the folder nor make it.
    QDir().rename(support.file("profiles/anna.brcprofile"), support.file("aside"));
    test::writeAll(support.file("profiles/anna.brcprofile"), "a file where the folder was");
    test::SignalLog changed(&ledger, &JobLedger::persistenceErrorChanged);
    EXPECT_FALSE(ledger.start(id));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(ledger.persistenceError());
    EXPECT_TRUE(ledger.persistenceError()->startsWith("Could not save analysis history: "));
    // A step that could not be saved does not count in memory either, so the ledger never runs
    // ahead of its file.
    EXPECT_EQ(ledger.job(id)->phase, JobLedger::Phase::requested);
}

TEST_F(JobLedgerTest, AVideoStillMarkedAtLoadIsKeptAsStoppedToldOnceAndForgottenOnRetry)
{
    // The file of a run that ended while it read /b: the mark is a field older readers pass over.
    const QString id = "anna/44444444-4444-4444-4444-444444444444";
    const QByteArray job = QString(R"({"id":"%1","createdAt":1,"startedAt":2,"phase":"running",)"
                                   R"("paths":["/a","/v/b.mp4"],"checkpoints":[],"outcomes":{},)"
                                   R"("reading":"/v/b.mp4"})")
                               .arg(id)
                               .toUtf8();
    test::writeAll(jobsFile(), "{\"" + id.toUtf8() + "\":" + job + "}");
    // A job with the mark in it must still decode, or the load would drop it together with the
    // video it names.
    ASSERT_TRUE(JobLedger::Job::fromJson(test::readObject(jobsFile()).value(id)));

    {
        JobLedger ledger(support.path(), "anna");
        EXPECT_EQ(ledger.stoppedAtLoad(), QStringList{"/v/b.mp4"});
        EXPECT_EQ(ledger.stoppedPaths(), QSet<QString>{"/v/b.mp4"});
        EXPECT_EQ(ledger.job(id)->phase, JobLedger::Phase::failed);
        EXPECT_EQ(stoppedReadingText(ledger.stoppedAtLoad()),
                  "b.mp4 was not analysed: the program stopped while reading it");
        // Recorded at once, so that the next start neither tells it again nor reads the video.
        const QJsonObject stored = test::readObject(jobsFile()).value(id).toObject();
        // The path has moved from "reading" to "stopped" in the file. Left under "reading", it
        // would be found and told again at each start.
        EXPECT_FALSE(stored.contains("reading"));
        EXPECT_EQ(stored.value("stopped").toArray(), QJsonArray{"/v/b.mp4"});
    }
    JobLedger again(support.path(), "anna");
    // stoppedAtLoad() holds only what this load discovered and is there for telling the user.
    // stoppedPaths() lasts over restarts and is what keeps the video from being read again.
    EXPECT_TRUE(again.stoppedAtLoad().isEmpty());
    EXPECT_EQ(again.stoppedPaths(), QSet<QString>{"/v/b.mp4"});

    // Retry asks for it again.
    EXPECT_TRUE(again.forgetStopped({"/a", "/v/b.mp4"}));
    EXPECT_TRUE(again.stoppedPaths().isEmpty());
    // A new ledger shows that the forgetting was saved and not only done in memory.
    EXPECT_TRUE(JobLedger(support.path(), "anna").stoppedPaths().isEmpty());
}

TEST_F(JobLedgerTest, APassMarkLeftOverBecomesAFailedJobHoldingTheVideoAsStopped)
{
    {
        // The mark is set, cleared and set again, so the last one is still there when the ledger
        // goes out of scope. The destructor does not clear it, which leaves the files as a killed
        // run would.
        JobLedger ledger(support.path(), "anna");
        ASSERT_TRUE(ledger.markPassReading("/v/clip.mp4"));
        ledger.clearPassReading();
        ASSERT_TRUE(ledger.markPassReading("/v/clip.mp4"));
    }
    JobLedger ledger(support.path(), "anna");
    EXPECT_EQ(ledger.stoppedAtLoad(), QStringList{"/v/clip.mp4"});
    // A pass has no job that could hold the stopped video, so the load makes one with that single
    // path, already failed.
    ASSERT_EQ(ledger.jobs().size(), 1);
    const JobLedger::Job job = ledger.jobs().begin().value();
    EXPECT_EQ(job.phase, JobLedger::Phase::failed);
    EXPECT_EQ(job.paths, QStringList{"/v/clip.mp4"});
    EXPECT_EQ(job.stopped, QStringList{"/v/clip.mp4"});
    EXPECT_NE(job.outcomes.value("/v/clip.mp4"), "done"); // Retry unfinished takes it
    // The mark's file goes once the job holds the video, so the next load has nothing left to
    // tell.
    EXPECT_FALSE(QFile::exists(support.file("profiles/anna.brcprofile/reading.json")));
    EXPECT_TRUE(JobLedger(support.path(), "anna").stoppedAtLoad().isEmpty());
}
