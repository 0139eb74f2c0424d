// The other windows open wholly on the screen, centred on the player window, and come back
// where the user put them.

#include "WindowHarness.h"
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

using namespace brc;
using namespace brc::test;

TEST(WindowPlacement, CentresOnTheMainWindowAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        QSize frame;
        QRect over;
        QPoint expected;
    };
    for (const Case& c : std::vector<Case>{
             {"centred on the window", {640, 540}, {640, 270, 640, 540}, {640, 270}},
             {"over a window at the top left", {900, 660}, {0, 0, 680, 500}, {0, 0}},
             {"over a window at the bottom right", {900, 660}, {1500, 700, 680, 500}, {1020, 420}},
             {"over a window partly off the screen", {640, 540}, {-300, 900, 680, 500}, {0, 540}},
             {"bigger than the screen", {2000, 1200}, {640, 270, 640, 540}, {0, 0}},
         })
        EXPECT_EQ(placeOver(c.frame, c.over, screen), c.expected) << c.what;
    // A screen that does not start at the origin (a second monitor, a panel on the left).
    EXPECT_EQ(placeOver({640, 540}, {1920, 0, 680, 500}, {1920, 30, 1280, 1024}), QPoint(1940, 30));
}

namespace {

class WindowPlacementWindowTest : public WindowHarness {};

} // namespace

TEST_F(WindowPlacementWindowTest, OtherWindowsOpenOnScreenOverThePlayerAndStayWherePut)
{
    const QRect available = window->screen()->availableGeometry();
    ASSERT_TRUE(resizeWindow(window, {680, 500}));
    // Low on the screen: centred on it, the taller windows would reach below the screen's edge.
    const QPoint low = available.topLeft() + QPoint(600, available.height() - 520);
    window->setFramePosition(low);
    ASSERT_TRUE(waitUntil([&] { return window->framePosition() == low; }));

    const std::vector<std::pair<QString, std::function<QQuickWindow*()>>> windows{
        {"settings", [&] { return program->settingsWindow(); }},
        {"help", [&] { return program->helpWindow(); }},
        {"duplicates", [&] { return program->duplicatesWindow(); }},
        {"profiles", [&] { return program->profilesWindow(); }},
        {"people", [&] { return program->peopleWindow(); }},
    };
    for (const auto& [name, made] : windows) {
        program->openWindow(name);
        QQuickWindow* other = made();
        ASSERT_TRUE(other) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return other->isExposed(); })) << name.toStdString();
        const QRect frame = other->frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << name.toStdString() << " lies off the screen";
        // As near the player window's middle as the screen lets it be.
        EXPECT_EQ(frame.topLeft(), placeOver(frame.size(), window->frameGeometry(), available))
            << name.toStdString();

        // Moved by the user, closed and opened again: it is where it was put.
        const QPoint put = available.topLeft() + QPoint(37, 41);
        QTest::qWait(200); // the window system's word on the first place comes first
        other->setFramePosition(put);
        QTest::qWait(200);
        ASSERT_EQ(other->framePosition(), put) << name.toStdString();
        other->close();
        ASSERT_TRUE(waitUntil([&] { return !other->isVisible(); }));
        program->openWindow(name);
        ASSERT_TRUE(waitUntil([&] { return other->isExposed(); })) << name.toStdString();
        QTest::qWait(100);
        EXPECT_EQ(other->framePosition(), put) << name.toStdString() << " did not stay where it was put";
        other->close();
    }
}
