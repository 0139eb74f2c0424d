// The password lock of the hidden list: the digest, what reaches hidden.json, setting,
// unlocking, changing and removing the password, and password files that cannot be used.

#include "library/HiddenLock.h"

#include "TestSupport.h"
#include "library/JsonFile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace brc::detail {
// The call that works out a password digest. WatchDerivations puts its own function here to count
// the calls and note their thread, and puts HiddenLock::deriveHash back at its end.
extern QByteArray (*deriveCall)(const QString&, const QByteArray&, qint64, const std::atomic<bool>*);
}

using namespace brc;
using namespace brc::test;

namespace {

using Kind = HiddenLock::Trouble::Kind;

// Few rounds keep the tests quick; the rule is the same at 200,000.
constexpr qint64 fewRounds = HiddenLock::minimumIterations;

// 32 bytes in base64, which makes 44 characters with one "=" at the end. It has the form of a salt
// or a hash and serves where a record only has to load.
QString validBase64()
{
    return QString::fromLatin1(QByteArray(32, 'x').toBase64());
}

// The salt is fixed so that digests can be compared with a known answer. It begins with a zero
// byte, so code that took it for a C string would get a different digest.
QByteArray sequenceSalt()
{
    QByteArray salt;
    for (int i = 0; i < 32; ++i)
        salt.append(char(i));
    return salt;
}

// The digest worked out the plain way, with Qt's SHA-256 rather than OpenSSL's.
QByteArray expectedDigest(const QString& password, const QByteArray& salt, qint64 iterations)
{
    // The first round hashes the salt followed by the password, and the later rounds hash the last
    // digest followed by the salt. The order of the two parts differs, and stored hashes match
    // only if both are kept.
    QByteArray digest = QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
    // Counting starts at 1 because the line above was the first round: three iterations run this
    // loop twice, and 0 or a negative number does not run it at all.
    for (qint64 i = 1; i < iterations; ++i)
        digest = QCryptographicHash::hash(digest + salt, QCryptographicHash::Sha256);
    return digest;
}

// Compact JSON has no spaces, and QJsonObject keeps its keys sorted, so the text starts with the
// hash and ends with the version. Tests below rely on the exact spelling when they replace parts
// such as "version":1.
QByteArray recordText(qint64 version, qint64 iterations, const QString& salt, const QString& hash)
{
    return QJsonDocument(
               QJsonObject{{"version", version}, {"iterations", iterations}, {"salt", salt}, {"hash", hash}})
        .toJson(QJsonDocument::Compact);
}

// Turns an outcome into text, so that a failed check prints the lock's message and not just true
// or false.
std::string message(const HiddenLock::Outcome& outcome)
{
    return outcome ? std::string("(succeeded)") : outcome.error().message().toStdString();
}

// Runs one lock operation to its end on the event loop.
HiddenLock::Outcome finish(const std::function<void(HiddenLock::OutcomeCallback)>& start)
{
    // Empty until the callback has run, which is what the wait below looks for. The callback
    // arrives through the event loop, so without that wait it would not be seen.
    std::optional<HiddenLock::Outcome> outcome;
    start([&](const HiddenLock::Outcome& result) { outcome = result; });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    // If the wait times out, the check above has already failed the test; the caller then gets an
    // ordinary failure instead of reading an empty optional.
    return outcome.value_or(std::unexpected(HiddenLock::Trouble::unreadable("never finished")));
}

// The rounds can be chosen here, and few are the default. Changing a password takes no such
// number, so the tests that change one pay for the full rounds.
HiddenLock::Outcome setPassword(HiddenLock& lock, const QString& password, qint64 iterations = fewRounds)
{
    return finish([&](auto done) { lock.setPassword(password, iterations, std::move(done)); });
}

HiddenLock::Outcome changePassword(HiddenLock& lock, const QString& current, const QString& next)
{
    return finish([&](auto done) { lock.changePassword(current, next, std::move(done)); });
}

HiddenLock::Outcome removePassword(HiddenLock& lock, const QString& current)
{
    return finish([&](auto done) { lock.removePassword(current, std::move(done)); });
}

bool unlock(HiddenLock& lock, const QString& password)
{
    // Three states are needed: no answer yet, a match and no match. A plain bool could not tell a
    // wrong password from an answer still on its way.
    std::optional<bool> matched;
    lock.unlock(password, [&](bool result) { matched = result; });
    EXPECT_TRUE(waitUntil([&] { return matched.has_value(); }));
    return matched.value_or(false);
}

} // namespace

// ---- the digest

struct DigestCase {
    const char* name;
    QString password;
    qint64 iterations;
};

// Adds nothing to the gtest base; it is there to give the parameterized test its name and its
// parameter type.
class HiddenLockDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(HiddenLockDigest, MatchesThePlainComputation)
{
    const DigestCase& c = GetParam();
    const QByteArray salt = sequenceSalt();
    // Calls the digest directly, without a lock, a file or a thread, so a failure here points at
    // the computation.
    const QByteArray digest = HiddenLock::deriveHash(c.password, salt, c.iterations);
    EXPECT_EQ(digest.size(), 32);
    EXPECT_EQ(digest.toHex().toStdString(),
              expectedDigest(c.password, salt, c.iterations).toHex().toStdString());
}

// The cases for 0 and -4 pin that deriveHash does at least one round. Two rounds is the first
// count at which the repeated step matters. The password with spaces around it and umlauts shows
// that the text is hashed untrimmed and as UTF-8, and an empty one still gives a digest: refusing
// it is left to the lock.
INSTANTIATE_TEST_SUITE_P(
    HiddenLock, HiddenLockDigest,
    ::testing::Values(DigestCase{"OneRound", "secret", 1}, DigestCase{"NoRoundsIsOne", "secret", 0},
                      DigestCase{"NegativeIsOne", "secret", -4}, DigestCase{"TwoRounds", "secret", 2},
                      DigestCase{"SeveralRounds", "secret", 17},
                      DigestCase{"UntrimmedNonAscii", QString::fromUtf8(" pässwörd "), 5},
                      DigestCase{"EmptyText", "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HiddenLock, DigestMatchesAKnownAnswer)
{
    // Worked out with Python's hashlib: salt = bytes 0…31, three rounds.
    const QByteArray digest = HiddenLock::deriveHash(QString::fromUtf8("pässwörd"), sequenceSalt(), 3);
    // The cases above compare two computations that could share one mistake, such as the order of
    // salt and password. A fixed answer worked out elsewhere would show it, and it also holds the
    // format steady for files already written.
    EXPECT_EQ(digest.toHex(), "6e6197fa622af8066b41b1ae9c6e73e5156f86e1ab00e17b32baf27d7a2134be");
}

TEST(HiddenLock, ComparisonNeedsEqualLengthAndEveryByte)
{
    // Ten bytes. The cases change the last byte, change the first, drop one and add a zero byte,
    // so a comparison that stops early or overlooks the length fails at least one of them.
    const QByteArray a = QByteArray::fromHex("00112233445566778899");
    struct Case {
        QByteArray other;
        bool equal;
    };
    const Case cases[] = {
        {a, true},
        {QByteArray::fromHex("00112233445566778898"), false}, // last byte
        {QByteArray::fromHex("01112233445566778899"), false}, // first byte
        {a.left(9), false},                                   // a prefix
        {a + '\0', false},                                    // longer
    };
    for (const Case& c : cases)
        EXPECT_EQ(HiddenLock::constantTimeEqual(a, c.other), c.equal) << c.other.toHex().toStdString();
    // Two empty arrays count as equal: the lengths agree and no byte differs.
    EXPECT_TRUE(HiddenLock::constantTimeEqual({}, {}));
}

TEST(HiddenLock, SaltsAreFreshRandomBytes)
{
    const QByteArray first = HiddenLock::makeSalt();
    EXPECT_EQ(first.size(), 32);
    // Two random salts of 32 bytes agree with a chance of 1 in 2^256, so equal ones would mean a
    // constant or a repeated seed.
    EXPECT_NE(first, HiddenLock::makeSalt());
}

// ---- setting and unlocking

TEST(HiddenLock, WithoutAFileThereIsNoPasswordAndNothingIsWritten)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    EXPECT_FALSE(lock.hasPassword());
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_FALSE(lock.trouble());
    EXPECT_FALSE(lock.record());
    // Asking to unlock without a password is answered with false and is not an error.
    EXPECT_FALSE(unlock(lock, "anything"));
    EXPECT_EQ(message(changePassword(lock, "a", "b")), "no password has been set yet");
    // Checked last, so that it covers building the lock as well as the failed unlock and the
    // failed change.
    EXPECT_TRUE(folder.entries().isEmpty());
}

TEST(HiddenLock, SettingAPasswordWritesOnlyTheCompactRecordAndUnlocks)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    int unlockedSignals = 0;
    // Connected before the password is set, so the count covers the whole operation. One signal is
    // expected: setting opens the lock once, with no change back and forth on the way.
    QObject::connect(&lock, &HiddenLock::isUnlockedChanged, [&] { ++unlockedSignals; });

    ASSERT_EQ(message(setPassword(lock, "correct horse")), "(succeeded)");
    EXPECT_TRUE(lock.hasPassword());
    EXPECT_TRUE(lock.isUnlocked());
    EXPECT_EQ(unlockedSignals, 1);
    EXPECT_FALSE(lock.trouble());

    // Comparing the whole list also shows that no temporary file is left beside the new one.
    EXPECT_EQ(folder.entries(), QStringList{"hidden.json"});
    const QByteArray text = readAll(folder.file("hidden.json"));
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains(' '));
    // The password itself must not reach the disk. The search is for part of it, so that a split
    // or altered copy would have a harder time slipping by.
    EXPECT_FALSE(text.contains("correct"));
    const QJsonObject object = readObject(folder.file("hidden.json"));
    QStringList keys = object.keys();
    // Sorted so that the check depends on which keys there are and not on their order. A fifth key
    // would fail it too.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"hash", "iterations", "salt", "version"}));
    EXPECT_EQ(object.value("version").toInteger(), 1);
    EXPECT_EQ(object.value("iterations").toInteger(), fewRounds);
    const QString salt = object.value("salt").toString();
    const QString hash = object.value("hash").toString();
    // 32 bytes take 11 groups of three, the last one padded, and each group gives 4 characters: 11
    // × 4 = 44.
    EXPECT_EQ(salt.size(), 44);
    EXPECT_EQ(hash.size(), 44);
    const QByteArray saltBytes = QByteArray::fromBase64(salt.toLatin1());
    EXPECT_EQ(saltBytes.size(), 32);
    // The salt is new each time, so the expected digest can be worked out only with the salt just
    // read from the file.
    EXPECT_EQ(QByteArray::fromBase64(hash.toLatin1()), expectedDigest("correct horse", saltBytes, fewRounds));
    // The record held in memory has to agree with the file, because later unlocks use it without
    // reading the file again.
    EXPECT_EQ(lock.record(), (HiddenLock::Record{1, fewRounds, salt, hash}));
}

TEST(HiddenLock, ANewLockStartsLockedAndOnlyTheRightPasswordOpensIt)
{
    TempFolder folder;
    {
        // The first lock ends with this block, so the second one knows only what was written to
        // the disk. Being unlocked is not written, which is why the second starts locked.
        HiddenLock first(folder.path());
        ASSERT_EQ(message(setPassword(first, "correct horse")), "(succeeded)");
    }
    HiddenLock lock(folder.path());
    EXPECT_TRUE(lock.hasPassword());
    EXPECT_FALSE(lock.isUnlocked());

    // Another case, a space at the end and an empty text are all refused: the password is compared
    // as typed, neither trimmed nor folded.
    EXPECT_FALSE(unlock(lock, "Correct horse"));
    EXPECT_FALSE(unlock(lock, "correct horse "));
    EXPECT_FALSE(unlock(lock, ""));
    EXPECT_FALSE(lock.isUnlocked());
    // A wrong guess is an ordinary answer. Trouble is for a file that cannot be used or written.
    EXPECT_FALSE(lock.trouble());

    EXPECT_TRUE(unlock(lock, "correct horse"));
    EXPECT_TRUE(lock.isUnlocked());
    // Locking again needs no password.
    lock.setUnlocked(false);
    EXPECT_FALSE(lock.isUnlocked());
}

TEST(HiddenLock, AHandWrittenRecordIsVerifiedWithItsOwnRounds)
{
    // The rounds as stored; a Mac writes "/" as "\/".
    TempFolder folder;
    // Bytes of 0xFF turn into "/" in base64 nearly throughout, which gives the escaping below
    // something to work on.
    const QByteArray salt(32, '\xff');
    // 1234 differs from both the few rounds of these tests and the full rounds of a changed
    // password, so the right password matches only if the record's own number is used.
    const QByteArray hash = expectedDigest("open sesame", salt, 1234);
    QByteArray text =
        recordText(1, 1234, QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
    text.replace("/", "\\/");
    // Makes sure the text really holds an escaped slash; without one the test would pass and show
    // nothing about them.
    ASSERT_TRUE(text.contains("\\/"));
    writeAll(folder.file("hidden.json"), text);

    HiddenLock lock(folder.path());
    ASSERT_TRUE(lock.record());
    EXPECT_EQ(lock.record()->iterations, 1234);
    EXPECT_FALSE(unlock(lock, "open sesame!"));
    EXPECT_TRUE(unlock(lock, "open sesame"));
}

// A digest still being worked out when the lock goes (the program quits) stops: 10,000,000
// rounds, the most a record may ask for, would otherwise keep the pool, and the exit, waiting.
TEST(HiddenLock, ADigestStopsWhenTheLockGoes)
{
    TempFolder folder;
    writeAll(folder.file("hidden.json"),
             recordText(1, HiddenLock::maximumIterations, validBase64(), validBase64()));
    // Held by pointer so that the lock can be destroyed at a chosen moment, while its digest is
    // still being worked out.
    auto lock = std::make_unique<HiddenLock>(folder.path());
    // The highest number of rounds is still accepted. Had the record been refused, there would be
    // no digest to stop and the test would prove nothing.
    ASSERT_TRUE(lock->record());
    bool answered = false;
    lock->unlock("guess", [&](bool) { answered = true; });
    lock.reset();
    // One second is far less than that many rounds need, so the pool can be empty in time only if
    // the digest was told to stop.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(1000));
    // Lets the event loop deliver anything still queued. Without it the answer might merely be
    // waiting, and the check below would pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST(HiddenLock, AnEmptyPasswordIsRefusedWhenSettingAndChanging)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    EXPECT_EQ(message(setPassword(lock, "")), "a password cannot be empty");
    EXPECT_FALSE(lock.hasPassword());
    // The refusal comes before anything is written.
    EXPECT_TRUE(folder.entries().isEmpty());

    ASSERT_TRUE(setPassword(lock, "old"));
    // The bytes are kept for comparison because a rewrite with the same password would also get a
    // new salt; equal bytes mean the file was left alone.
    const QByteArray before = readAll(folder.file("hidden.json"));
    EXPECT_EQ(message(changePassword(lock, "old", "")), "a password cannot be empty");
    EXPECT_EQ(readAll(folder.file("hidden.json")), before);
}

TEST(HiddenLock, ChangingNeedsTheCurrentPasswordAndWritesFullRounds)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    ASSERT_TRUE(setPassword(lock, "old"));
    const QByteArray before = readAll(folder.file("hidden.json"));
    // Setting the password left the lock open. It is closed here so that the checks can show a
    // wrong password does not open it and a successful change does.
    lock.setUnlocked(false);

    EXPECT_EQ(message(changePassword(lock, "wrong", "new")), "that password does not match");
    EXPECT_EQ(readAll(folder.file("hidden.json")), before);
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_FALSE(lock.trouble());

    ASSERT_EQ(message(changePassword(lock, "old", "new")), "(succeeded)");
    EXPECT_TRUE(lock.isUnlocked());
    // The old record had only the few rounds of these tests. The new one does not inherit them.
    EXPECT_EQ(readObject(folder.file("hidden.json")).value("iterations").toInteger(),
              HiddenLock::passwordIterations);

    // A fresh lock reads the file again, so this shows that the change reached the disk and the
    // old password is gone from it.
    HiddenLock reopened(folder.path());
    EXPECT_FALSE(unlock(reopened, "old"));
    EXPECT_TRUE(unlock(reopened, "new"));
}

TEST(HiddenLock, AFailedWriteIsReportedAndChangesNothingElse)
{
    TempFolder folder;
    // A plain file where a folder is needed makes the write fail for every user, while permission
    // bits would not stop root.
    writeAll(folder.file("blocker"), "a file where the support folder should be");
    HiddenLock lock(folder.file("blocker/support"));

    const HiddenLock::Outcome outcome = setPassword(lock, "secret");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, Kind::writeFailed);
    EXPECT_TRUE(outcome.error().message().startsWith("the password could not be saved: "));
    // A failed write is also kept as the lock's trouble, unlike a wrong password, so it can be
    // shown after the callback has run.
    EXPECT_EQ(lock.trouble(), outcome.error());
    // The new password must not count until it is saved: otherwise the lock would look set now and
    // have no password at the next start.
    EXPECT_FALSE(lock.hasPassword());
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_FALSE(lock.record());
}

// ---- removing

TEST(HiddenLock, RemovingNeedsTheCurrentPasswordAndLeavesNoPassword)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    ASSERT_TRUE(setPassword(lock, "secret"));

    EXPECT_EQ(message(removePassword(lock, "guess")), "that password does not match");
    // A refused removal leaves both the file and the lock's state as they were.
    EXPECT_TRUE(QFile::exists(folder.file("hidden.json")));
    EXPECT_TRUE(lock.hasPassword());

    ASSERT_EQ(message(removePassword(lock, "secret")), "(succeeded)");
    EXPECT_FALSE(QFile::exists(folder.file("hidden.json")));
    EXPECT_FALSE(lock.hasPassword());
    // With the password gone the lock is not left open either, so a later password does not find
    // it already unlocked.
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_FALSE(lock.record());
    EXPECT_FALSE(lock.trouble());
}

TEST(HiddenLock, RemovingWhenTheFileIsAlreadyGoneClearsEveryFlag)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    ASSERT_TRUE(setPassword(lock, "secret"));
    // The file goes without the lock knowing. The record in memory still lets it check the
    // password, and a file that is already missing counts as removed, not as a failure.
    ASSERT_TRUE(QFile::remove(folder.file("hidden.json")));

    ASSERT_EQ(message(removePassword(lock, "secret")), "(succeeded)");
    EXPECT_FALSE(lock.hasPassword());
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_FALSE(lock.record());
}

// ---- password files that cannot be used

struct BrokenFileCase {
    const char* name;
    QByteArray content; // empty: a folder stands where the file should be
    std::string message;
};

class HiddenLockBrokenFile : public ::testing::TestWithParam<BrokenFileCase> {};

TEST_P(HiddenLockBrokenFile, GivesItsMessageAndSurvivesUntilANewPasswordIsSet)
{
    const BrokenFileCase& c = GetParam();
    TempFolder folder;
    const QString path = folder.file("hidden.json");
    // A folder cannot be read as a file by any user, so this gives a read error that does not
    // depend on who runs the tests.
    if (c.content.isEmpty())
        QDir().mkpath(path);
    else
        writeAll(path, c.content);
    const std::string expected =
        c.content.isEmpty() ? "the password file could not be read: " + path.toStdString() : c.message;

    HiddenLock lock(folder.path());
    ASSERT_TRUE(lock.trouble());
    EXPECT_EQ(lock.trouble()->message().toStdString(), expected);
    EXPECT_EQ(lock.troubleMessage().toStdString(), expected);
    // An unusable file still counts as a password. If it did not, a damaged file would look the
    // same as a list that was never locked.
    EXPECT_TRUE(lock.hasPassword());
    EXPECT_FALSE(lock.record());

    EXPECT_FALSE(unlock(lock, "secret"));
    // There is no usable record to check the current password against, so the change fails before
    // it gets to matching. The next checks show that this failure does not take the place of the
    // file's own trouble.
    EXPECT_EQ(message(changePassword(lock, "secret", "other")), "no password has been set yet");
    EXPECT_FALSE(lock.isUnlocked());
    EXPECT_EQ(lock.trouble()->message().toStdString(), expected);
    // The attempts above must not touch the file. A folder has no content to compare.
    if (!c.content.isEmpty()) {
        EXPECT_EQ(readAll(path), c.content);
    }

    if (c.content.isEmpty())
        return; // a folder is not replaced by a file write; removing the password is the way out
    // Setting asks for no current password, which makes it the way out when the old record cannot
    // be read.
    ASSERT_EQ(message(setPassword(lock, "secret")), "(succeeded)");
    EXPECT_FALSE(lock.trouble());
    HiddenLock reopened(folder.path());
    EXPECT_TRUE(unlock(reopened, "secret"));
}

// Two kinds of failure are told apart. Text that does not parse, lacks keys or holds a wrong type
// is "not a password record"; the right form with values that cannot be used is "incomplete".
// Cutting at 30 characters ends inside the hash, 999 is one below the lowest number of rounds, and
// taking one character off the salt removes its "=" padding. The newer version is reported as such
// and not as damage.
INSTANTIATE_TEST_SUITE_P(
    HiddenLock, HiddenLockBrokenFile,
    ::testing::Values(
        BrokenFileCase{"Unreadable", {}, {}},
        BrokenFileCase{"Truncated", recordText(1, 200000, validBase64(), validBase64()).left(30),
                       "the password file could not be read: not a password record"},
        BrokenFileCase{"OtherJson", R"({"hidden":["a.mov"]})",
                       "the password file could not be read: not a password record"},
        BrokenFileCase{"AnArray", "[1,200000]", "the password file could not be read: not a password record"},
        BrokenFileCase{"IterationsAsText",
                       R"({"version":1,"iterations":"200000","salt":"eHh4","hash":"eHh4"})",
                       "the password file could not be read: not a password record"},
        BrokenFileCase{
            "FractionalVersion",
            recordText(1, 200000, validBase64(), validBase64()).replace("\"version\":1", "\"version\":1.5"),
            "the password file could not be read: not a password record"},
        BrokenFileCase{"NewerVersion", recordText(2, 200000, validBase64(), validBase64()),
                       "the password was saved by a newer version (v2) — this build will not guess at it"},
        BrokenFileCase{"EmptySalt", recordText(1, 200000, "", validBase64()),
                       "the password file is incomplete — set a new password"},
        BrokenFileCase{"HashNotBase64", recordText(1, 200000, validBase64(), "not base64!"),
                       "the password file is incomplete — set a new password"},
        BrokenFileCase{"SaltWithoutPadding", recordText(1, 200000, validBase64().chopped(1), validBase64()),
                       "the password file is incomplete — set a new password"},
        // Rounds outside what a record may hold: 2^31 kept an unlock busy for minutes, and none or
        // fewer were taken as one.
        BrokenFileCase{"NoRounds", recordText(1, 0, validBase64(), validBase64()),
                       "the password file is incomplete — set a new password"},
        BrokenFileCase{"NegativeRounds", recordText(1, -5, validBase64(), validBase64()),
                       "the password file is incomplete — set a new password"},
        BrokenFileCase{"TooFewRounds", recordText(1, 999, validBase64(), validBase64()),
                       "the password file is incomplete — set a new password"},
        BrokenFileCase{"TooManyRounds", recordText(1, qint64(1) << 31, validBase64(), validBase64()),
                       "the password file is incomplete — set a new password"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged password file (bytes after the record, a number JSON has no word for, rounds out of
// range, a record of the wrong form) opens nothing, not even with the password it was made with. It
// is kept aside as it was and reported once, so that the password set in its place loses nothing; a
// whole record of a newer version is not damage and stays as it is.
TEST(HiddenLock, ADamagedFileIsKeptAsideAndReportedOnceAndOpensNothing)
{
    // The record holds the true digest of "secret", so a lock that overlooked the damage would
    // open with that password and fail the test.
    const QByteArray salt = sequenceSalt();
    const QString hash = QString::fromLatin1(expectedDigest("secret", salt, fewRounds).toBase64());
    const QByteArray whole = recordText(1, fewRounds, QString::fromLatin1(salt.toBase64()), hash);
    struct Case {
        const char* name;
        QByteArray text;
        bool damaged;
    };
    // Each text but one starts from the whole record and changes a single thing. The rounds read
    // 1000 because fewRounds is that number; if it changed, the replacements would find nothing
    // and leave the record whole.
    const Case cases[] = {
        {"BytesAfterTheRecord", whole + "\n}", true},
        {"NotANumber", QByteArray(whole).replace("\"iterations\":1000", "\"iterations\":NaN"), true},
        {"RoundsOutOfRange", QByteArray(whole).replace("\"iterations\":1000", "\"iterations\":5"), true},
        {"OtherJson", R"({"hidden":["a.mov"]})", true},
        {"NewerVersion", QByteArray(whole).replace("\"version\":1", "\"version\":2"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.file("hidden.json");
        writeAll(path, c.text);
        {
            HiddenLock lock(folder.path());
            EXPECT_TRUE(lock.hasPassword());
            EXPECT_FALSE(lock.record());
            EXPECT_FALSE(unlock(lock, "secret"));
            EXPECT_FALSE(lock.isUnlocked());
            // Keeping aside is a copy, not a move: the file stays where it was until a new
            // password replaces it.
            EXPECT_EQ(readAll(path), c.text);
            const std::optional<StorageTrouble> report = lock.takeDamageReport();
            // Taking the report also clears it, so a second call finds none and the user is not
            // told twice.
            EXPECT_FALSE(lock.takeDamageReport());
            if (!c.damaged) {
                EXPECT_FALSE(report);
                EXPECT_TRUE(keptAsideCopies(path).isEmpty());
                // The rest concerns damaged files only. A newer version has neither a report nor a
                // copy to look at.
                continue;
            }
            ASSERT_TRUE(report);
            EXPECT_EQ(report->kind, StorageTrouble::Kind::unreadable);
            EXPECT_EQ(report->path, path);
            // The reason starts with the message the lock shows and may go on after it, so only
            // the beginning is compared.
            EXPECT_TRUE(report->reason.startsWith(lock.troubleMessage())) << report->reason.toStdString();
            EXPECT_EQ(readAll(report->keptCopy), c.text);
            // The copy holds a salt and a hash like the file itself, so it must not be open to
            // more users than the file was.
            EXPECT_EQ(QFile(report->keptCopy).permissions(), QFile(path).permissions());
        }
        // Found again at the next start, it was told when it was kept.
        HiddenLock again(folder.path());
        EXPECT_FALSE(again.takeDamageReport());
        ASSERT_EQ(message(setPassword(again, "new")), "(succeeded)");
        // Still a single copy: neither the second start nor the new password made another of the
        // same damage.
        EXPECT_EQ(keptAsideCopies(path).size(), 1);
        EXPECT_EQ(readAll(keptAsideCopies(path).value(0)), c.text);
    }
}

// A damaged file that cannot be copied aside (a full disk) is not written over by a new password:
// the user is told why, and once a copy can be made the password is set.
TEST(HiddenLock, ADamagedFileThatCannotBeCopiedAsideIsNotReplaced)
{
    TempFolder folder;
    const QString path = folder.file("hidden.json");
    const QByteArray damaged = recordText(1, fewRounds, validBase64(), validBase64()) + "x";
    writeAll(path, damaged);
    // Stands in for the copying step. Returning a text means the copy failed, for that reason.
    setKeepAsideCopyStep(
        [](const QString&, const QString&) { return std::optional<QString>("No space left"); });
    // A failed ASSERT leaves the test early. The guard then still puts the usual step back, which
    // the other tests need because it is set for the whole program.
    auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    HiddenLock lock(folder.path());
    const std::optional<StorageTrouble> report = lock.takeDamageReport();
    ASSERT_TRUE(report);
    // The damage is reported even when no copy could be made; an empty path tells the two cases
    // apart.
    EXPECT_TRUE(report->keptCopy.isEmpty());
    EXPECT_EQ(message(setPassword(lock, "new")),
              "the password could not be saved: the damaged password file there could not be copied aside, "
              "so it was not replaced");
    EXPECT_EQ(readAll(path), damaged);
    EXPECT_FALSE(lock.isUnlocked());

    // The rest needs the usual step back now and not at the end of the test, so the guard is let
    // go and the reset is done by hand.
    restore.dismiss();
    setKeepAsideCopyStep({});
    // The same lock tries the copy again when the password is set, so no restart is needed once
    // there is room.
    ASSERT_EQ(message(setPassword(lock, "new")), "(succeeded)");
    // The copy holds the damaged text and not the new record, so it was made before the file was
    // replaced.
    EXPECT_EQ(readAll(keptAsideCopies(path).value(0)), damaged);
    HiddenLock reopened(folder.path());
    EXPECT_TRUE(unlock(reopened, "new"));
}

TEST(HiddenLock, RemovingAnUnusableFileNeedsNoPassword)
{
    TempFolder folder;
    writeAll(folder.file("hidden.json"), recordText(7, 200000, validBase64(), validBase64()));
    HiddenLock lock(folder.path());
    ASSERT_EQ(lock.trouble(), HiddenLock::Trouble::tooNew(7));

    // Without a usable record no password could ever match, so none is asked for and even an empty
    // one removes the file. With a usable record the current password is required.
    ASSERT_EQ(message(removePassword(lock, "")), "(succeeded)");
    EXPECT_FALSE(QFile::exists(folder.file("hidden.json")));
    EXPECT_FALSE(lock.hasPassword());
    EXPECT_FALSE(lock.trouble());
}

TEST(HiddenLock, OlderVersionsLoadNormally)
{
    // A lower version number is accepted as it is; 2 and above are refused as too new.
    for (qint64 version : {0, 1}) {
        TempFolder folder;
        writeAll(folder.file("hidden.json"), recordText(version, 200000, validBase64(), validBase64()));
        HiddenLock lock(folder.path());
        EXPECT_TRUE(lock.record()) << version;
        EXPECT_TRUE(lock.hasPassword()) << version;
        EXPECT_FALSE(lock.trouble()) << version;
    }
}

TEST(HiddenLock, TroubleMessagesReadAsTheSheetsShowThem)
{
    using T = HiddenLock::Trouble;
    const std::pair<T, const char*> cases[] = {
        {T::unreadable("/x/hidden.json"), "the password file could not be read: /x/hidden.json"},
        {T::tooNew(3), "the password was saved by a newer version (v3) — this build will not guess at it"},
        {T::writeFailed("No space left on device"),
         "the password could not be saved: No space left on device"},
        {T::of(Kind::incomplete), "the password file is incomplete — set a new password"},
        {T::of(Kind::noPassword), "no password has been set yet"},
        {T::of(Kind::wrongPassword), "that password does not match"},
        {T::of(Kind::emptyPassword), "a password cannot be empty"},
    };
    for (const auto& [trouble, text] : cases)
        EXPECT_EQ(trouble.message().toStdString(), text);
    // Equality takes in the version and not just the kind, so two newer versions are different
    // troubles.
    EXPECT_NE(T::tooNew(2), T::tooNew(3));
    // The same detail under another kind is also a different trouble.
    EXPECT_NE(T::unreadable("a"), T::writeFailed("a"));
}

// ---- threads

namespace {

// Both are atomic because the digests are worked out on pool threads while the test reads the
// values on its own.
std::atomic<int> derivations{0};
std::atomic<bool> derivedOnGuiThread{false};
// Not atomic: it is written in the constructor of WatchDerivations, before any digest of that test
// has started.
QThread* guiThread = nullptr;

QByteArray watchedDerivation(const QString& password, const QByteArray& salt, qint64 iterations,
                             const std::atomic<bool>* cancelled)
{
    ++derivations;
    if (QThread::currentThread() == guiThread)
        derivedOnGuiThread = true;
    // The real digest is still worked out and the cancel flag is handed on, so passwords match and
    // a lock that goes can stop its digest.
    return HiddenLock::deriveHash(password, salt, iterations, cancelled);
}

// While one of these lives, every digest a lock works out passes through the watcher. Build it
// before the lock and on the thread that counts as the GUI thread, because the constructor takes
// the current thread for it.
struct WatchDerivations {
    WatchDerivations()
    {
        guiThread = QThread::currentThread();
        derivations = 0;
        derivedOnGuiThread = false;
        detail::deriveCall = watchedDerivation;
    }
    // Puts the ordinary digest back even when a failed ASSERT ends the test early.
    ~WatchDerivations() { detail::deriveCall = HiddenLock::deriveHash; }
};

} // namespace

TEST(HiddenLock, DigestsAreNeverDerivedOnTheGuiThread)
{
    // Declared first, so it is destroyed last, after the lock that uses it.
    WatchDerivations watch;
    TempFolder folder;
    HiddenLock lock(folder.path());
    ASSERT_TRUE(setPassword(lock, "one"));
    EXPECT_TRUE(unlock(lock, "one"));
    ASSERT_TRUE(changePassword(lock, "one", "two"));
    ASSERT_TRUE(removePassword(lock, "two"));
    // 1 + 1 + 2 + 1 = 5. The count also guards the next check, which would pass without meaning if
    // the watcher had not been called at all.
    EXPECT_EQ(derivations.load(), 5); // set, unlock, change (current and new), remove
    EXPECT_FALSE(derivedOnGuiThread.load());
}

TEST(HiddenLock, ResultsComeBackAfterTheCallReturns)
{
    TempFolder folder;
    HiddenLock lock(folder.path());
    bool called = false;
    // An empty password is refused without working out a digest, the case in which answering at
    // once would be easiest. The answer still comes later through the event loop, so a caller may
    // finish its own setup after the call.
    lock.setPassword("", fewRounds, [&](const HiddenLock::Outcome&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(waitUntil([&] { return called; }));
}

TEST(HiddenLock, AResultForALockThatIsGoneIsDropped)
{
    TempFolder folder;
    bool called = false;
    {
        HiddenLock lock(folder.path());
        // The lock ends right after this call, while its digest may still be waiting or running.
        lock.setPassword("secret", fewRounds, [&](const HiddenLock::Outcome&) { called = true; });
    }
    // The order matters: first the pool finishes, so that a late result would be queued, and then
    // the event loop runs, so that it would be delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    // The file is missing too, so saving belongs to what is dropped: a lock that is gone does not
    // set a password nobody was told about.
    EXPECT_FALSE(QFile::exists(folder.file("hidden.json")));
}
