// The people side of the program: the people controller, the face pictures cut round, and the
// "People" window scene.

#include "BrindlecastApp.h"
#include "WindowPlacement.h"
#include "library/Library.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "ui/people/PeopleWindowModel.h"
#include "ui/shared/AppModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTextStream>

namespace brc {

namespace {

// Face pictures cut round ("image://roundface/" + the percent-encoded file path), for the
// people views' circles: the corners are transparent.
class RoundFaceProvider : public QQuickImageProvider {
public:
    // Cuts face pictures into circles for QML, and makes the people controller and the window that
    // shows its face store. The provider draws with local values alone and keeps no state between
    // requests. The controller has to be made after the app model, whose notices it uses, and
    // before the AI, which is handed a pointer to it. The window is built on first use and kept
    // for later openings.
    RoundFaceProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    // Only the requested width counts, and a picture is never enlarged beyond its shorter side. A
    // 300x200 source asked for at 96 gives a side of 96, is scaled to 144x96 and drawn 24 pixels
    // to the left, which keeps its middle. An unreadable file gives a null image and leaves `size`
    // untouched.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override
    {
        const QImage source(QUrl::fromPercentEncoding(id.toUtf8()));
        if (source.isNull())
            return {};
        int side = std::min(source.width(), source.height());
        if (requested.width() > 0)
            side = std::min(side, requested.width());
        QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this fill the corners outside the circle
        // would show leftovers.
        round.fill(Qt::transparent);
        QPainter painter(&round);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, side, side));
        painter.setClipPath(circle);
        const QImage fitted =
            source.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPointF((side - fitted.width()) / 2.0, (side - fitted.height()) / 2.0), fitted);
        painter.end();
        if (size)
            *size = round.size();
        return round;
    }
};

} // namespace

void addPeopleImages(QQmlEngine& engine)
{
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("roundface"), new RoundFaceProvider);
}

void registerPeopleTypes(const char* uri)
{
    qmlRegisterUncreatableType<FaceStore>(uri, 1, 0, "FaceStore", "made by the people controller");
    qmlRegisterUncreatableType<PeopleController>(uri, 1, 0, "PeopleController", "made by the app");
    qmlRegisterUncreatableType<PeopleWindowModel>(uri, 1, 0, "PeopleWindowModel", "made with its window");
}

void BrindlecastApp::makePeople()
{
    m_people = std::make_unique<PeopleController>(
        [app = m_app.get()](const QString& title, const QString& detail) { app->showNotice(title, detail); });
}

void BrindlecastApp::openPeopleWindow()
{
    if (!m_peopleWindow) {
        // The model has no parent until the window exists, so the failure branch below deletes it
        // by hand, after the scene that refers to it.
        auto* model = new PeopleWindowModel(*m_people->faceStore(), *m_library);
        QQmlComponent component(m_qml.get(), QUrl(QStringLiteral("qrc:/Brindlecast/PeopleWindow.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model)}}, m_qml->rootContext());
        auto* window = qobject_cast<QQuickWindow*>(made);
        if (!window) {
            QTextStream(stderr) << "Brindlecast could not open the people window: "
                                << component.errorString();
            delete made;
            delete model;
            return;
        }
        model->setParent(window);
        m_peopleWindow.reset(window);
    }
    bringForward(m_peopleWindow.get(), playerWindow());
}

} // namespace brc
