// The Python engine's route with a pass on a video of a network share (a real sshfs mount) whose
// reading never ends, as when the share stops answering under the engine's process: what the user
// asks next does not wait behind it. The pass gives way: its child is let go of and the user's
// command goes to a new one.

#include "BuildPaths.h"
#include "StalledShare.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"

using namespace brc;
using namespace brc::test;

namespace {

TEST(AShareThatStalls, APassOnItsVideoGivesWayToTheUsersFaceCommand)
{
    StalledShare share;
    if (!share.skipReason().isEmpty())
        GTEST_SKIP() << share.skipReason().toStdString();
    TempFolder support;
    setCurrentProfileSlug("anna");
    writeAll(support.file("replies.json"), R"({"detect_faces": {"faces": ["f1"]}})");
    const ScopedEnv replies("STUB_REPLIES", support.file("replies.json"));
    // The stand-in engine reads a video named "slow" for an hour, as a child stuck on a share.
    writeAll(share.exported("slow.mp4"), "video");
    writeAll(support.file("local.mp4"), "video");
    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.scriptSource = QStringLiteral(BRC_SOURCE_DIR "/tests/analysis/stub_engine.py");
    options.usesBuiltInEngine = [] { return false; };
    AnalysisEngine engine(options);
    AnalysisStore store(support.path(), "anna");
    const QString onShare = share.mounted("slow.mp4");
    store.enqueue({onShare});

    bool passEnded = false;
    engine.analyse(
        &store, {onShare}, [&] { passEnded = true; }, {}, AnalysisEngine::Asker::pass);
    ASSERT_TRUE(waitUntil(
        [&] { return store.record(onShare).value_or(VideoAnalysis{}).phase == AnalysisPhase::analyzing; }));

    std::optional<std::expected<QStringList, EngineError>> faces;
    engine.detectFaces(support.file("local.mp4"), [&](auto found) { faces = std::move(found); });
    EXPECT_TRUE(passEnded) << "the pass did not give way";
    ASSERT_TRUE(waitUntil([&] { return faces.has_value(); }, 20000))
        << "the face command waited behind the pass";
    ASSERT_TRUE(*faces) << faces->error().description().toStdString();
    EXPECT_EQ(**faces, QStringList{"f1"});
    EXPECT_FALSE(engine.isBusy());
}

} // namespace
