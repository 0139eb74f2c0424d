// The other windows open wholly on the screen, centred on the player window, and come back
// where the user put them.

#include "app/WindowPlacement.h"

#include "WindowHarness.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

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

// The windows under a window manager that frames them (openbox, started for the test when it is
// installed; one already running on the display serves as well): the frame's title bar and
// border are what a place kept in the wrong terms is off by at each reopening.
class FramedWindowPlacementTest : public WindowHarness {
protected:
    void SetUp() override
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (!openbox.isEmpty()) {
            // It ends at once, saying so, when another window manager holds the display; once it
            // has taken the display it runs the startup command, which says so on its output.
            m_manager.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                      QStringLiteral("echo window-manager-ready")});
            QByteArray said;
            waitUntil([&] {
                said += m_manager.readAllStandardOutput();
                return m_manager.state() == QProcess::NotRunning || said.contains("window-manager-ready");
            });
        }
        WindowHarness::SetUp();
        if (!waitUntil([&] { return window->frameMargins().top() > 0; }, 5000))
            GTEST_SKIP() << "no window manager frames the windows on this display "
                         << m_manager.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        WindowHarness::TearDown();
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.terminate();
            m_manager.waitForFinished(5000);
        }
    }

private:
    QProcess m_manager;
};

const std::vector<std::pair<QString, std::function<QQuickWindow*(BrindlecastApp&)>>> otherWindows{
    {"settings", [](BrindlecastApp& program) { return program.settingsWindow(); }},
    {"help", [](BrindlecastApp& program) { return program.helpWindow(); }},
    {"duplicates", [](BrindlecastApp& program) { return program.duplicatesWindow(); }},
    {"profiles", [](BrindlecastApp& program) { return program.profilesWindow(); }},
    {"people", [](BrindlecastApp& program) { return program.peopleWindow(); }},
    {"info", [](BrindlecastApp& program) { return program.infoWindow(); }},
};

} // namespace

TEST_F(WindowPlacementWindowTest, OtherWindowsOpenOnScreenOverThePlayerAndStayWherePut)
{
    const QRect available = window->screen()->availableGeometry();
    ASSERT_TRUE(resizeWindow(window, {680, 500}));
    // Low on the screen: centred on it, the taller windows would reach below the screen's edge.
    const QPoint low = available.topLeft() + QPoint(600, available.height() - 520);
    window->setFramePosition(low);
    ASSERT_TRUE(waitUntil([&] { return window->framePosition() == low; }));

    for (const auto& [name, made] : otherWindows) {
        program->openWindow(name);
        QQuickWindow* other = made(*program);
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

TEST_F(FramedWindowPlacementTest, FramedWindowsComeBackWhereTheyStoodAfterEachReopening)
{
    const QRect available = window->screen()->availableGeometry();
    for (const auto& [name, made] : otherWindows) {
        const std::string what = name.toStdString();
        const auto reopen = [&, name = name](QQuickWindow* other) {
            other->close();
            EXPECT_TRUE(waitUntil([&] { return !other->isVisible(); })) << name.toStdString();
            program->openWindow(name);
            // The window manager frames the window anew, and only then tells where it stands.
            return waitUntil([&] { return other->isExposed() && other->frameMargins().top() > 0; });
        };
        program->openWindow(name);
        QQuickWindow* other = made(*program);
        ASSERT_TRUE(other) << what;
        ASSERT_TRUE(waitUntil([&] { return other->isExposed() && other->frameMargins().top() > 0; })) << what;
        QTest::qWait(200); // the window manager's word on the first place comes first
        const QPoint first = other->framePosition();
        // Left where it opened, and then moved by the user: five reopenings each.
        for (const QPoint put : {first, available.topLeft() + QPoint(37, 41)}) {
            if (put != first) {
                other->setFramePosition(put);
                ASSERT_TRUE(waitUntil([&] { return other->framePosition() == put; })) << what;
            }
            for (int round = 1; round <= 5; ++round) {
                ASSERT_TRUE(reopen(other)) << what;
                EXPECT_TRUE(waitUntil([&] { return other->framePosition() == put; }, 2000))
                    << what << " stands at " << other->framePosition().x() << ","
                    << other->framePosition().y() << " after reopening " << round << " times, not at "
                    << put.x() << "," << put.y();
            }
        }
        other->close();
    }
}
