// Runs the window tests inside a GUI application on the display the test runner gives (a
// virtual X display in CI), with the scene graph the program sets up (OpenGL, which the video
// surface needs, without depth or stencil buffers).

#include "app/BrindlecastApp.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    brc::BrindlecastApp::setUpSceneGraph();
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    return RUN_ALL_TESTS();
}
