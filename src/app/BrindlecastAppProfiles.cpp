// The "Tag Profiles" window scene: its model and its window.

#include "BrindlecastApp.h"
#include "WindowPlacement.h"
#include "suggestions/AIController.h"
#include "ui/profiles/TagProfilesModel.h"
#include "ui/shared/AppModel.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTextStream>

namespace brc {

// Shows the tag profiles window, building it and its model on first use and reusing both
// afterwards. The model refers to the library, profiles, app model, AI and people controller, so
// all five must exist before the first opening.
void registerProfilesTypes(const char* uri)
{
    qmlRegisterUncreatableType<TagProfilesModel>(uri, 1, 0, "TagProfilesModel", "made with its window");
}

void BrindlecastApp::openProfilesWindow()
{
    if (!m_profilesWindow) {
        auto* model = new TagProfilesModel(*m_library, *m_profiles, *m_app, *m_ai, *m_people);
        QQmlComponent component(m_qml.get(), QUrl(QStringLiteral("qrc:/Brindlecast/TagProfilesWindow.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model)}}, m_qml->rootContext());
        auto* window = qobject_cast<QQuickWindow*>(made);
        if (!window) {
            QTextStream(stderr) << "Brindlecast could not open the tag profiles window: "
                                << component.errorString();
            // `made` may be null or an object that is not a window; deleting covers both. The
            // member stays empty, so a later call starts afresh.
            delete made;
            delete model;
            return;
        }
        model->setParent(window);
        m_profilesWindow.reset(window);
    }
    bringForward(m_profilesWindow.get(), playerWindow());
}

} // namespace brc
