// Runs the window tests inside a GUI application on the display the test runner gives (a
// virtual X display in CI), with the scene graph the program sets up (OpenGL, which the video
// surface needs, without depth or stencil buffers).
//
// scripts/test.sh starts one virtual display per job and ctest hands each window test a display
// of its own (the "displays" resource), so tests that run side by side never share a screen, the
// keyboard focus or the pointer. Run without those, window tests on one display take turns.

#include "app/BrindlecastApp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

// The display ctest gave this test ("id:91,slots:1" names display :91), if it gave one.
QByteArray givenDisplay()
{
    const QByteArray given = qgetenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    for (const QByteArray& field : given.split(','))
        if (field.startsWith("id:") && field.size() > 3)
            return ':' + field.mid(3);
    return {};
}

// Waits until no other window test uses this display; the turn lasts as long as the program.
void takeTurnOnDisplay()
{
    QByteArray name = qgetenv("DISPLAY");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    const QByteArray lock =
        QFile::encodeName(QDir::tempPath()) + "/brindlecast-window-tests-" + name + ".lock";
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        std::fprintf(stderr, "window tests: could not take a turn on the display (%s)\n", lock.constData());
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (const QByteArray display = givenDisplay(); !display.isEmpty())
            qputenv("DISPLAY", display);
        else
            takeTurnOnDisplay();
    }
    brc::BrindlecastApp::setUpSceneGraph();
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    return RUN_ALL_TESTS();
}
