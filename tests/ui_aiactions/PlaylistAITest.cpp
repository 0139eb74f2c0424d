// The playlist's AI parts, driven as a user would, with the analysis engine played by the stub
// engine (the Python route with a script that answers at once): classify a folder of generated
// clips from the AI menu while the footer counts, the verdict chips and remarks, a mark by hand,
// and the look-alikes of a tag found and one accepted, checked in the files on disk. Also the
// look-alike search that waited forever for a video the user had settled.

#include "AIMenuHarness.h"
#include "BuildPaths.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobRunner.h"
#include "app/WindowHarness.h"
#include "modelpacks/AICapability.h"
#include "ui/playlist/LookAlikeSearch.h"
#include "ui/playlist/PlaylistSidebarModel.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace brc;
using namespace brc::test;

namespace {

class PlaylistAI : public AIMenuHarness {
protected:
    void SetUp() override
    {
        // The stub stands in for engine.py in the support folder (newer than the program's copy,
        // so it is kept); the model folders make the features ready.
        QDir().mkpath(support.file("engine"));
        writeAll(support.file("engine/engine.py"), readAll(BRC_SOURCE_DIR "/tests/analysis/stub_engine.py"));
        QFile(support.file("engine/engine.py"))
            .setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime);
        for (const char* model : {modelpaths::visionModel, modelpaths::nsfwModel})
            writeAll(support.file(model) + "/model.pt", "x");
        writeAll(support.file("replies.json"),
                 QJsonDocument(QJsonObject{{"tag_candidates",
                                            QJsonObject{{"candidates",
                                                         QJsonArray{QJsonObject{{"key", clip("c lake.mp4")},
                                                                                {"score", 0.42}}}},
                                                        {"unseen_pool", 0}}}})
                     .toJson());
        m_replies = std::make_unique<ScopedEnv>("STUB_REPLIES", support.file("replies.json"));
        AIMenuHarness::SetUp();
        ai().assessAI();
        ASSERT_TRUE(ai().ai().isReady(AICapability::Feature::classify));
        for (const char* name : {"a beach.mp4", "b dunes.mp4", "c lake.mp4"})
            ASSERT_TRUE(makeClip(clip(name), 1));
        library().setClassifyWhilePlaying(false);
        library().setPlaylistWidth(560);
        ASSERT_TRUE(resizeWindow(window, {1500, 850}));
    }

    QString clip(const QString& name) { return support.file("clips/" + name); }
    PlaylistSidebarModel* sidebar()
    {
        QQuickItem* panel = sidebarItem();
        return panel ? panel->property("model").value<PlaylistSidebarModel*>() : nullptr;
    }
    QQuickItem* sidebarItem()
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("playlistSidebar"))
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(window->contentItem());
        return found;
    }
    // Waits until the playlist shows `count` videos and its panel has slid in.
    void settle(int count)
    {
        ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == count && sidebar(); }));
        QQuickItem* panel = sidebarItem();
        ASSERT_TRUE(waitUntilFlushRight(panel));
        QTest::qWait(300);
    }
    QJsonObject analysisRecords() { return readObject(support.file("analysis.json")); }
    QQuickItem* rowNamed(const QString& name)
    {
        QQuickItem* found = nullptr;
        waitUntil([&] {
            found = itemUnder(window->contentItem(), ("videoRow:" + name).toUtf8().constData());
            return found && found->isVisible();
        });
        return found;
    }
    QQuickItem* inside(QQuickItem* top, const char* name) { return shownUnder(top, name); }
    bool waitForTheEngine()
    {
        return waitUntil(
            [&] {
                return ai().analysisEngine()->phase().kind == AnalysisEngine::Phase::Kind::idle &&
                       !ai().jobRunner()->runningID();
            },
            60000);
    }

    std::unique_ptr<ScopedEnv> m_engine = std::make_unique<ScopedEnv>("BRC_ENGINE", "python");
    std::unique_ptr<ScopedEnv> m_replies;
};

} // namespace

TEST_F(PlaylistAI, ClassifyingAFolderFromTheAIMenuCountsUpAndShowsTheVerdicts)
{
    player().openFolder(support.file("clips"));
    settle(3);
    QStringList statuses;
    QObject::connect(sidebar(), &PlaylistSidebarModel::engineChanged, window, [&] {
        const QString status = sidebar()->engineStatus();
        if (!status.isEmpty() && (statuses.isEmpty() || statuses.last() != status))
            statuses << status;
    });

    // The playing video's tag ideas are looked for first; until they are in, Classify is refused as
    // an analysis already running, which a busy machine makes last.
    ASSERT_TRUE(waitUntil([&] { return ai().suggestingPathText().isEmpty(); }, 60000));
    chooseInAIMenu("classifyPlaylist");
    ASSERT_TRUE(waitUntil([&] { return analysisRecords().size() == 3; }, 60000))
        << app().noticeTitle().toStdString() << " / " << app().jobNoticeText().toStdString() << " / "
        << statuses.join(" | ").toStdString() << " / " << analysisRecords().size();
    ASSERT_TRUE(waitForTheEngine());
    EXPECT_TRUE(statuses.contains("Classifying 0 of 3")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Classifying 2 of 3")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(sidebar()->engineStatus().isEmpty());
    for (const auto& value : analysisRecords())
        EXPECT_EQ(value.toObject()["phase"].toString(), "done");
    const QJsonObject jobs = readObject(library().bundle() + "/jobs.json");
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.begin()->toObject()["phase"].toString(), "done");

    // Every row shows the machine's verdict; a click on Safe records the user's answer.
    QQuickItem* row = rowNamed("a beach.mp4");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return inside(row, "verdictRemark")->property("text") == "machine: nsfw 60%"; }));
    click(inside(row, "verdictChip:safe"));
    ASSERT_TRUE(
        waitUntil([&] { return inside(row, "verdictRemark")->property("text") == "you: safe (60%)"; }));
    EXPECT_FALSE(inside(row, "verdictChip:safe")->isEnabled());
    const QJsonObject marks = readObject(library().bundle() + "/marks.json");
    EXPECT_EQ(marks[videoKey(clip("a beach.mp4"))].toObject()["label"].toString(), "safe");
}

TEST_F(PlaylistAI, TheLookAlikesOfATagAreFoundAndOneIsAccepted)
{
    library().addTag("Beach", {clip("a beach.mp4"), clip("b dunes.mp4")});
    bool analysed = false;
    ai().classify({clip("a beach.mp4"), clip("b dunes.mp4"), clip("c lake.mp4")},
                  [&](bool) { analysed = true; });
    ASSERT_TRUE(waitUntil([&] { return analysed; }, 60000));
    ASSERT_EQ(analysisRecords().size(), 3);

    player().openTag("Beach");
    settle(2);
    ASSERT_TRUE(sidebar()->lookAlikeEnabled());
    click(item("lookAlikeToggle"));
    ASSERT_TRUE(sidebar()->lookAlikeOn());
    ASSERT_TRUE(
        waitUntil([&] { return !sidebar()->aiLoading() && !sidebar()->aiCandidates().isEmpty(); }, 30000))
        << sidebar()->aiNote().toStdString();
    QQuickItem* candidate = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        candidate = inside(window->contentItem(), "lookAlikeRow:c lake.mp4");
        return candidate != nullptr;
    }));
    click(inside(candidate, "acceptLookAlike"));
    EXPECT_TRUE(sidebar()->aiCandidates().isEmpty());
    EXPECT_TRUE(storedTags()[videoKey(clip("c lake.mp4"))].toArray().contains("Beach"));
    ASSERT_TRUE(waitUntil([&] {
        return readObject(library().bundle() + "/suggestions.json")[videoKey(clip("c lake.mp4"))]
                   .toObject()["verdicts"]
                   .toObject()["Beach"]
                   .toString() == "accepted";
    }));
}

TEST_F(PlaylistAI, AVideoTheUserSettledNeverHoldsTheSearchBack)
{
    // Two analysed examples, and a third tagged video the user marked Safe before any analysis:
    // its record has no prediction and the engine leaves it alone.
    library().addTag("Beach", {clip("a beach.mp4"), clip("b dunes.mp4"), clip("c lake.mp4")});
    bool analysed = false;
    ai().classify({clip("a beach.mp4"), clip("b dunes.mp4")}, [&](bool) { analysed = true; });
    ASSERT_TRUE(waitUntil([&] { return analysed; }, 60000));
    ai().analysisStore()->mark(NsfwLabel::safe, {clip("c lake.mp4")});

    int searches = 0;
    player().openTag("Beach");
    settle(3);
    ASSERT_TRUE(sidebar()->lookAlikeEnabled());
    QObject::connect(sidebar()->lookAlikes(), &LookAlikeSearch::changed, window, [&] {
        if (sidebar()->aiLoading() && sidebar()->aiNote().isEmpty() && sidebar()->aiCandidates().isEmpty())
            ++searches;
    });
    click(item("lookAlikeToggle"));
    // The search asks the engine with the two examples at once; it neither waits for the settled
    // video nor starts again and again.
    ASSERT_TRUE(
        waitUntil([&] { return !sidebar()->aiLoading() && !sidebar()->aiCandidates().isEmpty(); }, 30000))
        << sidebar()->aiNote().toStdString();
    QTest::qWait(500);
    EXPECT_FALSE(sidebar()->aiNote().startsWith("Analysing")) << sidebar()->aiNote().toStdString();
    EXPECT_LE(searches, 2);
    EXPECT_FALSE(sidebar()->aiLoading());
}

TEST_F(PlaylistAI, ATagWhoseVideosAreTooUnlikeEachOtherSaysSoInsteadOfListingNothing)
{
    // Three different landscapes tagged "Water": the engine finds nothing, and says how far the
    // tag's videos spread around their mean and where look-alikes stop being found.
    writeAll(support.file("replies.json"),
             QJsonDocument(QJsonObject{{"tag_candidates", QJsonObject{{"candidates", QJsonArray{}},
                                                                      {"unseen_pool", 0},
                                                                      {"spread", 0.31},
                                                                      {"spread_limit", 0.2}}}})
                 .toJson());
    library().addTag("Water", {clip("a beach.mp4"), clip("b dunes.mp4")});
    bool analysed = false;
    ai().classify({clip("a beach.mp4"), clip("b dunes.mp4"), clip("c lake.mp4")},
                  [&](bool) { analysed = true; });
    ASSERT_TRUE(waitUntil([&] { return analysed; }, 60000));

    player().openTag("Water");
    settle(2);
    ASSERT_TRUE(sidebar()->lookAlikeEnabled());
    click(item("lookAlikeToggle"));
    ASSERT_TRUE(waitUntil([&] { return !sidebar()->aiLoading() && !sidebar()->aiNote().isEmpty(); }, 30000));
    EXPECT_TRUE(sidebar()->aiCandidates().isEmpty());
    EXPECT_EQ(sidebar()->aiNote(), tooUnlikeSentence("Water", 0.31, 0.2));
    EXPECT_TRUE(sidebar()->aiNote().contains("look too unlike each other"))
        << sidebar()->aiNote().toStdString();
    EXPECT_TRUE(sidebar()->aiNote().contains("spread 0.31; above 0.20")) << sidebar()->aiNote().toStdString();
}

// The user stopped the re-analysis the search had started; the search that followed called the
// videos it never reached "re-analysed this session and still unreadable".
TEST_F(PlaylistAI, VideosWhoseReanalysisWasStoppedAreNotCalledUnreadable)
{
    library().addTag("Beach", {clip("a beach.mp4"), clip("b dunes.mp4")});
    bool analysed = false;
    ai().classify({clip("a beach.mp4"), clip("b dunes.mp4")}, [&](bool) { analysed = true; });
    ASSERT_TRUE(waitUntil([&] { return analysed; }, 60000));
    // Two pool videos the search cannot read yet: queued, never analysed. The engine reads the
    // second until it is told to stop.
    ASSERT_TRUE(makeClip(clip("d slow.mp4"), 1));
    ai().analysisStore()->enqueue({clip("c lake.mp4"), clip("d slow.mp4")});

    player().openTag("Beach");
    settle(2);
    ASSERT_TRUE(waitUntil([&] { return ai().suggestingPathText().isEmpty(); }, 60000));
    click(item("lookAlikeToggle"));
    ASSERT_TRUE(waitUntil([&] { return ai().analysisEngine()->currentName() == "d slow.mp4"; }, 60000))
        << sidebar()->aiNote().toStdString();
    EXPECT_TRUE(sidebar()->aiNote().contains("Analysing 2 more videos the search could not read"))
        << sidebar()->aiNote().toStdString();
    const int jobs = int(readObject(library().bundle() + "/jobs.json").size());

    ai().stopAnalysis();
    ASSERT_TRUE(waitForTheEngine());
    // The search runs again once the engine is free; it neither calls the unreached video
    // unreadable nor starts its analysis again.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !sidebar()->aiLoading() && sidebar()->aiNote().contains("videos the search cannot read");
        },
        30000))
        << sidebar()->aiNote().toStdString();
    const QString note = sidebar()->aiNote();
    EXPECT_TRUE(note.endsWith("1 videos the search cannot read — 1 were not re-analysed — their analysis was "
                              "stopped."))
        << note.toStdString();
    EXPECT_FALSE(note.contains("still unreadable")) << note.toStdString();
    QTest::qWait(500);
    EXPECT_FALSE(ai().analysisEngine()->isBusy());
    EXPECT_EQ(readObject(library().bundle() + "/jobs.json").size(), jobs);
    // Nothing is left marked as being analysed.
    EXPECT_EQ(analysisRecords()[videoKey(clip("d slow.mp4"))].toObject()["phase"].toString(), "queued");
}
