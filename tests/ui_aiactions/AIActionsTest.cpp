// The AI actions: the readiness check and its notices, classify's refusals in the
// job notice (in words, never the runner's case names), training's notices, the texts of a busy
// engine and of a training report.

#include "app/WindowHarness.h"
#include "modelpacks/ModelDownloader.h"
#include "sharing/Profiles.h"
#include "suggestions/AIActionTexts.h"

using namespace brc;
using namespace brc::test;

namespace {

class AIActions : public WindowHarness {};

// The arguments follow the field order of EngineActivity, and the defaults let a case name only
// what its phase needs.
EngineActivity activity(AnalysisEngine::Phase::Kind phase, const QString& status = {},
                        const QString& name = {}, int done = 0, int total = 0, int failed = 0)
{
    return {phase, status, name, done, total, failed};
}

} // namespace

TEST_F(AIActions, EveryAIActionAsksForAProfileFirst)
{
    program->profiles().closeProfile();
    ASSERT_FALSE(library().profileOpen());
    // The call needs this-> because the new reference already hides the method of the same name
    // within its own initializer.
    AppModel& app = this->app();
    AIController& ai = this->ai();

    // The check does more than answer: when it returns false it has also put up the notice that
    // says why.
    EXPECT_FALSE(ai.ensureFeatureReady(AICapability::Feature::tags));
    EXPECT_EQ(app.noticeTitle(), "No profile is open");
    EXPECT_EQ(app.noticeDetail(), "Choose File → Open Profile before using video intelligence.");
    // Both notices share a title, so the first is cleared to make sure the next one comes from
    // classify.
    app.dismissNotice();
    ai.classify({"/videos/a.mp4"});
    EXPECT_EQ(app.noticeTitle(), "No profile is open");
    EXPECT_EQ(app.noticeDetail(), "Choose File → Open Profile before classifying videos.");
    // Without a profile the request stops before there is a job runner.
    EXPECT_FALSE(ai.jobs());
}

TEST_F(AIActions, AFeatureWithoutItsModelSaysWhatToDownload)
{
    // The test depends on the harness starting without a usable classification model, so this is
    // checked first.
    ASSERT_FALSE(ai().ai().isReady(AICapability::Feature::classify));
    EXPECT_FALSE(ai().ensureFeatureReady(QStringLiteral("classify")));
    EXPECT_EQ(app().noticeTitle(), "Safe / NSFW classification is not ready");
    // The detail is the capability's own explanation of what blocks it, followed by the place
    // where it can be resolved.
    EXPECT_EQ(app().noticeDetail(), ai().ai().explainBlocker(AICapability::Feature::classify).value() +
                                        "\n\nSettings → AI can download what is missing.");
}

TEST_F(AIActions, ARefusedJobIsToldInWords)
{
    // Nothing to analyse: the runner refuses the job, and the notice says why in words.
    ai().classify({});
    EXPECT_EQ(app().jobNoticeText(), "Analysis could not start: there was no video to analyse.");
    // The refused job still leaves a jobs.json with content, in contrast to the request turned
    // away in ClassifyWaitsForARunningSuggestionPass.
    const auto jobs = readObject(library().bundle() + "/jobs.json");
    EXPECT_FALSE(jobs.isEmpty());

    // Every refusal listed here needs a sentence of its own that does not contain the case name. A
    // new refusal has to be added to this list by hand to be covered.
    for (auto refusal : {JobRunner::Refusal::notRequested, JobRunner::Refusal::alreadyStarted,
                         JobRunner::Refusal::empty, JobRunner::Refusal::engineBusy,
                         JobRunner::Refusal::profileChanged, JobRunner::Refusal::persistence}) {
        const QString text = refusalSentence(refusal);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(JobRunner::refusalName(refusal))) << text.toStdString();
    }
}

TEST_F(AIActions, ClassifyWaitsForARunningSuggestionPass)
{
    // Setting the path is enough to make a suggestion pass count as running, so no engine has to
    // be started.
    ai().setSuggestingPath(QStringLiteral("/videos/playing.mp4"));
    ai().classify({"/videos/a.mp4"});
    EXPECT_EQ(app().jobNoticeText(), "An analysis is already running. Stop it before starting another.");
    // The request is turned away before anything is written, so no job is recorded for it.
    EXPECT_FALSE(QFile::exists(library().bundle() + "/jobs.json"));
}

TEST_F(AIActions, TrainingWithoutTaggedVideosSaysWhatToDo)
{
    // The second argument is a phrase that ends the notice title, so it has to read on from
    // "Nothing to train on".
    ai().trainTags({support.file("clips/a.mp4")}, "from this folder");
    EXPECT_EQ(app().noticeTitle(), "Nothing to train on from this folder");
    EXPECT_TRUE(app().noticeDetail().startsWith("Tag some videos first (Ctrl+T)"));
}

TEST(AIActionTexts, ABusyEngineIsDescribedByWhatItDoes)
{
    using Kind = AnalysisEngine::Phase::Kind;
    const QString tail = "\n\nPress Stop in the playlist toolbar to interrupt, then Train again.";
    // A status text replaces the standard wording of its phase. The progress line appears only
    // while working, and the failed count is added only when it is not 0. Without a file name the
    // quoted part gives way to a plain "Classifying…".
    const struct {
        EngineActivity engine;
        QString text;
    } cases[] = {
        {activity(Kind::starting), "Starting the engine… — Training needs the engine free." + tail},
        {activity(Kind::preparing), "Loading the model… — Training needs the engine free." + tail},
        {activity(Kind::preparing, "first run — loading the Safe/NSFW model"),
         "first run — loading the Safe/NSFW model — Training needs the engine free." + tail},
        {activity(Kind::working, {}, "a.mp4", 3, 12),
         "Classifying “a.mp4” — Training needs the engine free.\nProgress: 3 of 12 done" + tail},
        {activity(Kind::working, {}, {}, 3, 12, 2),
         "Classifying… — Training needs the engine free.\nProgress: 3 of 12 done · 2 failed" + tail},
        {activity(Kind::stopping), "Stopping… — Training needs the engine free." + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeBusyEngine(c.engine), c.text);
}

TEST(AIActionTexts, ATrainingReportListsEveryFit)
{
    // The sum 0.1 + 0.2 is not exactly 0.3 as a double, so the report has to print
    // 0.30000000000000004 in full. Sea is fitted but has no figures: its video count becomes 0,
    // both measures become dashes and the held-out count is dropped.
    std::vector<TrainedHeadFit> fits{{"Beach", {true, {}, 9, 3, 0.1 + 0.2, 0.5}},
                                     {"Snow", {false, "needs 4+ rejected videos", {}, {}, {}, {}}},
                                     {"Sky", {false, {}, {}, {}, {}, {}}},
                                     {"Sea", {true, {}, {}, {}, {}, {}}}};
    // The number is one total of unclassified videos for the whole report, so its line names no
    // tag, and the phrase after it completes the title.
    const TrainingReport report = trainingReport(fits, 1, "from this playlist");
    EXPECT_EQ(report.title, "Trained from this playlist");
    EXPECT_EQ(
        report.detail,
        "✓ Beach: fitted on 9 videos, precision 0.30000000000000004 and recall 0.5 on 3 held-out videos\n"
        "– Snow: needs 4+ rejected videos\n"
        "– Sky: skipped\n"
        "✓ Sea: fitted on 0 videos, held-out precision – and recall –\n"
        "⏳ 1 tagged video not classified yet — run Classify, then Train again");
    // With no fits but videos still waiting, only the waiting line appears. The sentence about too
    // few examples is left for when there is neither.
    const TrainingReport none = trainingReport({}, 2, "for “Anna”");
    EXPECT_EQ(none.title, "Nothing fitted for “Anna”");
    EXPECT_EQ(none.detail, "⏳ 2 tagged videos not classified yet — run Classify, then Train again");
    EXPECT_EQ(trainingReport({}, 0, "x").detail, "No tag had enough examples.");
}
