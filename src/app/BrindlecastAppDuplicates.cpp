// The "Find Duplicates" window scene: its model, its preview player and its questions.

#include "BrindlecastApp.h"
#include "WindowPlacement.h"
#include "duplicates/DuplicateFinder.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "ui/duplicates/DuplicatePreview.h"
#include "ui/duplicates/DuplicatesWindowModel.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"
#include "ui/shared/FileManager.h"

#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTextStream>

namespace brc {

// Builds the duplicates window on first use, brings that same window forward afterwards, and
// supplies the dialog that asks where duplicates go on a volume without a Trash. The controller's
// finder feeds a window model; the model and a preview player enter the QML scene as initial
// properties and become children of the window once it exists. Questions for a text or a folder
// pass through DialogRequests and their answers come back by callback, so nothing here waits for
// the user.
void registerDuplicatesTypes(const char* uri)
{
    qmlRegisterUncreatableType<DuplicatesController>(uri, 1, 0, "DuplicatesController", "made by the app");
    qmlRegisterUncreatableType<DuplicateFinder>(uri, 1, 0, "DuplicateFinder", "made by its controller");
    qmlRegisterUncreatableType<MovedScan>(uri, 1, 0, "MovedScan", "made by its controller");
    qmlRegisterUncreatableType<DuplicatesWindowModel>(uri, 1, 0, "DuplicatesWindowModel",
                                                      "made with its window");
    qmlRegisterUncreatableType<DuplicatePreview>(uri, 1, 0, "DuplicatePreview", "made with its window");
}

// Asks in two steps: an alert, then a folder chooser that is given the volume's root. Turning the
// alert down answers with nothing and never opens the chooser. The returned function keeps a plain
// pointer to `questions`, which must therefore outlive whoever holds the function.
DuplicateFinder::AskForFolder askWhereDuplicatesGo(DialogRequests& questions)
{
    return [ask = &questions](const QString& volumeRoot, const QString& reason,
                              DuplicateFinder::FolderAnswer answer) {
        // The volume's own name ("Media" for a share), as the file manager shows it.
        QString name = volumeRoot == QLatin1String("/") ? volumeRoot : QFileInfo(volumeRoot).fileName();
        // The last part of the path stands in until a mounted volume matches: "/mnt/films" starts
        // as "films", while "/" has no last part and is kept whole. A match in the mount table
        // replaces either.
        for (const MountedVolume& volume : mountTable()->volumes())
            if (volume.mountPoint == volumeRoot)
                name = volume.name;
        ask->ask(
            DialogRequests::Alert{
                .message = QStringLiteral("“") + name + QStringLiteral("” has no Trash"),
                .informativeText =
                    reason +
                    QStringLiteral("\n\nThe duplicates can be moved to a folder on that same volume "
                                   "instead, which is instant and changes nothing else. You delete them "
                                   "yourself once you are happy.\n\nNothing is deleted either way."),
                .confirmTitle = QStringLiteral("Choose Folder…")},
            [ask, volumeRoot, answer = std::move(answer)](std::optional<QString> choice) mutable {
                if (!choice) {
                    answer(std::nullopt);
                    return;
                }
                // The chooser receives the caller's callback itself, so its result goes straight
                // back; moving the captured callback out is why this lambda is mutable.
                ask->chooseFolder(QStringLiteral("Move Here"),
                                  QStringLiteral("Where should duplicates from this volume go?"), volumeRoot,
                                  std::move(answer));
            });
    };
}

void BrindlecastApp::openDuplicatesWindow()
{
    if (!m_duplicatesWindow) {
        DuplicateFinder* finder = m_duplicates->finder();
        // Without a finder the window still opens, with a null model and none of the callbacks
        // below; the later steps check for that.
        auto* model = finder ? new DuplicatesWindowModel(*finder, *m_library) : nullptr;
        if (model) {
            DialogRequests* ask = m_duplicateQuestions.get();
            model->setAskForText([ask](const QString& message, const QString& informative,
                                       const QString& initial, DuplicatesWindowModel::TextAnswer answer) {
                ask->askForTextLine(message, informative, initial, QStringLiteral("OK"), std::move(answer));
            });
            model->setChooseFolders([ask](const QString& prompt,
                                          DuplicatesWindowModel::FoldersAnswer answer) {
                // The model takes a list while the chooser gives one folder at most: a choice
                // becomes a list of one, a cancelled chooser an empty list.
                ask->chooseFolder(prompt, QString(), std::nullopt, [answer](std::optional<QString> folder) {
                    answer(folder ? QStringList{*folder} : QStringList());
                });
            });
            model->setReveal([](const QString& path) { revealInFileManager({path}); });
        }
        auto* preview = new DuplicatePreview(m_headless);
        QQmlComponent component(m_qml.get(), QUrl(QStringLiteral("qrc:/Brindlecast/DuplicatesWindow.qml")));
        // The model and the preview go in as initial properties, so the scene's bindings find them
        // from their first evaluation. Neither has a parent yet, so until the window is known to
        // exist this method has to delete them itself.
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model)},
             {QStringLiteral("preview"), QVariant::fromValue<QObject*>(preview)},
             {QStringLiteral("requests"), QVariant::fromValue<QObject*>(m_duplicateQuestions.get())}},
            m_qml->rootContext());
        auto* window = qobject_cast<QQuickWindow*>(made);
        // The cast is null both when the scene failed to load and when its root is not a window.
        // The scene goes first because it refers to the other two, and the member stays empty, so
        // the next call tries again.
        if (!window) {
            QTextStream(stderr) << "Brindlecast could not open the duplicates window: "
                                << component.errorString();
            delete made;
            delete model;
            delete preview;
            return;
        }
        if (model) {
            model->setParent(window);
            // What the finder reports while its window is open is told over that window, not
            // over the player behind it; with the window closed the player tells it.
            finder->setNotify([app = m_app.get(), window = QPointer<QQuickWindow>(window),
                               model = QPointer<DuplicatesWindowModel>(model)](const QString& title,
                                                                               const QString& detail) {
                if (window && model && window->isVisible())
                    model->showNotice(title, detail);
                else
                    app->showNotice(title, detail);
            });
        }
        preview->setParent(window);
        m_duplicatesWindow.reset(window);
    }
    bringForward(m_duplicatesWindow.get(), playerWindow());
    // Found by type among the window's children, where the model was placed when the window was
    // made; a window made without a finder has none. This runs on every opening, the first
    // included.
    if (auto* model = m_duplicatesWindow->findChild<DuplicatesWindowModel*>())
        model->refreshIfStale();
}

} // namespace brc
