#pragma once
// The app shell's modal questions: an alert (optionally with one line of text to fill in) and a
// folder chooser. An action posts a question together with the continuation that takes the
// answer; the player window's ShellDialogs view shows the question and hands the answer back.
// The continuation runs from the event loop after the dialog has closed, so what an action does
// after a question happens in the same order as if it had waited for the answer.
//
// One question is open at a time, as with a modal alert: a question posted while another is open
// is answered "cancelled" without being shown.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace brc {

class DialogRequests final : public QObject {
    Q_OBJECT
    // "alert", "folder", "save", or empty while no question is open.
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    // Grows with every question, so that the view answers only the question it shows.
    Q_PROPERTY(int serial READ serial NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString informativeText READ informativeText NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
    Q_PROPERTY(bool hasField READ hasField NOTIFY changed)
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY changed)
    Q_PROPERTY(int fieldWidth READ fieldWidth NOTIFY changed)
    // How many leading characters of the field start selected; -1: all of them.
    Q_PROPERTY(int fieldSelection READ fieldSelection NOTIFY changed)
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY changed)
    // The items of an alert's pop-up; empty for an alert without one.
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)

public:
    // What an alert shows: the message, the informative text, the confirming button (first, the
    // default) beside "Cancel", and optionally a text field holding `field`.
    struct Alert {
        QString message = {};
        QString informativeText = {};
        QString confirmTitle = {};
        bool warning = false;
        std::optional<QString> field = std::nullopt;
        int fieldWidth = 280;
        // The leading characters of the field that start selected (a file's name without its
        // extension); -1 selects all of it.
        int fieldSelection = -1;
        // A pop-up of these items (the first chosen) in place of a text field; the answer is the
        // chosen item's index as text.
        QStringList choices = {};
    };
    // The answer: none for "Cancel"; for the confirming button the field's text as typed (empty
    // without a field), or the chosen folder's path.
    using Answer = std::function<void(std::optional<QString>)>;

    using QObject::QObject;

    void ask(const Alert& alert, Answer answer);
    // A folder chooser that can make new folders; `prompt` titles its confirming button. It
    // opens in `start` when given.
    void chooseFolder(const QString& prompt, const QString& message, const std::optional<QString>& start,
                      Answer answer);
    // An alert with a 280-point text field holding `initialText`; the answer is the text trimmed
    // of white space and line breaks, none when that leaves nothing. `selected` leading characters
    // start selected (-1: all).
    void askForTextLine(const QString& message, const QString& informativeText, const QString& initialText,
                        const QString& buttonTitle, Answer answer, int selected = -1);
    // A save panel titled `title` whose name field holds `name`, opened in `start`; the answer is
    // the chosen path.
    void chooseSaveLocation(const QString& title, const QString& name, const QString& start, Answer answer);
    // Where deleted videos of a volume without a Trash go: the alert, then the folder chooser
    // opened on the volume.
    void askForTrashFallbackFolder(const QString& volumeRoot, const QString& reason, Answer answer);
    // The same, for a caller in the middle of a batch that cannot go on without the answer
    // (Library::trashVideos): waits in a local event loop, as a modal alert does.
    std::optional<QString> askForTrashFallbackFolderNow(const QString& volumeRoot, const QString& reason);

    QString kind() const { return m_kind; }
    int serial() const { return m_serial; }
    QString message() const { return m_alert.message; }
    QString informativeText() const { return m_alert.informativeText; }
    QString confirmTitle() const { return m_alert.confirmTitle; }
    bool warning() const { return m_alert.warning; }
    bool hasField() const { return m_alert.field.has_value(); }
    QString fieldText() const { return m_alert.field.value_or(QString()); }
    int fieldWidth() const { return m_alert.fieldWidth; }
    int fieldSelection() const { return m_alert.fieldSelection; }
    QUrl startFolder() const { return m_startFolder; }
    QStringList choices() const { return m_alert.choices; }
    bool isAsking() const { return !m_kind.isEmpty(); }

    // The view's answers to question `serial`; an answer to a question no longer open is
    // ignored.
    Q_INVOKABLE void confirm(int serial, const QString& fieldText);
    Q_INVOKABLE void chooseFolderUrl(int serial, const QUrl& folder);
    Q_INVOKABLE void chooseSaveUrl(int serial, const QUrl& file);
    Q_INVOKABLE void cancel(int serial);

signals:
    void changed();

private:
    // Answers "cancelled" from the event loop when a question is open already.
    bool refuseWhileAsking(Answer& answer);
    void open(const QString& kind, Answer answer);
    void finish(int serial, std::optional<QString> result);

    QString m_kind;
    int m_serial = 0;
    Alert m_alert;
    QUrl m_startFolder;
    Answer m_answer;
};

} // namespace brc
