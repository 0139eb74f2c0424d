#pragma once
// Folders and video files handed to the program from outside: on the command line, by a second
// launch, or by a file manager's "Open with". Paths that arrive before the player is ready wait
// here and are opened together once it is.

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace brc {

class AppModel;

class AppDelegate final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The app model, given by the start-up wiring each time the player window is shown. Opens
    // whatever waited meanwhile.
    void setApp(AppModel* app);
    const QStringList& pending() const { return m_pending; }

    // Opens the paths now when the player is ready (in plain text order, as one list), or keeps
    // them until it is.
    void openPaths(const QStringList& paths);

private:
    QPointer<AppModel> m_app;
    QStringList m_pending;
};

} // namespace brc
