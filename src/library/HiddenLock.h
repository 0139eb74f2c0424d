#pragma once
// The password lock of the hidden videos.
//
// hidden.json in the support folder holds one Record: a random salt and an iterated SHA-256
// digest of the user's password, never the password itself. The lock knows whether a password
// exists and whether the hidden list is open for this run (never saved: every run starts
// locked). It lives on the GUI thread; deriving a digest (about 0.1 s at 200,000 rounds) runs on
// the thread pool, and every result comes back on the GUI thread through a callback.
//
// A password handed to the lock is kept only until its digest is derived: the worker wipes its
// copies then. It is never logged or written anywhere.

#include "StorageTrouble.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace brc {

class HiddenLock final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPassword READ hasPassword NOTIFY hasPasswordChanged)
    Q_PROPERTY(bool isUnlocked READ isUnlocked WRITE setUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(QString troubleMessage READ troubleMessage NOTIFY troubleChanged)

public:
    static constexpr auto fileName = "hidden.json";
    // The rounds of every record this program writes.
    static constexpr qint64 passwordIterations = 200000;
    // The rounds a record may hold: a number outside is damage (2^31 rounds would keep the
    // computer busy for minutes at every unlock; none would make the digest trivial).
    static constexpr qint64 minimumIterations = 1000;
    static constexpr qint64 maximumIterations = 10000000;
    static constexpr qint64 recordVersion = 1;
    static constexpr int saltSize = 32;

    // The content of hidden.json. Every field is required when reading; the integers must be
    // whole numbers and the texts texts. salt and hash are base64 with "=" padding.
    struct Record {
        qint64 version = recordVersion;
        qint64 iterations = passwordIterations;
        QString salt;
        QString hash;

        static std::optional<Record> fromJson(const QJsonValue& json);
        QJsonValue toJson() const;
        bool operator==(const Record&) const = default;
    };

    // What went wrong; message() is the sentence the user reads.
    struct Trouble {
        enum class Kind {
            unreadable,
            tooNew,
            writeFailed,
            incomplete,
            noPassword,
            wrongPassword,
            emptyPassword
        };

        Kind kind = Kind::unreadable;
        QString reason;     // unreadable, writeFailed
        qint64 version = 0; // tooNew

        static Trouble unreadable(QString reason) { return {Kind::unreadable, std::move(reason), 0}; }
        static Trouble tooNew(qint64 version) { return {Kind::tooNew, {}, version}; }
        static Trouble writeFailed(QString reason) { return {Kind::writeFailed, std::move(reason), 0}; }
        static Trouble of(Kind kind) { return {kind, {}, 0}; }

        QString message() const;
        bool operator==(const Trouble&) const = default;
    };

    // Succeeded, or the trouble that stopped it.
    using Outcome = std::expected<void, Trouble>;
    using OutcomeCallback = std::function<void(const Outcome&)>;

    // The lock of the support folder `root`: reads root/hidden.json at once (see load).
    explicit HiddenLock(const QString& root, QObject* parent = nullptr);
    ~HiddenLock() override;

    // A password file exists, also when it could not be used.
    bool hasPassword() const { return m_hasPassword; }
    // The hidden list is open for this run.
    bool isUnlocked() const { return m_isUnlocked; }
    // Locking sets it to false; nothing else should set it from outside.
    void setUnlocked(bool value);
    // What is wrong with the password file, or with the last attempt to write it.
    const std::optional<Trouble>& trouble() const { return m_trouble; }
    QString troubleMessage() const { return m_trouble ? m_trouble->message() : QString(); }
    const QString& file() const { return m_file; }
    // The usable record, when one was loaded or set.
    const std::optional<Record>& record() const { return m_record; }

    // Reads hidden.json. A missing file means no password; a file that cannot be read, is not a
    // record, is of a newer version, lacks its salt or digest or holds a number of rounds outside
    // minimumIterations … maximumIterations counts as a password (so the user cannot silently
    // start over) but is not kept, and sets trouble. Never writes hidden.json: a damaged one (all
    // but the newer version) is copied aside as "hidden.json.unreadable-<stamp>", so that the
    // password set in its place loses nothing, and a report of it waits in takeDamageReport.
    void load();
    // What load found damaged, for the user to hear once: none when the file is whole, or when
    // the same damage was kept aside at an earlier start. Taken, it is gone.
    std::optional<StorageTrouble> takeDamageReport() { return std::exchange(m_damageReport, std::nullopt); }

    // Makes a record with a new salt for `password` and writes it; on success the list is
    // unlocked. An empty password fails with emptyPassword; a failed write with writeFailed
    // (also set as trouble), leaving the old record and file in force. `done` is called on the
    // GUI thread after this call has returned, unless the lock is gone by then.
    void setPassword(QString password, qint64 iterations, OutcomeCallback done);

    // Calls `done` with true and unlocks the list when the password matches the record; with
    // false (changing nothing) when it does not or there is no usable record.
    void unlock(QString password, std::function<void(bool)> done);

    // Checks, in this order: a usable record exists (noPassword), the new password is not empty
    // (emptyPassword), the current one matches (wrongPassword); then sets the new one with
    // passwordIterations, as setPassword does.
    void changePassword(QString current, QString newPassword, OutcomeCallback done);

    // Deletes the password file and forgets the record; the hidden set itself is untouched. With
    // a usable record the current password must match first (wrongPassword otherwise, nothing
    // changes); without one (none set, or an unusable file) it goes at once.
    void removePassword(QString current, OutcomeCallback done);

    // Writes the record to hidden.json atomically; on failure sets trouble to writeFailed and
    // returns it. A damaged file that could not be copied aside is not written over.
    Outcome writeRecord(const Record& record);

    // 32 bytes from the system's cryptographic random generator.
    static QByteArray makeSalt();
    // SHA-256(salt ‖ UTF-8 of the password as typed), then iterations − 1 times
    // SHA-256(previous digest ‖ salt); one round when iterations is 1 or less. 32 bytes; empty
    // when `cancelled` became true on the way (the lock is going away, the program quits).
    static QByteArray deriveHash(const QString& password, const QByteArray& salt, qint64 iterations,
                                 const std::atomic<bool>* cancelled = nullptr);
    // Whether the bytes are equal, looking at every byte whatever the first difference; false
    // when the lengths differ.
    static bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

signals:
    void hasPasswordChanged();
    void isUnlockedChanged();
    void troubleChanged();

private:
    void setHasPassword(bool value);
    void setTrouble(std::optional<Trouble> value);
    void setRecord(std::optional<Record> value);
    // Calls `done` with `outcome` on the GUI thread once this call has returned.
    void finishLater(OutcomeCallback done, Outcome outcome);
    // Sets trouble to writeFailed(reason) and returns it.
    Trouble failWrite(const QString& reason);
    // Writes the record of a newly derived digest and opens the list, then calls `done`.
    void finishSetting(const QByteArray& salt, qint64 iterations, QByteArray digest,
                       const OutcomeCallback& done);
    // Deletes the file (a failed delete is ignored) and clears every flag.
    void forgetPassword();
    // Copies the damaged file aside and notes the report of it.
    void keepDamagedAside();

    // Set when the lock goes: a digest still being worked out for it stops.
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    bool m_hasPassword = false;
    bool m_isUnlocked = false;
    std::optional<Trouble> m_trouble;
    QString m_file;
    std::optional<Record> m_record;
    std::optional<StorageTrouble> m_damageReport;
    bool m_damagedNotKept = false; // the damaged file could not be copied aside yet
};

// The bytes of a strict base64 text (standard alphabet, "=" padding, no line breaks, a length
// divisible by 4), or none when the text is not one.
std::optional<QByteArray> decodeStrictBase64(const QString& text);

} // namespace brc
