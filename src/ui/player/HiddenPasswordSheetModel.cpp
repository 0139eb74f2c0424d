/*
 * Runs the password sheet from opening to its end. present() resets the state and numbers the
 * presentation, the setters take what is typed, and submit() starts one operation on the lock,
 * whose answer returns through finishSubmission(). That answer carries the number and kind it was
 * started with, because the sheet may have been closed or opened again meanwhile. dismiss() and
 * finishSubmission() share the duty of reporting an end without success, with m_busy deciding
 * which of them does it.
 */
#include "HiddenPasswordSheetModel.h"

#include "library/HiddenLock.h"

namespace brc {

HiddenPasswordSheetModel::HiddenPasswordSheetModel(QObject* parent) : QObject(parent) {}

HiddenPasswordSheetModel::~HiddenPasswordSheetModel() = default;

QObject* HiddenPasswordSheetModel::lockObject() const
{
    // The conversion to QObject* needs the full HiddenLock type, which the header only declares.
    return m_lock;
}

void HiddenPasswordSheetModel::setLockObject(QObject* lock)
{
    // An object of another type casts to null, which leaves the model without a lock; submit()
    // then does nothing.
    setLock(qobject_cast<HiddenLock*>(lock));
}

void HiddenPasswordSheetModel::setLock(HiddenLock* lock)
{
    if (m_lock == lock)
        return;
    m_lock = lock;
    emit lockChanged();
}

// ---- texts

QString HiddenPasswordSheetModel::title() const
{
    switch (m_kind) {
    case Kind::create:
        return QStringLiteral("Choose a password for hidden videos");
    case Kind::unlock:
        return QStringLiteral("Password");
    case Kind::change:
        return QStringLiteral("Change the password");
    }
    return {};
}

QString HiddenPasswordSheetModel::currentLabel() const
{
    return QStringLiteral("Current password");
}

QString HiddenPasswordSheetModel::passwordLabel() const
{
    return m_kind == Kind::unlock ? QStringLiteral("Password") : QStringLiteral("New password");
}

QString HiddenPasswordSheetModel::confirmLabel() const
{
    return QStringLiteral("Again");
}

QString HiddenPasswordSheetModel::explanation() const
{
    switch (m_kind) {
    case Kind::create:
        return QStringLiteral(
            "This keeps the videos out of this app's sight — nothing else. The files stay exactly "
            "where they are, and the file manager or any other app can still open them. There is "
            "no way to recover a forgotten password; removing the hidden list is.");
    case Kind::unlock:
        return QStringLiteral(
            "Only this app's view of the videos is locked. The files themselves are untouched.");
    case Kind::change:
        return QStringLiteral("The videos stay hidden; only the password changes.");
    }
    return {};
}

QString HiddenPasswordSheetModel::primaryTitle() const
{
    switch (m_kind) {
    case Kind::create:
        return QStringLiteral("Set Password");
    case Kind::unlock:
        return QStringLiteral("Unlock");
    case Kind::change:
        return QStringLiteral("Change");
    }
    return {};
}

QString HiddenPasswordSheetModel::cancelTitle() const
{
    return QStringLiteral("Cancel");
}

// ---- fields

void HiddenPasswordSheetModel::setPassword(const QString& value)
{
    // An unchanged value is not announced, so a text field that writes back what it was just given
    // starts no round of signals. The other setters keep the same rule.
    if (m_password == value)
        return;
    m_password = value;
    emit fieldsChanged();
}

void HiddenPasswordSheetModel::setConfirm(const QString& value)
{
    if (m_confirm == value)
        return;
    m_confirm = value;
    emit fieldsChanged();
}

void HiddenPasswordSheetModel::setCurrent(const QString& value)
{
    if (m_current == value)
        return;
    m_current = value;
    emit fieldsChanged();
}

// For create, "abc" with "abc" passes and "abc" with "Abc" does not. The comparison is exact and
// nothing is trimmed, so a password of spaces counts as typed.
bool HiddenPasswordSheetModel::canSubmit() const
{
    switch (m_kind) {
    case Kind::unlock:
        return !m_password.isEmpty();
    case Kind::create:
        return !m_password.isEmpty() && m_password == m_confirm;
    case Kind::change:
        return !m_password.isEmpty() && m_password == m_confirm && !m_current.isEmpty();
    }
    return false;
}

void HiddenPasswordSheetModel::clearFields()
{
    // Noted before clearing, so that three fields emptied together give one signal, and empty ones
    // give none.
    const bool had = !m_password.isEmpty() || !m_confirm.isEmpty() || !m_current.isEmpty();
    m_password = QString();
    m_confirm = QString();
    m_current = QString();
    if (had)
        emit fieldsChanged();
}

void HiddenPasswordSheetModel::setPresented(bool value)
{
    if (m_presented == value)
        return;
    m_presented = value;
    emit presentedChanged();
}

void HiddenPasswordSheetModel::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

void HiddenPasswordSheetModel::setError(const QString& value)
{
    if (m_error == value)
        return;
    m_error = value;
    emit errorChanged();
}

// ---- presentation and submission

void HiddenPasswordSheetModel::present(const QString& kind)
{
    // A text that names no kind opens nothing and leaves the current presentation as it is.
    if (const auto known = HiddenVideosController::sheetKindFromText(kind))
        present(*known);
}

void HiddenPasswordSheetModel::present(Kind kind)
{
    // Raised even when the same kind is shown again, which turns any answer still on its way into
    // one of an older presentation.
    ++m_presentation;
    if (m_kind != kind) {
        m_kind = kind;
        emit kindChanged();
    }
    // Comes after the kind is set: canSubmit() depends on the kind but is announced by
    // fieldsChanged, and with empty fields it is false for every kind.
    clearFields();
    // A password file that cannot be used says so at once: no password typed would match it.
    setError(kind != Kind::create ? fileTrouble().value_or(QString()) : QString());
    // A submission of an earlier presentation may still be running; its answer will not touch this
    // flag.
    setBusy(false);
    // Last, so that the sheet appears with its kind, fields and error already settled.
    setPresented(true);
}

std::optional<QString> HiddenPasswordSheetModel::fileTrouble() const
{
    if (!m_lock || !m_lock->trouble())
        return std::nullopt;
    using K = HiddenLock::Trouble::Kind;
    const K kind = m_lock->trouble()->kind;
    // Only these kinds mean that the file itself is unusable. Any other trouble, such as
    // noPassword, gives nothing here and is left to the caller.
    if (kind != K::unreadable && kind != K::tooNew && kind != K::incomplete)
        return std::nullopt;
    return m_lock->trouble()->message();
}

void HiddenPasswordSheetModel::submit()
{
    if (!m_lock || !m_presented || m_busy || !canSubmit())
        return;
    // Set before the lock is called, so that an answer, however soon it comes, is what ends the
    // busy state.
    setBusy(true);
    setError(QString());
    // Number and kind are copied now, since present() may change both members before the answer
    // arrives. The guarded pointer lets an answer outlive the model.
    auto finish = [self = QPointer(this), presentation = m_presentation,
                   kind = m_kind](const std::optional<QString>& failure) {
        if (self)
            self->finishSubmission(presentation, kind, failure);
    };
    // Turns the lock's outcome into what finish() expects: no value for success, otherwise the
    // text to show.
    auto troubleText = [self = QPointer(this)](const HiddenLock::Outcome& outcome) -> std::optional<QString> {
        if (outcome)
            return std::nullopt;
        // "No password has been set yet" would be false: one has, in a file that cannot be used.
        if (outcome.error().kind == HiddenLock::Trouble::Kind::noPassword && self)
            if (const std::optional<QString> trouble = self->fileTrouble())
                return trouble;
        return outcome.error().message();
    };
    switch (m_kind) {
    case Kind::create:
        m_lock->setPassword(
            m_password, iterations,
            [finish, troubleText](const HiddenLock::Outcome& outcome) { finish(troubleText(outcome)); });
        break;
    case Kind::unlock:
        // unlock() answers only yes or no, so the reason for a no has to be looked up afterwards.
        m_lock->unlock(m_password, [self = QPointer(this), finish](bool matched) {
            if (matched)
                return finish(std::nullopt);
            // The right password cannot match a damaged or too new file: say what is wrong with it.
            const std::optional<QString> trouble = self ? self->fileTrouble() : std::nullopt;
            finish(trouble.value_or(QStringLiteral("That password does not match.")));
        });
        break;
    case Kind::change:
        m_lock->changePassword(
            m_current, m_password,
            [finish, troubleText](const HiddenLock::Outcome& outcome) { finish(troubleText(outcome)); });
        break;
    }
}

// Suppose presentation 3 submits, is closed, and the sheet opens again as 4. The answer still
// carries 3: a success is reported through succeeded() but leaves the new sheet's fields and busy
// state alone, and a failure is dropped without a signal.
void HiddenPasswordSheetModel::finishSubmission(quint64 presentation, Kind kind,
                                                const std::optional<QString>& failure)
{
    // A newer presentation owns the view state (and the request it was opened for).
    const bool latest = presentation == m_presentation;
    if (!failure) {
        if (latest) {
            clearFields();
            // Closed before the signals below go out, so a dismiss() called in response returns at
            // its first check and no success is followed by abandoned().
            setPresented(false);
        }
        // Reports the kind that was submitted; m_kind may belong to a newer presentation by now.
        emit succeeded(HiddenVideosController::sheetKindText(kind));
        if (latest) {
            emit closeRequested();
            setBusy(false);
        }
        return;
    }
    if (!latest)
        return;
    setBusy(false);
    if (m_presented) {
        // The sheet stays open with every field as typed, so the user can correct it.
        setError(*failure);
        return;
    }
    // The user closed the sheet while this ran; the failure ends the presentation.
    emit abandoned();
}

void HiddenPasswordSheetModel::dismiss()
{
    // A second call does nothing, so one closing is reported once.
    if (!m_presented)
        return;
    setPresented(false);
    clearFields();
    setError(QString());
    emit dismissed();
    // While a submission runs, the end is not yet known: finishSubmission() will emit succeeded()
    // or abandoned(). The presentation number stays the same here, so that answer still counts as
    // the latest.
    if (!m_busy)
        emit abandoned();
}

} // namespace brc

#include "moc_HiddenPasswordSheetModel.cpp"
