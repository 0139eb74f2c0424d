// The program's own engine script on Debian's python3-torch with the real Safe/NSFW pack: generated
// clips get verdicts with frame scores, a deleted file fails, and the engine says why when the
// model is missing.

#include "BuildPaths.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"

#include <QProcess>

using namespace brc;

namespace {

// Long enough for torch to load on a busy machine; only a broken test waits this long.
constexpr int guardMs = 600000;

// Runs the engine script as it is in the source tree, with a support folder of its own for each
// test. A test that needs the model has to copy it in first.
class RealEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        setCurrentProfileSlug("anna");
        // Cleared so that a value inherited from the shell cannot change what the engine runs
        // with.
        qunsetenv("BRC_ENGINE_PYTHON");
    }
    void TearDown() override { setMountTable(nullptr); }

    std::unique_ptr<AnalysisEngine> makeEngine()
    {
        AnalysisEngine::Options options;
        options.supportFolder = support.path();
        options.scriptSource = QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py");
        // Answering false keeps the engine on the Python script given above.
        options.usesBuiltInEngine = [] { return false; };
        return std::make_unique<AnalysisEngine>(options);
    }

    QString clip(const QString& name, const QString& source, int seconds)
    {
        const QString path = support.file("videos/" + name);
        QDir().mkpath(support.file("videos"));
        QProcess ffmpeg;
        // The lavfi sources used here have no end of their own, so -t sets the length of the clip.
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-t",
                                QString::number(seconds), "-pix_fmt", "yuv420p", path});
        // waitForFinished also returns false when ffmpeg could not be started, so a missing
        // program fails here with the clip's name.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << name.toStdString();
        return path;
    }

    // Queues the paths, starts the pass and waits until its callback has run. An ASSERT that fails
    // here leaves only this helper, so the caller checks the engine's phase itself.
    void analyse(AnalysisEngine& engine, AnalysisStore& store, const QStringList& paths)
    {
        bool finished = false;
        store.enqueue(paths);
        engine.analyse(&store, paths, [&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; }, guardMs));
    }

    test::TempFolder support;
};

} // namespace

TEST_F(RealEngineTest, AnalysesGeneratedClipsWithTheRealModel)
{
    QString buildError;
    const QString packs = test::builtPacksFolder(&buildError);
    ASSERT_FALSE(packs.isEmpty()) << "the packs could not be built:\n" << buildError.toStdString();
    // modelpaths::nsfwModel is relative to the support folder, the same folder the engine gets in
    // its options.
    const QString model = support.file(modelpaths::nsfwModel);
    QDir().mkpath(model);
    for (const char* file : {"model.pt", "model.json"})
        ASSERT_TRUE(QFile::copy(packs + "/models/nsfw/" + file, model + "/" + file));

    const QString a = clip("a.mp4", "testsrc=size=320x240:rate=10", 3);
    const QString b = clip("b.mp4", "mandelbrot=size=640x360:rate=10", 6);
    const QString gone = clip("gone.mp4", "testsrc=size=160x120:rate=10", 1);
    AnalysisStore store(support.path(), "anna");
    // Queued while the file still exists and removed afterwards, so the pass meets a video with a
    // record but no file. It must fail alone: the other two still count as done.
    store.enqueue({gone});
    QFile::remove(gone);

    auto engine = makeEngine();
    analyse(*engine, store, {a, b, gone});
    // Checked before the counts, because the phase text explains a broken engine better than a
    // wrong number would.
    ASSERT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle) << engine->phaseText().toStdString();
    EXPECT_EQ(engine->doneCount(), 2);
    EXPECT_EQ(engine->failedCount(), 1);
    for (const QString& path : {a, b}) {
        const auto record = store.record(path);
        ASSERT_TRUE(record && record->prediction) << path.toStdString();
        EXPECT_EQ(record->phase, AnalysisPhase::done);
        EXPECT_EQ(record->frameScores.size(), 4u); // a clip under 20 s is sampled four times
        // The second of the four samples lies at a quarter of the length: 3 s / 4 = 0.75 for a.mp4
        // and 6 s / 4 = 1.5 for b.mp4.
        EXPECT_EQ(record->frameScores[1].at, path == a ? 0.75 : 1.5);
        EXPECT_EQ(record->prediction->modelID, embeddingModelID());
        EXPECT_EQ(record->prediction->aggregation, "max-prob-v1");
        // Test patterns are nothing like nudity.
        EXPECT_EQ(record->predictedLabel(), NsfwLabel::safe);
    }
    EXPECT_EQ(store.record(gone)->phase, AnalysisPhase::failed);

    // Kept across a restart.
    AnalysisStore reopened(support.path(), "anna");
    // The second store shares only the folder and the profile with the first, so equal records
    // mean that the prediction and frame scores came back from disk unchanged.
    EXPECT_EQ(reopened.record(a), store.record(a));
}

// No model is copied into the support folder here. The check must still call back, and leave the
// engine broken with a readable reason.
TEST_F(RealEngineTest, WithoutThePackTheModelCheckSaysWhatIsMissing)
{
    auto engine = makeEngine();
    bool done = false;
    // The callback carries no result, so success or failure is read from the engine's phase
    // afterwards.
    engine->ensureModel([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, guardMs));
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::broken);
    EXPECT_TRUE(
        engine->phaseText().startsWith("The Safe / NSFW classifier model has not been downloaded yet."))
        << engine->phaseText().toStdString();
}
