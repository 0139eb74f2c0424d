/*
 * Keeps one question at a time for a view to show and hands the answer to a callback. An opening
 * call stores the texts and the callback under a new serial number and emits changed; the view
 * replies with that serial, and finish clears the question and queues the callback on the event
 * loop. Replies with an old serial are ignored. An answer of nullopt stands for a cancelled
 * question, and also for one put while another was open. Longer dialogues are built by wrapping
 * the callback around a further question.
 */
#include "DialogRequests.h"

#include <QEventLoop>
#include <QFileInfo>

namespace brc {

// When this returns true it has taken the callback over, and the caller must leave at once. The
// refusal is queued like an ordinary answer, so the callback does not run inside the call that
// asked.
bool DialogRequests::refuseWhileAsking(Answer& answer)
{
    if (!isAsking())
        return false;
    QMetaObject::invokeMethod(
        this, [answer = std::move(answer)] { answer(std::nullopt); }, Qt::QueuedConnection);
    return true;
}

void DialogRequests::open(const QString& kind, Answer answer)
{
    m_kind = kind;
    // A view that answers question 4 twice, as with a double click, does not reach question 5 with
    // the second reply.
    ++m_serial;
    m_answer = std::move(answer);
    emit changed();
}

void DialogRequests::finish(int serial, std::optional<QString> result)
{
    if (!isAsking() || serial != m_serial)
        return;
    // The question is cleared before changed goes out, so a listener that asks something new from
    // there finds the slot free and its callback is not overwritten.
    Answer answer = std::move(m_answer);
    m_answer = nullptr;
    m_kind.clear();
    emit changed();
    // From the event loop, not from inside the view's click handler: the continuation may post
    // the next question or wait in a local event loop.
    QMetaObject::invokeMethod(
        this, [answer = std::move(answer), result = std::move(result)] { answer(result); },
        Qt::QueuedConnection);
}

void DialogRequests::ask(const Alert& alert, Answer answer)
{
    if (refuseWhileAsking(answer))
        return;
    m_alert = alert;
    m_startFolder = QUrl();
    open(QStringLiteral("alert"), std::move(answer));
}

void DialogRequests::chooseFolder(const QString& prompt, const QString& message,
                                  const std::optional<QString>& start, Answer answer)
{
    if (refuseWhileAsking(answer))
        return;
    m_alert = Alert{.message = message, .confirmTitle = prompt};
    m_startFolder = start ? QUrl::fromLocalFile(*start) : QUrl();
    open(QStringLiteral("folder"), std::move(answer));
}

void DialogRequests::chooseSaveLocation(const QString& title, const QString& name, const QString& start,
                                        Answer answer)
{
    if (refuseWhileAsking(answer))
        return;
    m_alert = Alert{.message = title, .field = name};
    m_startFolder = QUrl::fromLocalFile(start);
    open(QStringLiteral("save"), std::move(answer));
}

void DialogRequests::askForTextLine(const QString& message, const QString& informativeText,
                                    const QString& initialText, const QString& buttonTitle, Answer answer,
                                    int selected)
{
    ask(Alert{.message = message,
              .informativeText = informativeText,
              .confirmTitle = buttonTitle,
              .field = initialText,
              .fieldWidth = 280,
              .fieldSelection = selected},
        [answer = std::move(answer)](std::optional<QString> text) {
            // Blanks alone count as no answer, so a caller that gets text can rely on it being
            // non-empty.
            if (text)
                text = text->trimmed();
            answer(text && !text->isEmpty() ? text : std::nullopt);
        });
}

void DialogRequests::askForTrashFallbackFolder(const QString& volumeRoot, const QString& reason,
                                               Answer answer)
{
    const QString name = volumeRoot == QLatin1String("/") ? volumeRoot : QFileInfo(volumeRoot).fileName();
    ask(Alert{.message = QStringLiteral("“") + name + QStringLiteral("” has no Trash"),
              .informativeText =
                  reason +
                  QStringLiteral(
                      "\n\nThe videos can be moved to a folder on that same volume instead, which is "
                      "instant and changes nothing else. You delete them yourself once you are happy."),
              .confirmTitle = QStringLiteral("Choose Folder…")},
        [this, volumeRoot, answer = std::move(answer)](std::optional<QString> choice) mutable {
            if (!choice) {
                answer(std::nullopt);
                return;
            }
            chooseFolder(QStringLiteral("Move Here"),
                         QStringLiteral("Where should deleted videos from this volume go?"), volumeRoot,
                         std::move(answer));
        });
}

std::optional<QString> DialogRequests::askForTrashFallbackFolderNow(const QString& volumeRoot,
                                                                    const QString& reason)
{
    QEventLoop loop;
    std::optional<QString> result;
    bool answered = false;
    askForTrashFallbackFolder(volumeRoot, reason, [&](std::optional<QString> folder) {
        result = std::move(folder);
        answered = true;
        loop.quit();
    });
    // The answer arrives through the event loop, so the wait happens in a local one; if it were
    // already there, quit would have come too early to end exec.
    if (!answered)
        loop.exec();
    return result;
}

void DialogRequests::confirm(int serial, const QString& fieldText)
{
    // An alert without a field or choices gives an empty string, not nullopt: the answer exists,
    // and that means yes.
    if (m_kind == QLatin1String("alert"))
        finish(serial, hasField() || !m_alert.choices.isEmpty() ? fieldText : QString());
}

void DialogRequests::chooseFolderUrl(int serial, const QUrl& folder)
{
    if (m_kind != QLatin1String("folder"))
        return;
    if (!folder.isLocalFile()) {
        finish(serial, std::nullopt);
        return;
    }
    QString path = folder.toLocalFile();
    // “/Volumes/Films/” loses its last slash, while “/” keeps it.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    finish(serial, path);
}

void DialogRequests::chooseSaveUrl(int serial, const QUrl& file)
{
    if (m_kind != QLatin1String("save"))
        return;
    // The dialog gives a file address, or a bare path once a name was typed in.
    QString path = file.isLocalFile()        ? file.toLocalFile()
                   : file.scheme().isEmpty() ? file.path()
                                             : QString();
    // A relative name or a non-local address ends as a cancelled question.
    finish(serial, path.startsWith(QLatin1Char('/')) ? std::optional<QString>(path) : std::nullopt);
}

void DialogRequests::cancel(int serial)
{
    finish(serial, std::nullopt);
}

} // namespace brc

#include "moc_DialogRequests.cpp"
