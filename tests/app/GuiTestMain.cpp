// Runs the window tests inside a GUI application on the display the test runner gives (a
// virtual X display in CI), with the OpenGL scene graph the video surface needs.

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    return RUN_ALL_TESTS();
}
