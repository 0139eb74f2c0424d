// The built-in engine with the real packs while a share stops answering (a real sshfs mount over
// a paused sftp-server): a pass on a video of the share gives way to what the user asks about a
// local video, which is answered while the share still stalls; the pass's own answer, whenever
// the share lets it come, is dropped.

#include "StalledShare.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "suggestions/LocalClassifier.h"

#include <QProcess>

using namespace brc;
using namespace brc::test;

namespace {

class AShareThatStalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share.skipReason().isEmpty())
            GTEST_SKIP() << share.skipReason().toStdString();
        setCurrentProfileSlug("anna");
        QString error;
        const QString packs = builtPacksFolder(&error);
        ASSERT_FALSE(packs.isEmpty()) << "the packs could not be built:\n" << error.toStdString();
        for (const auto& [from, to] :
             {std::pair{"embedder", modelpaths::visionModel}, std::pair{"nsfw", modelpaths::nsfwModel}}) {
            QDir().mkpath(support.file(to));
            for (const char* file : {"model.pt", "model.json"})
                ASSERT_TRUE(
                    QFile::copy(packs + "/models/" + from + "/" + file, support.file(to) + "/" + file));
        }
        ASSERT_EQ(QProcess::execute("ffmpeg",
                                    {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                                     "-t", "2", "-pix_fmt", "yuv420p", support.file("local.mp4")}),
                  0);
        ASSERT_TRUE(QFile::copy(support.file("local.mp4"), share.exported("shared.mp4")));
        AnalysisEngine::Options options;
        options.supportFolder = support.path();
        options.usesBuiltInEngine = [] { return true; };
        options.makeClassifier = [root = support.path()] { return std::make_unique<LocalClassifier>(root); };
        engine = std::make_unique<AnalysisEngine>(options);
    }
    void TearDown() override
    {
        share.resume();
        if (engine)
            engine->finishWork();
    }

    // Asks for tag ideas about a video and waits for the answer (none when there is none).
    std::optional<std::optional<SuggestionsResult>> suggest(const QString& path, AnalysisEngine::Asker asker,
                                                            int guardMs)
    {
        std::optional<std::optional<SuggestionsResult>> answer;
        engine->suggestTags(
            path, false, false, {}, {}, [&](std::optional<SuggestionsResult> result) { answer = result; },
            asker);
        waitUntil([&] { return answer.has_value(); }, guardMs);
        return answer;
    }

    StalledShare share;
    TempFolder support;
    std::unique_ptr<AnalysisEngine> engine;
};

TEST_F(AShareThatStalls, APassOnItsVideoGivesWayToTheUsersTagIdeas)
{
    // The models are in before the share stops answering: the test is about the share alone.
    ASSERT_TRUE(
        suggest(support.file("local.mp4"), AnalysisEngine::Asker::user, 300000).value_or(std::nullopt));

    share.pause();
    std::optional<std::optional<SuggestionsResult>> passAnswer;
    EXPECT_TRUE(share.returnsWhilePaused([&] {
        engine->suggestTags(
            share.mounted("shared.mp4"), false, false, {}, {},
            [&](std::optional<SuggestionsResult> result) { passAnswer = result; },
            AnalysisEngine::Asker::pass);
        waitUntil([] { return false; }, 1000); // the pass is on its way into the share
    })) << "the pass looked at its video on the calling thread";
    ASSERT_TRUE(share.paused());

    const auto ideas = suggest(support.file("local.mp4"), AnalysisEngine::Asker::user, 30000);
    ASSERT_TRUE(ideas.has_value()) << "the user's tag ideas waited behind the pass";
    EXPECT_TRUE(ideas->has_value());
    // The pass answered none, at once.
    ASSERT_TRUE(passAnswer.has_value());
    EXPECT_FALSE(passAnswer->has_value());
    EXPECT_TRUE(share.paused());
}

TEST_F(AShareThatStalls, ASafetyPassOnItsVideoGivesWayToTheUsersWork)
{
    ASSERT_TRUE(
        suggest(support.file("local.mp4"), AnalysisEngine::Asker::user, 300000).value_or(std::nullopt));
    AnalysisStore store(support.path(), "anna");
    store.enqueue({share.mounted("shared.mp4")});

    share.pause();
    bool passEnded = false;
    EXPECT_TRUE(share.returnsWhilePaused([&] {
        engine->analyse(
            &store, {share.mounted("shared.mp4")}, [&] { passEnded = true; }, {},
            AnalysisEngine::Asker::pass);
        // The pass loads its model and is on its way into the share.
        waitUntil([] { return false; }, 1500);
    })) << "the pass looked at its video on the calling thread";
    ASSERT_TRUE(share.paused());
    ASSERT_TRUE(engine->isBusy());

    // The user's request: the pass ends at once, and the user's work is answered.
    const auto ideas = suggest(support.file("local.mp4"), AnalysisEngine::Asker::user, 30000);
    EXPECT_TRUE(passEnded);
    ASSERT_TRUE(ideas.has_value()) << "the user's tag ideas waited behind the pass";
    EXPECT_TRUE(ideas->has_value());
    EXPECT_TRUE(share.paused());

    // Once the share answers, what the pass read is dropped: its video is left for later.
    share.resume();
    engine->finishWork();
    QCoreApplication::processEvents();
    const auto record = store.record(share.mounted("shared.mp4"));
    ASSERT_TRUE(record);
    EXPECT_NE(record->phase, AnalysisPhase::done);
}

} // namespace
