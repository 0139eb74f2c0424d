// One tag-idea run for a video with the built-in route played by a stand-in classifier: the
// neighbour prior sent along, the ideas stored, what the frames showed filed as evidence under the
// installed model's space, the people recognised noted; and a profile opened during any of the
// run's waits leaves every file of the new profile as it was.

#include "AIMenuHarness.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobLedger.h"
#include "app/WindowHarness.h"
#include "evidence/EvidenceJournal.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelSpace.h"
#include "people/FaceStore.h"
#include "sharing/Profiles.h"
#include "suggestions/SuggestionStore.h"

#include <QJsonDocument>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace brc;
using namespace brc::test;
using namespace std::chrono_literals;

namespace {

// Answers at once, or holds the chosen call until it is let go.
class HeldClassifier final : public BuiltInClassifier {
public:
    enum class Hold { none, suggest, explain };

    std::expected<void, QString> loadModels(bool) override { return {}; }
    std::expected<Verdict, QString> classify(const QString&, const std::atomic_bool&) override
    {
        ++classified;
        return std::unexpected(QStringLiteral("not here"));
    }
    std::expected<SuggestionsResult, QString> suggestTags(const SuggestionRequest& request,
                                                          const std::atomic_bool&) override
    {
        {
            std::lock_guard lock(m_mutex);
            neighbours = request.neighbours;
        }
        wait(Hold::suggest);
        return SuggestionsResult{{{"Beach", 0.5, 3, QStringLiteral("library")}}, "m", 4, 1, {"Bob"}};
    }
    std::expected<SuggestionSightings, QString> explainSuggestions(const QString&,
                                                                   const std::vector<TagSuggestion>&,
                                                                   const QString&,
                                                                   const std::atomic_bool&) override
    {
        wait(Hold::explain);
        return SuggestionSightings{{1.0, 2.0, 3.0}, {{"Beach", {0.5, {{1.0, 0.7}, {2.0, 0.6}}}}}};
    }

    void let()
    {
        std::lock_guard lock(m_mutex);
        m_let = true;
        m_changed.notify_all();
    }
    NeighbourPrior sentNeighbours()
    {
        std::lock_guard lock(m_mutex);
        return neighbours;
    }

    Hold hold = Hold::none;
    std::atomic_bool holding = false;
    std::atomic_int classified = 0; // videos the Safe/NSFW pass read

private:
    void wait(Hold at)
    {
        if (hold != at)
            return;
        std::unique_lock lock(m_mutex);
        holding = true;
        // Bounded, so that a run never let go fails the test instead of hanging it.
        m_changed.wait_for(lock, 20s, [&] { return m_let; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_let = false;
    NeighbourPrior neighbours;
};

class SuggestionRun : public WindowHarness {
protected:
    void SetUp() override
    {
        placeStandInModels(support);
        WindowHarness::SetUp();
        ai().assessAI();
        ASSERT_TRUE(ai().ai().isReady(AICapability::Feature::tags));
        library().setClassifyWhilePlaying(false);
        library().setFacesEnabled(true);
        program->profiles().newProfile("Ben");
        program->profiles().switchProfile("Anna", false);
        ASSERT_EQ(library().person(), "Anna");
        ASSERT_TRUE(makeClip(video, 1));
        ai().analysisEngine()->useBuiltInClassifier(classifier);
    }

    // Runs one request to its end; `meanwhile` runs while the chosen call is held.
    void run(HeldClassifier::Hold hold, const std::function<void()>& meanwhile = {})
    {
        classifier->hold = hold;
        bool ended = false;
        ai().requestSuggestions(video, [&] { ended = true; });
        ASSERT_EQ(ai().suggestingPath(), video);
        if (hold != HeldClassifier::Hold::none) {
            ASSERT_TRUE(waitUntil([&] { return classifier->holding.load(); }));
            if (meanwhile)
                meanwhile();
            classifier->let();
        }
        ASSERT_TRUE(waitUntil([&] { return ended; }, 20000));
        EXPECT_FALSE(ai().suggestingPath());
        ai().suggestionStore()->flush();
    }
    void openBen()
    {
        program->profiles().switchProfile("Ben", false);
        ASSERT_TRUE(waitUntil([&] { return currentProfileSlug() == "ben"; }));
    }

    bool suggestionsStored(const QString& bundle)
    {
        return readObject(bundle + "/suggestions.json").contains(videoKey(video));
    }
    int evidenceRows()
    {
        return int(program->journal().spans(video, TimedEvidence::Capability::tags).size());
    }
    bool bobSeenHere() { return readAll(support.file("face_index.json")).contains(video.toUtf8()); }

    QString video = support.file("clips/a beach.mp4");
    std::shared_ptr<HeldClassifier> classifier = std::make_shared<HeldClassifier>();
    ScopedEnv m_engine{"BRC_ENGINE", "builtin"};
    ScopedEnv m_neighbours{"BRC_NEIGHBOUR_PRIOR", "on"};
};

} // namespace

TEST_F(SuggestionRun, IdeasEvidenceAndPeopleSeenAreFiledInTheProfileThatAskedWithTheNeighboursSent)
{
    // Two videos added the same hour carry "Beach": the prior sent with the request says so.
    const double added = 1.7e9;
    library().setFileDetails(video, added, 10);
    for (const QString name : {"b.mp4", "c.mp4"}) {
        library().setFileDetails(support.file("clips/" + name), added + 60, 10);
        library().setTags({"Beach"}, support.file("clips/" + name));
    }

    run(HeldClassifier::Hold::none);

    const NeighbourPrior prior = classifier->sentNeighbours();
    EXPECT_EQ(prior.neighbours, 2);
    EXPECT_TRUE(prior.bonus.contains("Beach"));
    const auto stored = ai().suggestionStore()->suggestions(video);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->evidenceCovered);
    EXPECT_EQ(stored->facesDetected, 1);
    EXPECT_TRUE(suggestionsStored(library().bundle()));
    const auto spans = program->journal().spans(video, TimedEvidence::Capability::tags);
    ASSERT_FALSE(spans.isEmpty());
    EXPECT_EQ(spans.first().label, "Beach");
    EXPECT_TRUE(bobSeenHere());
}

TEST_F(SuggestionRun, WithoutTheSwitchNoNeighboursAreSent)
{
    ScopedEnv off("BRC_NEIGHBOUR_PRIOR", "no");
    library().setFileDetails(video, 1.7e9, 10);
    for (const QString name : {"b.mp4", "c.mp4"}) {
        library().setFileDetails(support.file("clips/" + name), 1.7e9 + 60, 10);
        library().setTags({"Beach"}, support.file("clips/" + name));
    }
    run(HeldClassifier::Hold::none);
    EXPECT_EQ(classifier->sentNeighbours(), NeighbourPrior{});
}

TEST_F(SuggestionRun, AProfileOpenedDuringAnyWaitGetsNothingOfTheRun)
{
    struct Case {
        HeldClassifier::Hold hold;
        bool storedInAnna; // the ideas were filed before the switch
    };
    for (const Case& c :
         {Case{HeldClassifier::Hold::suggest, false}, Case{HeldClassifier::Hold::explain, true}}) {
        SCOPED_TRACE(int(c.hold));
        if (currentProfileSlug() != "anna") {
            program->profiles().switchProfile("Anna", false);
            ASSERT_TRUE(waitUntil([&] { return currentProfileSlug() == "anna"; }));
        }
        classifier = std::make_shared<HeldClassifier>();
        ai().analysisEngine()->useBuiltInClassifier(classifier);
        const QString anna = library().bundle();

        run(c.hold, [&] { openBen(); });

        EXPECT_EQ(currentProfileSlug(), "ben");
        EXPECT_FALSE(ai().suggestionStore()->suggestions(video));
        EXPECT_FALSE(suggestionsStored(library().bundle()));
        EXPECT_EQ(evidenceRows(), 0);
        EXPECT_FALSE(bobSeenHere());
        EXPECT_EQ(suggestionsStored(anna), c.storedInAnna);
    }
}

// A while-playing pass whose mark cannot be written reads no video: should the video stop the
// program, nothing would keep it from being read again at every start. The passes stop, and the
// user is told why, once.
TEST_F(SuggestionRun, APassMarkThatCannotBeWrittenStopsThePassesAndSaysWhy)
{
    library().setClassifyWhilePlaying(true);
    while (app().hasNotice())
        app().dismissNotice();
    // Where the mark goes stands a folder.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ai().jobs()->file()).dir().filePath(JobLedger::passMarkFileName)));
    bool ended = false;
    ai().autoClassify(video, [&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended; }, 20000));
    EXPECT_EQ(classifier->classified, 0);
    ASSERT_TRUE(app().hasNotice());
    EXPECT_EQ(app().noticeTitle(), "Analysis while playing stopped");
    EXPECT_TRUE(app().noticeDetail().startsWith("Could not save analysis history: "))
        << app().noticeDetail().toStdString();
    app().dismissNotice();

    ai().autoSuggest(video);
    EXPECT_FALSE(ai().suggestingPath());
    const QString other = support.file("clips/b dunes.mp4");
    ASSERT_TRUE(makeClip(other, 1));
    bool again = false;
    ai().autoClassify(other, [&] { again = true; });
    EXPECT_TRUE(waitUntil([&] { return again; }));
    EXPECT_EQ(classifier->classified, 0);
    EXPECT_FALSE(app().hasNotice()) << app().noticeTitle().toStdString();
}
