// The app model owns the model-pack downloader and republishes AI availability after each pack
// change; start-up does not load the built-in AI module (libtorch).

#include "TestSupport.h"
#include "app/AppModel.h"
#include "library/Library.h"
#include "modelpacks/AIModule.h"
#include "modelpacks/ModelDownloader.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"

#include <QSignalSpy>

using namespace brc;
using namespace brc::test;

TEST(AppModel, OwnsTheDownloaderAndFollowsPackChanges)
{
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    AppModel app{[] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); }};
    app.attachLibrary(library, media);
    ASSERT_NE(app.downloads(), nullptr);
    EXPECT_EQ(app.downloads()->root(), support.path());
    EXPECT_FALSE(app.ai().anyReady());

    writeAll(support.file(modelpaths::visionModel) + "/model.pt", "x");
    QSignalSpy changed(&app, &AppModel::aiChanged);
    app.downloads()->onArtifactsChanged();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(app.ai().isReady(AICapability::Feature::tags));

    EXPECT_FALSE(AIModule::isLoaded());
    EXPECT_FALSE(readAll("/proc/self/maps").contains("libtorch"));
}
