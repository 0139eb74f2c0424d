// The settings window and the help window: each made once, then brought forward.

#include "BrindlecastApp.h"
#include "WindowPlacement.h"
#include "library/Library.h"
#include "suggestions/AIController.h"
#include "ui/help/HelpWindowModel.h"
#include "ui/settings/SettingsWindowModel.h"
#include "ui/shared/AppModel.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTextStream>

namespace brc {

namespace {

// Makes the window of `file` with `model` as its property `name`; null (and a line on the
// standard error) when it cannot be made.
QQuickWindow* makeWindow(QQmlApplicationEngine& qml, const QString& file, const QString& name, QObject* model)
{
    QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/Brindlecast/") + file));
    QObject* made = component.createWithInitialProperties({{name, QVariant::fromValue<QObject*>(model)}},
                                                          qml.rootContext());
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        QTextStream(stderr) << "Brindlecast could not open " << file << ": " << component.errorString();
        delete made;
        delete model;
        return nullptr;
    }
    model->setParent(window);
    return window;
}

} // namespace

void BrindlecastApp::openSettingsWindow()
{
    if (!m_settingsWindow) {
        auto* model = new SettingsWindowModel(*m_library, *m_app, *m_ai);
        m_settingsWindow.reset(
            makeWindow(*m_qml, QStringLiteral("SettingsWindow.qml"), QStringLiteral("settings"), model));
        if (!m_settingsWindow)
            return;
    }
    bringForward(m_settingsWindow.get(), playerWindow());
}

void BrindlecastApp::openHelpWindow()
{
    if (!m_helpWindow) {
        auto* model = new HelpWindowModel(*m_library, *m_app);
        m_helpWindow.reset(
            makeWindow(*m_qml, QStringLiteral("HelpWindow.qml"), QStringLiteral("help"), model));
        if (!m_helpWindow)
            return;
    }
    bringForward(m_helpWindow.get(), playerWindow());
}

} // namespace brc
