// The AI controller owns the model-pack downloader and republishes AI availability after each
// pack change; attaching it does not load the built-in AI module (libtorch).

#include "suggestions/AIController.h"

#include "TestSupport.h"
#include "library/Library.h"
#include "modelpacks/AIModule.h"
#include "modelpacks/ModelDownloader.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"

using namespace brc;
using namespace brc::test;

TEST(AIController, OwnsTheDownloaderAndFollowsPackChanges)
{
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    PlaybackController player{library, media, std::make_unique<FakePlayerEngine>()};
    AIController ai{{}, {}};
    ai.attach(library, player);
    ASSERT_NE(ai.downloads(), nullptr);
    EXPECT_EQ(ai.downloads()->root(), support.path());
    EXPECT_FALSE(ai.ai().anyReady());

    writeAll(support.file(modelpaths::visionModel) + "/model.pt", "x");
    int changed = 0;
    QObject::connect(&ai, &AIController::aiChanged, [&changed] { ++changed; });
    ai.downloads()->onArtifactsChanged();
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(ai.ai().isReady(AICapability::Feature::tags));

    EXPECT_FALSE(AIModule::isLoaded());
    EXPECT_FALSE(readAll("/proc/self/maps").contains("libtorch"));
}

// A damaged choice of packs ("models/selected.json") is kept aside when the downloader is made and
// told with the library's troubles.
TEST(AIController, ADamagedChoiceOfPacksIsToldWithTheLibrarysTroubles)
{
    TempFolder support;
    writeAll(support.file("models/selected.json"), R"({"selections":[],"version":1})" "\nx");
    Library library{support.path()};
    MediaCache media{support.path()};
    PlaybackController player{library, media, std::make_unique<FakePlayerEngine>()};
    library.takeTroubles();
    AIController ai{{}, {}};
    ai.attach(library, player);
    QStringList told;
    EXPECT_TRUE(waitUntil([&] {
        for (const StorageTrouble& trouble : library.takeTroubles())
            told << QFileInfo(trouble.path).fileName() + " " + QFileInfo(trouble.keptCopy).fileName();
        return !told.isEmpty();
    }));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("selected.json selected.json.unreadable-")) << told[0].toStdString();
}

// A damaged model.json of an installed model is told once, naming the file and what is wrong with
// it: its feature is not ready, the features of the other models are. Mended and damaged again, it
// is news again.
TEST(AIController, ADamagedModelDescriptionIsToldOnce)
{
    TempFolder support;
    const QByteArray whole =
        R"({"inputs":[{"name":"x","shape":[1,3,4,4]}],"outputs":[{"name":"y","shape":[1,2]}]})";
    for (const char* model : {modelpaths::visionModel, modelpaths::nsfwModel}) {
        writeAll(support.file(model) + "/model.pt", "x");
        writeAll(support.file(model) + "/model.json", whole);
    }
    const QString damagedFile = support.file(modelpaths::nsfwModel) + "/model.json";
    writeAll(damagedFile, whole + "\n}");
    Library library{support.path()};
    MediaCache media{support.path()};
    PlaybackController player{library, media, std::make_unique<FakePlayerEngine>()};
    QStringList notices;
    AIController ai{
        [&notices](const QString& title, const QString& detail) { notices << title + " | " + detail; }, {}};
    ai.attach(library, player);
    const QString told =
        "The Safe / NSFW classifier model is damaged | " + damagedFile +
        " is not valid JSON.\n\nReinstall its pack in Settings → AI. Everything else in the app "
        "works without it.";
    EXPECT_EQ(notices, QStringList{told});
    EXPECT_FALSE(ai.ai().isReady(AICapability::Feature::classify));
    EXPECT_TRUE(ai.ai().isReady(AICapability::Feature::tags));

    // Assessed again after another pack changed: the same damage is no news.
    writeAll(support.file(modelpaths::faceDetector) + "/model.pt", "x");
    writeAll(support.file(modelpaths::faceEmbedder) + "/model.pt", "x");
    ai.downloads()->onArtifactsChanged();
    EXPECT_TRUE(ai.ai().isReady(AICapability::Feature::faces));
    EXPECT_EQ(notices.size(), 1);

    writeAll(damagedFile, whole);
    ai.downloads()->onArtifactsChanged();
    EXPECT_TRUE(ai.ai().isReady(AICapability::Feature::classify));
    writeAll(damagedFile, "{\"inputs\": [");
    ai.downloads()->onArtifactsChanged();
    EXPECT_EQ(notices.size(), 2);
}
