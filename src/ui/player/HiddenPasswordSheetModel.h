#pragma once
// The model of the hidden-videos password sheet: its texts for each kind (choose the first
// password, unlock the hidden list, change the password), the enabling rule of its primary
// button, and the one lock operation a submission starts. The digest is worked out off the GUI
// thread by the lock; the model only waits for its answer.
//
// One model serves every presentation of its sheet: present() starts each one with empty fields,
// no error and nothing running. A presentation ends in success (succeeded), or without one
// (abandoned): closed while idle, or closed while a submission ran that then failed. A
// submission that succeeds after its sheet was closed still reports succeeded.
//
// The typed passwords live here only while the sheet shows them; they are cleared when the
// presentation ends, and handed to the lock, which wipes its own copies, only on submission.

#include "playback/HiddenVideosController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace brc {

class HiddenLock;

class HiddenPasswordSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* lock READ lockObject WRITE setLockObject NOTIFY lockChanged)
    Q_PROPERTY(QString kind READ kindText NOTIFY kindChanged)
    Q_PROPERTY(bool presented READ presented NOTIFY presentedChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(bool asksCurrent READ asksCurrent NOTIFY kindChanged)
    Q_PROPERTY(QString currentLabel READ currentLabel CONSTANT)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY kindChanged)
    Q_PROPERTY(bool asksConfirm READ asksConfirm NOTIFY kindChanged)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(QString explanation READ explanation NOTIFY kindChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY kindChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirm READ confirm WRITE setConfirm NOTIFY fieldsChanged)
    Q_PROPERTY(QString current READ current WRITE setCurrent NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Kind = HiddenVideosController::SheetKind;

    // The rounds a new password gets from this sheet.
    static constexpr qint64 iterations = 200000;

    explicit HiddenPasswordSheetModel(QObject* parent = nullptr);
    ~HiddenPasswordSheetModel() override;

    QObject* lockObject() const;
    void setLockObject(QObject* lock);
    void setLock(HiddenLock* lock);

    Kind kind() const { return m_kind; }
    QString kindText() const { return HiddenVideosController::sheetKindText(m_kind); }
    bool presented() const { return m_presented; }

    // The texts of the sheet of the current kind.
    QString title() const;
    bool asksCurrent() const { return m_kind == Kind::change; }
    QString currentLabel() const;
    QString passwordLabel() const;
    bool asksConfirm() const { return m_kind != Kind::unlock; }
    QString confirmLabel() const;
    QString explanation() const;
    QString primaryTitle() const;
    QString cancelTitle() const;

    // `password` is the unlock password, or the new one; `confirm` repeats it; `current` is the
    // password in force (change only).
    const QString& password() const { return m_password; }
    void setPassword(const QString& value);
    const QString& confirm() const { return m_confirm; }
    void setConfirm(const QString& value);
    const QString& current() const { return m_current; }
    void setCurrent(const QString& value);

    // Unlock: a password. Create: a password repeated exactly. Change: that, and the current one.
    // No rule on length or content.
    bool canSubmit() const;
    bool busy() const { return m_busy; }
    // The failure of the last submission, shown word for word; empty when there is none.
    const QString& error() const { return m_error; }

    // Starts a presentation of the sheet of that kind (its raw text) with everything empty.
    Q_INVOKABLE void present(const QString& kind);
    void present(Kind kind);
    // The primary button and Return: starts the kind's lock operation, unless the button is
    // disabled (nothing running may be doubled, and canSubmit must hold).
    Q_INVOKABLE void submit();
    // The sheet was closed by the user: the presentation ends, its fields are cleared. A running
    // submission goes on and decides what the presentation ends in.
    Q_INVOKABLE void dismiss();

signals:
    void lockChanged();
    void kindChanged();
    void presentedChanged();
    void fieldsChanged();
    void busyChanged();
    void errorChanged();
    // The lock operation of a presentation of `kind` succeeded.
    void succeeded(const QString& kind);
    // A presentation ended without success.
    void abandoned();
    // The user closed the sheet.
    void dismissed();
    // Success: the presenter closes the sheet.
    void closeRequested();

private:
    // Takes the answer of the submission made during presentation number `presentation`.
    void finishSubmission(quint64 presentation, Kind kind, const std::optional<QString>& failure);
    void clearFields();
    // What is wrong with the password file, when it cannot be used at all.
    std::optional<QString> fileTrouble() const;
    void setPresented(bool value);
    void setBusy(bool value);
    void setError(const QString& value);

    QPointer<HiddenLock> m_lock;
    Kind m_kind = Kind::unlock;
    bool m_presented = false;
    // Counts presentations, so that a late answer cannot touch a newer presentation's state.
    quint64 m_presentation = 0;
    QString m_password;
    QString m_confirm;
    QString m_current;
    bool m_busy = false;
    QString m_error;
};

} // namespace brc
