#include "TestSupport.h"
#include "WindowHarness.h"
#include "app/AppDelegate.h"
#include "app/BrindlecastApp.h"
#include "library/Library.h"
#include "playback/PlaybackController.h"
#include "playback/VideoSurface.h"
#include "ui/shared/AppModel.h"

#include <QJsonArray>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace brc;
using namespace brc::test;

namespace {

// Two small clips of different lengths in one folder, made once for all window tests.
class PlayerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        videos = new TempFolder;
        for (const auto& [name, seconds] : {std::pair{"a-long.mp4", 90}, std::pair{"b-short.mp4", 6}}) {
            ASSERT_TRUE(makeClip(videos->file(name), seconds))
                << "ffmpeg could not make the fixture " << name;
        }
    }
    static void TearDownTestSuite()
    {
        delete videos;
        videos = nullptr;
    }

    void SetUp() override
    {
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override { program.reset(); }

    QQuickItem* item(const char* name)
    {
        // The one on show, when the window holds several (the bar over the video in full screen).
        QQuickItem* found = nullptr;
        for (QQuickItem* candidate : window->findChildren<QQuickItem*>(name))
            if (!found || (candidate->isVisible() && !found->isVisible()))
                found = candidate;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clicks the middle of an item (or a point inside it given in its own coordinates).
    void click(QQuickItem* target, std::optional<QPointF> at = std::nullopt)
    {
        clickItem(window, target, Qt::LeftButton, {}, at);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { pressKey(window, key, modifiers); }

    PlaybackController& player() { return *program->app().player(); }
    double position() { return player().head()->position(); }

    // Opens the fixture folder and waits until its first frame is on screen.
    void openAndPlay()
    {
        player().openFolder(videos->path());
        auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
        ASSERT_TRUE(surface);
        ASSERT_TRUE(
            waitUntil([&] { return surface->framesDrawn() > 0 && player().head()->playing(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return player().head()->duration() > 0; }, 10000));
    }

    static inline TempFolder* videos = nullptr;
    TempFolder support;
    std::unique_ptr<BrindlecastApp> program;
    QQuickWindow* window = nullptr;
};

// A clip of plain green, `seconds` long, in `folder`; whether ffmpeg made it.
bool makeGreenClip(const TempFolder& folder, int seconds)
{
    return QProcess::execute("ffmpeg",
                             {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              QString("color=c=0x00ff00:size=320x180:rate=25:duration=%1").arg(seconds),
                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                              folder.file("green.mp4")}) == 0;
}

} // namespace

TEST_F(PlayerWindowTest, TheEmptyStageGivesWayToTheVideoOfAnOpenedFolder)
{
    EXPECT_TRUE(item("openFolderButton")->isVisible());
    EXPECT_FALSE(item("openRecentButton")->isEnabled());
    openAndPlay();
    EXPECT_FALSE(item("openFolderButton")->isVisible());
    EXPECT_TRUE(item("videoSurface")->isVisible());
    EXPECT_EQ(player().currentPathText(), videos->file("a-long.mp4"));
    ASSERT_TRUE(waitUntil([&] { return position() > 0.5; }));
}

// The picture is drawn into the window under the scene: a green clip shows green in the middle of
// the stage, while the controls around it are drawn over it as before.
// A window that opens on a file shows the library beside the picture from its first frame: the
// sidebar does not slide in while the first layout settles.
TEST_F(PlayerWindowTest, AWindowOpenedOnAFileShowsTheLibraryInPlaceAtOnce)
{
    program.reset();
    TempFolder otherSupport;
    program = std::make_unique<BrindlecastApp>(otherSupport.path());
    program->delegate().openPaths({videos->file("a-long.mp4")});
    ASSERT_TRUE(program->showPlayerWindow());
    window = program->playerWindow();
    std::optional<double> widthAtFirstFrame;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!widthAtFirstFrame)
            if (auto* slot = window->findChild<QQuickItem*>("librarySlot"))
                widthAtFirstFrame = slot->width();
    });
    window->show();
    ASSERT_TRUE(waitUntil([&] { return widthAtFirstFrame.has_value(); }, 20000));
    // The slot's full width is that of the sidebar it holds (made by the slot's loader).
    QQuickItem* sidebar = nullptr;
    for (QQuickItem* child : item("librarySlot")->childItems())
        if (auto* made = child->property("item").value<QQuickItem*>())
            sidebar = made;
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(*widthAtFirstFrame, std::round(sidebar->implicitWidth()));
}

// While the library loads, a spinner stands beside "Loading the library…"; once the library is in,
// nothing of it is left: a spinner left in the hidden row would go on animating, and the window
// would draw frame after frame for it while the first picture of the video is decoded.
TEST_F(PlayerWindowTest, TheLibrarySpinnerIsGoneOnceTheLibraryIsIn)
{
    program.reset();
    TempFolder otherSupport;
    writeAll(otherSupport.file("state.json"),
             R"({"person": "Anna", "metadataSeparated": true, "favoritesMigrated": true})");
    program = std::make_unique<BrindlecastApp>(otherSupport.path());
    program->delegate().openPaths({videos->file("a-long.mp4")});
    ASSERT_TRUE(program->showPlayerWindow());
    window = program->playerWindow();
    // The spinners standing in the row (its items and theirs), and how many of them run.
    const auto spinners = [this] {
        std::pair<int, int> found;
        std::vector<QQuickItem*> items{item("libraryLoadingRow")};
        while (!items.empty()) {
            QQuickItem* each = items.back();
            items.pop_back();
            if (each->inherits("QQuickBusyIndicator")) {
                ++found.first;
                found.second += each->property("running").toBool() ? 1 : 0;
            }
            for (QQuickItem* child : each->childItems())
                items.push_back(child);
        }
        return found;
    };
    ASSERT_TRUE(program->library().loading());
    EXPECT_EQ(spinners(), std::pair(1, 1));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !program->library().loading(); }, 20000));
    EXPECT_EQ(spinners(), std::pair(0, 0));
}

TEST_F(PlayerWindowTest, ThePictureIsOnScreenInTheStage)
{
    TempFolder green;
    ASSERT_TRUE(makeGreenClip(green, 3));
    player().openFolder(green.path());
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() > 2; }, 20000));
    const auto isGreen = [](QColor c) { return c.green() > 200 && c.red() < 60 && c.blue() < 60; };
    QImage shot;
    const auto at = [&](QQuickItem* where, QPointF point) {
        const QPointF inWindow = where->mapToScene(point);
        return shot.pixelColor(int(inWindow.x() * shot.width() / window->width()),
                               int(inWindow.y() * shot.height() / window->height()));
    };
    const QPointF middle(surface->width() / 2, surface->height() / 2);
    ASSERT_TRUE(waitUntil([&] {
        shot = window->grabWindow();
        return isGreen(at(surface, middle));
    })) << "the middle of the stage shows "
        << at(surface, middle).name().toStdString();
    // The transport bar below the stage is drawn over the picture, not under it.
    QQuickItem* bar = item("transportBar");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(isGreen(at(bar, QPointF(4, bar->height() / 2))));
}

// On a software rasterizer, a video frame with nothing of the scene on the picture goes on screen
// alone: the picture changes on the screen itself while the window's scene is not drawn again
// for it, and the controls around it stay as they were. Something over the picture (the tag
// panel) brings every frame back through the scene.
TEST_F(PlayerWindowTest, AVideoFrameWithNothingOverThePictureGoesOnScreenWithoutTheRestOfTheWindow)
{
    TempFolder clips;
    ASSERT_TRUE(makeGreenClip(clips, 30));
    player().openFolder(clips.path());
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() > 2 && player().head()->playing(); }, 20000));
    if (!surface->canPresentAlone())
        GTEST_SKIP() << "the window draws with a hardware renderer: every frame goes through the scene";
    int sceneFrames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++sceneFrames; });
    // What the screen shows of the window, read back from the display.
    const auto onScreen = [&](QQuickItem* where, QPointF point) {
        const QPoint inWindow = where->mapToScene(point).toPoint();
        return window->screen()
            ->grabWindow(window->winId(), inWindow.x(), inWindow.y(), 1, 1)
            .toImage()
            .pixelColor(0, 0);
    };
    const auto isGreen = [](QColor c) { return c.green() > 200 && c.red() < 60 && c.blue() < 60; };
    const int before = surface->framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() >= before + 25; }, 20000));
    EXPECT_LT(sceneFrames, 12) << "video frames drawn: " << surface->framesDrawn() - before;
    EXPECT_TRUE(isGreen(onScreen(surface, QPointF(surface->width() / 2, surface->height() / 2))));
    QQuickItem* bar = item("transportBar");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(isGreen(onScreen(bar, QPointF(4, bar->height() / 2))));

    program->app().setShowTagPanel(true);
    const int panelShown = surface->framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() >= panelShown + 5; }, 20000));
    sceneFrames = 0;
    const int counted = surface->framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() >= counted + 25; }, 20000));
    EXPECT_GE(sceneFrames, 20) << "video frames drawn: " << surface->framesDrawn() - counted;
}

TEST_F(PlayerWindowTest, TheTransportBarAndItsKeysDrivePlayback)
{
    openAndPlay();

    click(item("playButton"));
    EXPECT_FALSE(player().head()->playing());
    key(Qt::Key_Space);
    EXPECT_TRUE(player().head()->playing());

    // Arrows skip by the library's step and step through the playlist.
    const double before = position();
    key(Qt::Key_Right);
    EXPECT_NEAR(position(), before + 15, 1.0);
    key(Qt::Key_Left);
    EXPECT_NEAR(position(), before, 1.0);
    key(Qt::Key_Down);
    EXPECT_EQ(player().currentPathText(), videos->file("b-short.mp4"));
    key(Qt::Key_Up);
    EXPECT_EQ(player().currentPathText(), videos->file("a-long.mp4"));
    click(item("nextButton"));
    EXPECT_EQ(player().currentPathText(), videos->file("b-short.mp4"));

    // The pickers and the volume slider go through their own handlers into the library.
    QMetaObject::invokeMethod(item("speedPicker"), "activated", Q_ARG(int, 4));
    EXPECT_EQ(program->library().speed(), 1.5);
    EXPECT_EQ(player().engine().rate(), 1.5);
    QMetaObject::invokeMethod(item("orderPicker"), "activated", Q_ARG(int, 3));
    EXPECT_EQ(program->library().order(), PlayOrder::once);
    QQuickItem* volume = item("volumeSlider");
    volume->setProperty("value", 37.6);
    QMetaObject::invokeMethod(volume, "moved");
    EXPECT_EQ(program->library().volume(), 37);
    EXPECT_EQ(player().engine().volume(), 37);

    // Playing once, the short clip ends on its last frame and nothing follows.
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }, 20000));
    EXPECT_EQ(player().currentPathText(), videos->file("b-short.mp4"));
    const QJsonObject state = readObject(support.file("state.json"));
    EXPECT_EQ(state.value("repeat").toString(), "once");
    EXPECT_EQ(state.value("speed").toDouble(), 1.5);
}

// With a menu of the bar open, the arrows and Return work the menu: Down moves down the menu
// instead of playing the next video.
TEST_F(PlayerWindowTest, TheArrowsWorkAnOpenMenuAndNotThePlaylist)
{
    openAndPlay();
    const QString playing = player().currentPathText();
    QObject* helpMenu = nullptr;
    for (QObject* menu : window->findChildren<QObject*>())
        if (menu->inherits("QQuickMenu") && menu->property("title").toString() == "&Help")
            helpMenu = menu;
    ASSERT_TRUE(helpMenu);
    key(Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return helpMenu->property("opened").toBool(); }));
    // Opened from the keyboard, the menu starts on its first item.
    EXPECT_EQ(helpMenu->property("currentIndex").toInt(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(player().currentPathText(), playing) << "Down played another video with the menu open";
    EXPECT_EQ(helpMenu->property("currentIndex").toInt(), 1);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return program->helpWindow() && program->helpWindow()->isVisible(); }));
    EXPECT_EQ(program->app().helpPage(), "shortcuts");
    EXPECT_TRUE(waitUntil([&] { return !helpMenu->property("visible").toBool(); }));

    // Once the menu has closed, Down plays the next video again.
    program->helpWindow()->close();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    key(Qt::Key_Down);
    EXPECT_EQ(player().currentPathText(), videos->file("b-short.mp4"));
}

TEST_F(PlayerWindowTest, StarsRateThePlayingVideoInTheOpenProfile)
{
    openAndPlay();
    // Wide enough for the stars in the bar beside both sidebars (narrower, they wait in "More").
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    QQuickItem* stars = item("starRating");
    // The third of five equal stars.
    click(stars, QPointF(stars->width() * 2.5 / 5, stars->height() / 2));
    EXPECT_EQ(program->library().getRating(videos->file("a-long.mp4")), 3);
    program->library().waitForSaves();
    const QJsonObject tags = readObject(program->library().bundle() + "/tags.json");
    EXPECT_EQ(tags.value(videos->file("a-long.mp4")).toArray(), QJsonArray{"3 Stars"});

    // Clicking the current rating's star clears it; Ctrl+Shift+D gives five stars.
    click(stars, QPointF(stars->width() * 2.5 / 5, stars->height() / 2));
    EXPECT_EQ(program->library().getRating(videos->file("a-long.mp4")), 0);
    key(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(program->library().getRating(videos->file("a-long.mp4")), 5);
}

TEST_F(PlayerWindowTest, FullScreenComesAndGoesWithItsKeys)
{
    openAndPlay();
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return program->app().fullScreen(); }));
    EXPECT_FALSE(item("transportBar")->isVisible());
    // While the tag panel is shown, Escape belongs to the panel.
    program->app().setShowTagPanel(true);
    key(Qt::Key_Escape);
    EXPECT_TRUE(program->app().fullScreen());
    program->app().setShowTagPanel(false);
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !program->app().fullScreen(); }));
    EXPECT_TRUE(item("transportBar")->isVisible());
}

TEST_F(PlayerWindowTest, ClosingThePlayerWindowSavesThePositionAndPauses)
{
    openAndPlay();
    player().skip(40);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }));
    EXPECT_NEAR(program->library().progress().value(videos->file("a-long.mp4")), 40, 1.5);
    EXPECT_EQ(readObject(support.file("state.json")).value("session").toObject().value("path").toString(),
              videos->file("a-long.mp4"));
}
