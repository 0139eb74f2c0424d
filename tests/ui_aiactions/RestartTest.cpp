// "Restart on These N Videos" while a folder plays: the while-playing Safe/NSFW pass holds the
// engine on the playing video; Restart from the AI menu stops it and classifies the playlist, with
// the tag-idea pass that would follow the stopped pass kept back until the job has started. Also
// a Look Again refused while the engine works is told in a notice.

#include "AIMenuHarness.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobRunner.h"

#include <QJsonArray>
#include <atomic>
#include <thread>

using namespace brc;
using namespace brc::test;
using namespace std::chrono_literals;

namespace {

// The first classification reads "forever" (until stopped); the others answer at once. Tag ideas
// take a moment, as on a real machine.
class SlowFirstClassifier final : public BuiltInClassifier {
public:
    std::expected<void, QString> loadModels(bool) override { return {}; }
    std::expected<Verdict, QString> classify(const QString& path, const std::atomic_bool& cancel) override
    {
        if (classified++ == 0) {
            holding = true;
            for (int i = 0; i < 2000 && !cancel; ++i) // at most 20 s, so that a bad run fails
                std::this_thread::sleep_for(10ms);
            holding = false;
            if (cancel)
                return std::unexpected(QStringLiteral("stopped"));
        }
        Q_UNUSED(path);
        return Verdict{NsfwPrediction{0.1, 0.1, 0.1, 1, 0, 0.5, "max-prob-v1", "m", "stand-in", 1.7e9},
                       {{0.0, 0.1, QString(64, QLatin1Char('b'))}}};
    }
    std::expected<SuggestionsResult, QString> suggestTags(const SuggestionRequest&,
                                                          const std::atomic_bool&) override
    {
        ++suggested;
        std::this_thread::sleep_for(300ms);
        return SuggestionsResult{{}, "m", 1, 0, {}};
    }

    std::atomic_int classified = 0;
    std::atomic_int suggested = 0;
    std::atomic_bool holding = false;
};

class Restart : public AIMenuHarness {
protected:
    void SetUp() override
    {
        placeStandInModels(support);
        AIMenuHarness::SetUp();
        ai().assessAI();
        ASSERT_TRUE(ai().ai().isReady(AICapability::Feature::classify));
        ASSERT_TRUE(ai().ai().isReady(AICapability::Feature::tags));
        for (const char* name : {"a beach.mp4", "b dunes.mp4", "c lake.mp4"})
            ASSERT_TRUE(makeClip(support.file("clips/") + name, 1));
        ai().analysisEngine()->useBuiltInClassifier(classifier);
        library().setPlaylistWidth(560);
        ASSERT_TRUE(resizeWindow(window, {1500, 850}));
    }

    QJsonObject jobs() { return readObject(library().bundle() + "/jobs.json"); }

    std::shared_ptr<SlowFirstClassifier> classifier = std::make_shared<SlowFirstClassifier>();
    ScopedEnv m_engine{"BRC_ENGINE", "builtin"};
};

} // namespace

TEST_F(Restart, RestartWhileAFolderPlaysStopsThePassAndClassifiesThePlaylist)
{
    library().setClassifyWhilePlaying(true);
    player().openFolder(support.file("clips"));
    ASSERT_TRUE(waitUntil([&] { return classifier->holding.load(); }, 30000)) << "the while-playing pass ran";
    ASSERT_TRUE(ai().analysisEngine()->isBusy());
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 3; }));

    chooseInAIMenu("restartClassify");

    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject all = jobs();
            return all.size() == 1 && all.begin()->toObject()["phase"].toString() == "done";
        },
        60000))
        << "no job ran; notice: " << app().noticeTitle().toStdString() << " / "
        << app().noticeDetail().toStdString() << "; job notice: " << app().jobNoticeText().toStdString();
    EXPECT_EQ(jobs().begin()->toObject()["paths"].toArray().size(), 3);
    EXPECT_FALSE(ai().passesHeld());
    EXPECT_TRUE(app().jobNoticeText().isEmpty()) << app().jobNoticeText().toStdString();
}

TEST_F(Restart, ALookAgainRefusedWhileTheEngineWorksIsToldInANotice)
{
    library().setClassifyWhilePlaying(true);
    player().openFolder(support.file("clips"));
    ASSERT_TRUE(waitUntil([&] { return classifier->holding.load(); }, 30000));
    const QString playing = player().currentPath().value_or(QString());
    ai().lookAgain(playing);
    EXPECT_EQ(app().noticeTitle(), "Tag ideas must wait");
    EXPECT_TRUE(app().noticeDetail().contains("Looking for tag ideas needs the engine free."))
        << app().noticeDetail().toStdString();
    EXPECT_EQ(classifier->suggested.load(), 0);
    ai().stopAnalysis();
    ASSERT_TRUE(waitUntil([&] { return !ai().analysisEngine()->isBusy(); }, 30000));
}

// The AI menu was made when it opened: left open, its "Stop — …" went on naming a video the
// engine had done with, and stayed after the engine stopped.
TEST_F(Restart, TheOpenAIMenuFollowsWhatTheEngineWorksOn)
{
    library().setClassifyWhilePlaying(true);
    player().openFolder(support.file("clips"));
    ASSERT_TRUE(waitUntil([&] { return classifier->holding.load(); }, 30000)) << "the while-playing pass ran";
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 3; }));
    const QString reading = ai().analysisEngine()->currentName();
    ASSERT_FALSE(reading.isEmpty());
    const QString path = support.file("clips/") + reading;

    QObject* menu = window->findChild<QObject*>("aiMenu");
    ASSERT_NE(menu, nullptr);
    for (int attempt = 0; attempt < 3 && !menu->property("opened").toBool(); ++attempt) {
        click(item("aiMenuButton"));
        waitUntil([&] { return menu->property("opened").toBool(); }, 3000);
    }
    ASSERT_TRUE(menu->property("opened").toBool());
    QQuickItem* stop = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (stop = shownUnder(window->contentItem(), "playlistMenu:stopAnalysis")); }));
    EXPECT_EQ(stop->property("text").toString(), "Stop — " + reading);

    // The engine stops while the menu stays open: the menu offers to classify instead.
    ai().stopAnalysis();
    ASSERT_TRUE(waitUntil([&] { return !ai().analysisEngine()->isBusy(); }, 30000));
    EXPECT_TRUE(waitUntil([&] {
        return shownUnder(window->contentItem(), "playlistMenu:classifyPlaylist") &&
               !shownUnder(window->contentItem(), "playlistMenu:stopAnalysis");
    })) << "the open menu still offers to stop";
    EXPECT_TRUE(menu->property("opened").toBool());
    // The stopped video is not left marked as being analysed.
    ASSERT_TRUE(ai().analysisStore()->record(path));
    EXPECT_EQ(ai().analysisStore()->record(path)->phase, AnalysisPhase::queued);
}
