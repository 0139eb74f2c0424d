#pragma once
// Folders and video files handed to the program from outside: on the command line, by a second
// launch, or by a file manager's "Open with". Paths that arrive before the player is ready wait
// here and are opened together once it is.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>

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
    // them until it is. Paths on a network volume are looked at off the GUI thread: they are
    // opened once the share has answered, unless paths handed over later were opened first.
    void openPaths(const QStringList& paths);

private:
    // Names the paths that cannot be opened in a notice and opens the rest; `why` holds one
    // answer of whyNotOpenable per path.
    void openChecked(const QStringList& paths, const QList<std::optional<QString>>& why);

    QPointer<AppModel> m_app;
    QStringList m_pending;
    quint64 m_requests = 0; // counts the hand-overs; an older one's late answer is dropped
};

} // namespace brc
