/*
 * Keeps a salted, iterated SHA-256 digest of a password in a file and tracks whether the list
 * behind it is open. The constructor loads and checks the record; later operations either settle
 * at once or hand the slow derivation to a pool task, which posts its result back to the lock. The
 * task shares only the cancel flag with the lock, so record, trouble and unlocked state change in
 * the lock's own methods. Answers that need no derivation go through the event queue, so their
 * callback does not run inside the call that was refused. A new record enters memory only after it
 * has been written to disk.
 */
#include "HiddenLock.h"

#include "BackgroundWork.h"
#include "JsonFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <cmath>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace brc {

namespace detail {
// Tests replace the derivation to see on which thread it runs.
QByteArray (*deriveCall)(const QString&, const QByteArray&, qint64,
                         const std::atomic<bool>*) = HiddenLock::deriveHash;
} // namespace detail

namespace {

// These names are the file format: toJson writes them and fromJson looks them up, so renaming one
// makes existing password files unreadable.
constexpr auto versionKey = "version";
constexpr auto iterationsKey = "iterations";
constexpr auto saltKey = "salt";
constexpr auto hashKey = "hash";

// The size of a SHA-256 digest in bytes. deriveHash sizes its buffer by it, and finishSetting
// takes a digest of another size as a failed derivation.
constexpr int digestSize = 32;
// The user is waiting on the sheet: ahead of background work in the pool.
constexpr int userInitiatedPriority = 1;

// A JSON number that is a whole number a 64-bit integer holds.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bounds lie just inside the 64-bit range, which ends near 9.22e18. 1.5 fails the first
    // test and 1e19 the last.
    if (std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return value.toInteger();
}

// Overwrites the characters when this is the only copy. A copy someone else still holds is
// theirs to clear, and a shared or static buffer must not change under its other owners.
void wipe(QString& text)
{
    // The isDetached test has to come first: data() on a shared buffer would detach, and only the
    // fresh copy would be cleared.
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text = QString();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes = QByteArray();
}

// One round: out = SHA-256(first ‖ second). `out` may be `first`.
bool digestRound(EVP_MD_CTX* context, const EVP_MD* sha256, const QByteArray& first, const QByteArray& second,
                 unsigned char* out)
{
    // Both inputs are consumed before EVP_DigestFinal_ex writes, which is why `out` may point into
    // `first`. The init call starts the context afresh, so one context serves all rounds.
    unsigned int length = 0;
    return EVP_DigestInit_ex(context, sha256, nullptr) == 1 &&
           EVP_DigestUpdate(context, first.constData(), size_t(first.size())) == 1 &&
           EVP_DigestUpdate(context, second.constData(), size_t(second.size())) == 1 &&
           EVP_DigestFinal_ex(context, out, &length) == 1 && length == digestSize;
}

// What the pool works out for one lock operation: whether a password matches a stored digest,
// a new digest of a password, or both. The passwords live only inside the task and are wiped as
// soon as their digests exist, so nothing that is posted back carries them.
struct DeriveResult {
    // Also false when no check was asked for, so it has a meaning only for a task that carries a
    // Check.
    bool matched = false;
    QByteArray digest; // of the new password; empty when there was none or the check failed
};

// Runs on a pool thread: first the check, if there is one, then the new digest, if there is one,
// and last the posting of the result. `then` is called with the lock and may change its state;
// run() itself must not touch the lock.
class DeriveTask final : public QRunnable {
public:
    // Salt and iteration count must be those stored with `expected`; with others even the right
    // password gives a different digest.
    struct Check {
        QString password;
        QByteArray salt;
        qint64 iterations = 0;
        QByteArray expected;
    };
    // The result carries back only the digest, so the caller keeps its own copy of the salt and
    // count for the new record.
    struct Make {
        QString password;
        QByteArray salt;
        qint64 iterations = 0;
    };
    using Then = std::function<void(HiddenLock&, DeriveResult)>;

    DeriveTask(HiddenLock* lock, std::shared_ptr<std::atomic<bool>> cancelled, std::optional<Check> check,
               std::optional<Make> make, Then then)
        : m_lock(lock), m_cancelled(std::move(cancelled)), m_check(std::move(check)), m_make(std::move(make)),
          m_then(std::move(then))
    {
        // The pool deletes the task after run(), so startDerivation keeps no pointer to it.
        setAutoDelete(true);
    }

    // Clears the passwords also when the task is destroyed without having run.
    ~DeriveTask() override { wipePasswords(); }

    void run() override
    {
        DeriveResult result;
        // Without a check this is true at once, so setting a first password goes straight to the
        // derivation below.
        const bool checked = !m_check || [&] {
            QByteArray digest =
                detail::deriveCall(m_check->password, m_check->salt, m_check->iterations, m_cancelled.get());
            wipe(m_check->password);
            // A failed or cancelled derivation gives an empty digest. It cannot match, because
            // storedSaltAndHash lets no empty stored digest through.
            result.matched = HiddenLock::constantTimeEqual(digest, m_check->expected);
            wipe(digest);
            return result.matched;
        }();
        // A new password is derived only once the current one is proven.
        if (m_make && checked)
            result.digest =
                detail::deriveCall(m_make->password, m_make->salt, m_make->iterations, m_cancelled.get());
        // After a failed check the new password was not used and is still here; it is cleared
        // before the result is posted.
        wipePasswords();

        postToGui(m_lock, [then = std::move(m_then), result = std::move(result)](HiddenLock& lock) mutable {
            then(lock, std::move(result));
        });
    }

private:
    void wipePasswords()
    {
        if (m_check)
            wipe(m_check->password);
        if (m_make)
            wipe(m_make->password);
    }

    QPointer<HiddenLock> m_lock;
    // Ownership is shared so that a task still running after the lock is destroyed can read the
    // flag.
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    std::optional<Check> m_check;
    std::optional<Make> m_make;
    Then m_then;
};

void startDerivation(HiddenLock* lock, std::shared_ptr<std::atomic<bool>> cancelled,
                     std::optional<DeriveTask::Check> check, std::optional<DeriveTask::Make> make,
                     DeriveTask::Then then)
{
    // A priority above the default 0 puts the task ahead of waiting work; jobs already running are
    // not interrupted.
    QThreadPool::globalInstance()->start(
        new DeriveTask(lock, std::move(cancelled), std::move(check), std::move(make), std::move(then)),
        userInitiatedPriority);
}

// The stored salt and digest of a record, or none when either does not decode or the digest is
// empty: such a record matches no password.
std::optional<std::pair<QByteArray, QByteArray>> storedSaltAndHash(const HiddenLock::Record& record)
{
    // The record keeps salt and digest as text, so they are decoded again for each operation that
    // checks a password.
    auto salt = decodeStrictBase64(record.salt);
    auto hash = decodeStrictBase64(record.hash);
    if (!salt || !hash || hash->isEmpty())
        return std::nullopt;
    return std::pair{std::move(*salt), std::move(*hash)};
}

} // namespace

// Stricter than QByteArray::fromBase64, which by default skips characters outside the alphabet and
// would turn damaged text into some other salt or digest. "QUI=" gives the bytes "AB"; "QU*="
// gives none.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two "=" at the end count as padding. "A===" is refused, because the loop still meets
    // the first "=" and that is not in the alphabet.
    const qsizetype padding = text.endsWith(QLatin1String("==")) ? 2 : text.endsWith(u'=') ? 1 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                                (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
    }
    // Empty text gets this far and gives an empty array, not none, so callers test for emptiness
    // themselves.
    return QByteArray::fromBase64(text.toLatin1());
}

// ---- the record

std::optional<HiddenLock::Record> HiddenLock::Record::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const std::optional<qint64> version = wholeNumber(object.value(QLatin1String(versionKey)));
    const std::optional<qint64> iterations = wholeNumber(object.value(QLatin1String(iterationsKey)));
    const QJsonValue salt = object.value(QLatin1String(saltKey));
    const QJsonValue hash = object.value(QLatin1String(hashKey));
    // Only presence and type are settled here. Version, iteration limits and base64 are left to
    // load, which reports them as different troubles.
    if (!version || !iterations || !salt.isString() || !hash.isString())
        return std::nullopt;
    return Record{*version, *iterations, salt.toString(), hash.toString()};
}

QJsonValue HiddenLock::Record::toJson() const
{
    return QJsonObject{{QLatin1String(versionKey), version},
                       {QLatin1String(iterationsKey), iterations},
                       {QLatin1String(saltKey), salt},
                       {QLatin1String(hashKey), hash}};
}

QString HiddenLock::Trouble::message() const
{
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("the password file could not be read: ") + reason;
    case Kind::tooNew:
        return QStringLiteral("the password was saved by a newer version (v") + QString::number(version) +
               QStringLiteral(") — ") + QStringLiteral("this build will not guess at it");
    case Kind::writeFailed:
        return QStringLiteral("the password could not be saved: ") + reason;
    case Kind::incomplete:
        return QStringLiteral("the password file is incomplete — set a new password");
    case Kind::noPassword:
        return QStringLiteral("no password has been set yet");
    case Kind::wrongPassword:
        return QStringLiteral("that password does not match");
    case Kind::emptyPassword:
        return QStringLiteral("a password cannot be empty");
    }
    return {};
}

// ---- the lock

HiddenLock::HiddenLock(const QString& root, QObject* parent)
    : QObject(parent), m_file(root + QLatin1Char('/') + QLatin1String(fileName))
{
    // Nothing can be connected to this object yet, so the signals load emits here reach no one;
    // the first state has to be read after construction.
    load();
}

HiddenLock::~HiddenLock()
{
    // Derivations under way see the flag at their next look and give up; the destructor does not
    // wait for them.
    m_cancelled->store(true);
}

void HiddenLock::setUnlocked(bool value)
{
    // Staying silent on an equal value lets callers assign without checking first. The new value
    // is stored before the signal, so a slot that reads it sees the new state.
    if (m_isUnlocked == value)
        return;
    m_isUnlocked = value;
    emit isUnlockedChanged();
}

void HiddenLock::setHasPassword(bool value)
{
    if (m_hasPassword == value)
        return;
    m_hasPassword = value;
    emit hasPasswordChanged();
}

void HiddenLock::setTrouble(std::optional<Trouble> value)
{
    if (m_trouble == value)
        return;
    m_trouble = std::move(value);
    emit troubleChanged();
}

void HiddenLock::setRecord(std::optional<Record> value)
{
    m_record = std::move(value);
}

// Hands over an outcome that is known already, from the event loop and not from inside the
// caller's own call. With `this` as context the call is dropped when the lock is destroyed first.
void HiddenLock::finishLater(OutcomeCallback done, Outcome outcome)
{
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), outcome = std::move(outcome)] {
            if (done)
                done(outcome);
        },
        Qt::QueuedConnection);
}

// Sets all state back, then sorts the file into one case: missing, unreadable, not a record, too
// new, incomplete or usable. Only the last sets m_record, so in the others unlock has nothing to
// compare with and answers false.
void HiddenLock::load()
{
    setTrouble(std::nullopt);
    setRecord(std::nullopt);
    setHasPassword(false);

    auto bytes = readFileBytes(m_file);
    // The one problem that means "no password yet"; other read errors go on to be reported.
    if (!bytes && bytes.error() == ReadProblem::missing)
        return;
    // From here on the file counts as a password, usable or not: a broken file must not look
    // like "no password yet", which would let anyone set one and open the list.
    setHasPassword(true);
    if (!bytes) {
        setTrouble(Trouble::unreadable(m_file));
        keepDamagedAside();
        return;
    }
    const std::optional<QJsonValue> json = parseJSON(*bytes);
    const std::optional<Record> record = json ? Record::fromJson(*json) : std::nullopt;
    if (!record) {
        setTrouble(Trouble::unreadable(QStringLiteral("not a password record")));
        keepDamagedAside();
        return;
    }
    // A newer version's record is whole, only not this build's to read: it is left as it is.
    if (record->version > recordVersion) {
        // Decided before the limits and the base64 are looked at, since a newer version may have
        // other rules for them.
        setTrouble(Trouble::tooNew(record->version));
        return;
    }
    // The lower limit keeps out digests that are cheap to guess, the upper one bounds how long a
    // derivation can hold a pool thread.
    if (record->iterations < minimumIterations || record->iterations > maximumIterations) {
        setTrouble(Trouble::of(Trouble::Kind::incomplete));
        keepDamagedAside();
        return;
    }
    // Emptiness needs its own test, because decodeStrictBase64 accepts empty text.
    if (record->salt.isEmpty() || record->hash.isEmpty() || !decodeStrictBase64(record->salt) ||
        !decodeStrictBase64(record->hash)) {
        setTrouble(Trouble::of(Trouble::Kind::incomplete));
        keepDamagedAside();
        return;
    }
    setRecord(*record);
}

// Needs m_trouble to be set, since its message becomes part of the report: each branch of load
// calls setTrouble first.
void HiddenLock::keepDamagedAside()
{
    // Found again at a later start with the same bytes, the damage was told when it was kept.
    bool keptBefore = false;
    const std::optional<QString> copy = keepUnreadableAside(m_file, &keptBefore);
    // Remembered so that writeRecord tries the copy again before it replaces the damaged file.
    m_damagedNotKept = !copy;
    if (!keptBefore)
        m_damageReport = StorageTrouble{StorageTrouble::Kind::unreadable, m_file,
                                        m_trouble->message() +
                                            QStringLiteral("; the hidden videos stay hidden, and their list "
                                                           "stays locked until a password is set"),
                                        copy.value_or(QString())};
}

// Writes the record to disk and leaves m_record and the unlocked state to the caller, which
// changes them only on success. On failure the trouble is both set and returned.
HiddenLock::Outcome HiddenLock::writeRecord(const Record& record)
{
    if (m_damagedNotKept) {
        // A second try at the copy. If that fails too, the write goes ahead only when the file is
        // gone by now and there is nothing left to preserve.
        if (!keepUnreadableAside(m_file) && QFileInfo::exists(m_file))
            return std::unexpected(failWrite(QStringLiteral(
                "the damaged password file there could not be copied aside, so it was not replaced")));
        m_damagedNotKept = false;
    }
    // Encoding and writing errors meet here and are reported the same way.
    std::optional<QString> failure;
    auto bytes = encodeJSON(record.toJson(), false);
    if (!bytes)
        failure = bytes.error();
    else
        failure = writeFileAtomically(m_file, *bytes, NewFileAccess::ownerOnly);
    if (!failure)
        return {};
    const Trouble trouble = Trouble::writeFailed(*failure);
    setTrouble(trouble);
    return std::unexpected(trouble);
}

// Sets the trouble and returns it as well, so a caller can wrap it in std::unexpected. It also
// serves failures that come before the file is touched, such as a missing salt.
HiddenLock::Trouble HiddenLock::failWrite(const QString& reason)
{
    Trouble trouble = Trouble::writeFailed(reason);
    setTrouble(trouble);
    return trouble;
}

// Derives the digest in the pool and lets finishSetting save it. `iterations` should lie within
// minimumIterations and maximumIterations, or load will call the saved record incomplete at the
// next start.
void HiddenLock::setPassword(QString password, qint64 iterations, OutcomeCallback done)
{
    if (password.isEmpty()) {
        finishLater(std::move(done), std::unexpected(Trouble::of(Trouble::Kind::emptyPassword)));
        return;
    }
    const QByteArray salt = makeSalt();
    // makeSalt returns an empty array when it fails, so the size tells.
    if (salt.size() != saltSize) {
        wipe(password);
        finishLater(std::move(done),
                    std::unexpected(failWrite(QStringLiteral("no random salt could be made"))));
        return;
    }
    // The password moves into the task, which clears it; salt and count are captured for the
    // record still to be built.
    startDerivation(this, m_cancelled, std::nullopt, DeriveTask::Make{std::move(password), salt, iterations},
                    [salt, iterations, done = std::move(done)](HiddenLock& lock, DeriveResult result) {
                        lock.finishSetting(salt, iterations, std::move(result.digest), done);
                    });
}

void HiddenLock::finishSetting(const QByteArray& salt, qint64 iterations, QByteArray digest,
                               const OutcomeCallback& done)
{
    Outcome outcome;
    // An empty digest means the derivation failed or was cancelled; nothing is written then and
    // the old record stays in force.
    if (digest.size() != digestSize) {
        outcome = std::unexpected(failWrite(QStringLiteral("the digest could not be computed")));
    } else {
        const Record record{recordVersion, iterations, QString::fromLatin1(salt.toBase64()),
                            QString::fromLatin1(digest.toBase64())};
        outcome = writeRecord(record);
        // Memory follows the disk: after a failed write the earlier record, and whether the list
        // is open, stay as they were.
        if (outcome) {
            setRecord(record);
            setHasPassword(true);
            setTrouble(std::nullopt);
            setUnlocked(true); // whoever sets a password has the list open
        }
    }
    wipe(digest);
    if (done)
        done(outcome);
}

void HiddenLock::unlock(QString password, std::function<void(bool)> done)
{
    // Without a usable record the answer is a plain false, the same as for a wrong password;
    // neither sets a trouble.
    const auto stored = m_record ? storedSaltAndHash(*m_record) : std::nullopt;
    if (!stored) {
        wipe(password);
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                if (done)
                    done(false);
            },
            Qt::QueuedConnection);
        return;
    }
    startDerivation(
        this, m_cancelled,
        DeriveTask::Check{std::move(password), stored->first, m_record->iterations, stored->second},
        std::nullopt, [done = std::move(done)](HiddenLock& lock, DeriveResult result) {
            // The state changes before `done` is called, so the callback already finds the list
            // open.
            if (result.matched)
                lock.setUnlocked(true);
            if (done)
                done(result.matched);
        });
}

// One task does both halves, so the new digest is derived only after the current password has
// matched. The check uses the record's own iteration count and the new digest passwordIterations,
// so a change also brings an older count up to the present one.
void HiddenLock::changePassword(QString current, QString newPassword, OutcomeCallback done)
{
    // Moves `done` away and clears both passwords, so it may run only once; each use returns
    // straight after it.
    auto refuse = [&](Trouble::Kind kind) {
        wipe(current);
        wipe(newPassword);
        finishLater(std::move(done), std::unexpected(Trouble::of(kind)));
    };
    if (!m_record)
        return refuse(Trouble::Kind::noPassword);
    if (newPassword.isEmpty())
        return refuse(Trouble::Kind::emptyPassword);
    const auto stored = storedSaltAndHash(*m_record);
    // A record that does not decode matches no password, so this is answered like a mismatch,
    // without a derivation.
    if (!stored)
        return refuse(Trouble::Kind::wrongPassword);
    const QByteArray salt = makeSalt();
    if (salt.size() != saltSize) {
        wipe(current);
        wipe(newPassword);
        finishLater(std::move(done),
                    std::unexpected(failWrite(QStringLiteral("no random salt could be made"))));
        return;
    }
    startDerivation(
        this, m_cancelled,
        DeriveTask::Check{std::move(current), stored->first, m_record->iterations, stored->second},
        DeriveTask::Make{std::move(newPassword), salt, passwordIterations},
        [salt, done = std::move(done)](HiddenLock& lock, DeriveResult result) {
            // A mismatch goes only to the callback; the lock's trouble and record are left alone.
            if (!result.matched) {
                if (done)
                    done(std::unexpected(Trouble::of(Trouble::Kind::wrongPassword)));
                return;
            }
            // Done before saving, so the list opens even when the new record cannot be written;
            // finishSetting unlocks only on success.
            lock.setUnlocked(true); // the current password was given
            lock.finishSetting(salt, passwordIterations, std::move(result.digest), done);
        });
}

void HiddenLock::removePassword(QString current, OutcomeCallback done)
{
    const auto stored = m_record ? storedSaltAndHash(*m_record) : std::nullopt;
    if (!m_record || !stored) {
        wipe(current);
        forgetPassword();
        finishLater(std::move(done), {});
        return;
    }
    startDerivation(
        this, m_cancelled,
        DeriveTask::Check{std::move(current), stored->first, m_record->iterations, stored->second},
        std::nullopt, [done = std::move(done)](HiddenLock& lock, DeriveResult result) {
            // A default Outcome means success; only a mismatch puts an error in its place.
            Outcome outcome;
            if (result.matched)
                lock.forgetPassword();
            else
                outcome = std::unexpected(Trouble::of(Trouble::Kind::wrongPassword));
            if (done)
                done(outcome);
        });
}

void HiddenLock::forgetPassword()
{
    if (QFile::exists(m_file))
        QFile::remove(m_file); // a failed delete is found again at the next start
    // From here on the state is the one load leaves when the file is missing, with the list closed
    // as well.
    setRecord(std::nullopt);
    setHasPassword(false);
    setTrouble(std::nullopt);
    setUnlocked(false);
}

// ---- the digest

QByteArray HiddenLock::makeSalt()
{
    // The buffer starts out uninitialised, so on failure an empty array is returned in its place.
    QByteArray salt(saltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltSize) != 1)
        return {};
    return salt;
}

// The first round hashes salt then password, each further one the last digest then salt. With
// `iterations` at 3 that is one round before the loop and two inside it. Stored digests depend on
// this exact order, so changing it locks out existing passwords. Failure and cancellation both
// give an empty array.
QByteArray HiddenLock::deriveHash(const QString& password, const QByteArray& salt, qint64 iterations,
                                  const std::atomic<bool>* cancelled)
{
    QByteArray utf8 = password.toUtf8();
    QByteArray digest(digestSize, Qt::Uninitialized);
    // The pointer is taken once and written through in each round, so `digest` must not be copied
    // or resized before the loop ends.
    auto* out = reinterpret_cast<unsigned char*>(digest.data());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    bool ok = context && sha256 && digestRound(context, sha256, salt, utf8, out);
    // The password goes into the first round only, so its bytes can be cleared before the long
    // loop.
    wipe(utf8);
    for (qint64 round = 1; ok && round < iterations; ++round) {
        ok = digestRound(context, sha256, digest, salt, out);
        // Looking only every 4096 rounds keeps the test cheap; a set flag ends the loop the way a
        // failed round does.
        if (cancelled && round % 4096 == 0 && cancelled->load(std::memory_order_relaxed))
            ok = false;
    }
    // Both free calls accept null, so a failed allocation or fetch needs no branch of its own.
    EVP_MD_free(sha256);
    EVP_MD_CTX_free(context); // also clears the digest state
    if (!ok) {
        wipe(digest);
        return {};
    }
    return digest;
}

// The time taken depends on the length and not on where the first difference lies, so it does not
// tell how much of a digest was right. Digests of unequal size differ at once.
bool HiddenLock::constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace brc

#include "moc_HiddenLock.cpp"
