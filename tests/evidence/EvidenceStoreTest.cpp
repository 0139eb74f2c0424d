// The evidence database: making a store, files it must leave alone, upgrades with their backup, a
// crash mid-write, the profile key of a renamed profile, and the evidence operations.

#include "EvidenceFixtures.h"

#include <QDateTime>
#include <QDir>
#include <sys/wait.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

using Kind = EvidenceError::Kind;

// Hands back the whole result, so that tests of refused files can look at the error.
std::expected<std::shared_ptr<EvidenceStore>, EvidenceError> tryOpen(const QString& root,
                                                                     const QString& profile = "anna")
{
    return EvidenceStore::open(root, profile);
}

// Looks only in anna's bundle and lists only files, so folders with a backup's name are not
// counted. With no backup the list is empty.
QStringList backups(const QString& root)
{
    return QDir(ProfileBundle::bundlePath("anna", root)).entryList({"evidence.sqlite.backup-*"}, QDir::Files);
}

} // namespace

TEST(EvidenceStore, AFreshProfileGetsTheSchemaAndItsMetaRows)
{
    TempFolder support;
    auto store = openStore(support.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->file(), support.file("profiles/anna.brcprofile/evidence.sqlite"));
    EXPECT_EQ(store->schemaVersion(), 2);
    EXPECT_EQ(store->searchMode(), TranscriptSearchMode::fts5);
    EXPECT_EQ(querySql(store->file(), "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(querySql(store->file(), "SELECT value FROM meta WHERE key = 'transcript_search'"), "fts5");
    // The names are matched exactly, because a full text table brings helper tables of its own
    // whose names start with transcript_fts. Six therefore means that each of the listed tables
    // and indexes is there.
    EXPECT_EQ(querySql(store->file(), "SELECT count(*) FROM sqlite_master WHERE name IN ('evidence', "
                                      "'transcript', 'transcript_fts', 'evidence_by_path', "
                                      "'evidence_by_capability', 'transcript_by_path')"),
              "6");
    // No journal, temporary file or backup may stay behind in the bundle after a store is made.
    EXPECT_EQ(support.entries("profiles/anna.brcprofile"), QStringList{"evidence.sqlite"});
}

TEST(EvidenceStore, WithoutFullTextTheStoreRecordsScan)
{
    TempFolder support;
    // The last argument turns full text search off, which stands in for a SQLite built without it.
    auto store = openStore(support.path(), "anna", false);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->searchMode(), TranscriptSearchMode::scan);
    // The mode is written into the file itself, not just held in memory by the open store.
    EXPECT_EQ(querySql(store->file(), "SELECT value FROM meta WHERE key = 'transcript_search'"), "scan");
}

TEST(EvidenceStore, FilesItDidNotWriteAreLeftUntouched)
{
    struct Case {
        const char* name;
        QByteArray content; // written as the file, when not empty
        const char* sql;    // or run on a new database
        Kind kind;
    };
    // The empty file matters most: SQLite would accept zero bytes as a new database, so the store
    // has to tell an existing empty file from an absent one. The other rows are databases whose
    // version is missing or not a number, and one whose version is a number but above 2.
    const std::vector<Case> cases{
        {"empty file", QByteArray(), nullptr, Kind::unrecognisedStore},
        {"text file", "these are my notes\n", nullptr, Kind::unrecognisedStore},
        {"database without meta", {}, "CREATE TABLE other(x)", Kind::unrecognisedStore},
        {"version in letters",
         {},
         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO meta VALUES('schema_version', 'one')",
         Kind::unrecognisedStore},
        {"empty version",
         {},
         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO meta VALUES('schema_version', '')",
         Kind::unrecognisedStore},
        {"newer version",
         {},
         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "INSERT INTO meta VALUES('schema_version', '3')",
         Kind::newerSchema},
    };
    for (const Case& c : cases) {
        TempFolder support;
        const QString file = storeFile(support.path(), "anna");
        // With SQL the file is a real database; without it the raw bytes are written, also when
        // there are none, so the file exists in every case.
        if (c.sql)
            runSql(file, c.sql);
        else
            writeAll(file, c.content);
        const QByteArray before = readAll(file);
        auto store = tryOpen(support.path());
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(store.error().kind(), c.kind) << c.name;
        EXPECT_EQ(readAll(file), before) << c.name;
        // A refused file must not get a backup either: copies are made only ahead of an upgrade.
        EXPECT_TRUE(backups(support.path()).isEmpty()) << c.name;
        if (c.kind == Kind::unrecognisedStore)
            EXPECT_EQ(store.error().message(),
                      "There is a database at " + file +
                          " that this app did not write. It has been left untouched.");
        else
            EXPECT_EQ(store.error(), EvidenceError::newerSchema(3, 2)) << c.name;
    }
}

TEST(EvidenceStore, VersionZeroIsBackedUpThenUpgradedKeepingItsRows)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    // This old form has only meta and transcript, so the upgrade has to add the evidence table and
    // the search index around a row that already exists.
    runSql(file,
           "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "INSERT INTO meta VALUES('schema_version', '0');"
           "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, profile TEXT NOT NULL, path TEXT "
           "NOT NULL, start_s REAL NOT NULL, end_s REAL NOT NULL, text TEXT NOT NULL, language TEXT NOT "
           "NULL DEFAULT '', source TEXT NOT NULL DEFAULT '');"
           "INSERT INTO transcript(profile, path, start_s, end_s, text) VALUES('anna', '/v.mp4', 1, 2, "
           "'kept');");
    // Taken before the opening and compared with the backup, which proves that the copy was made
    // before any upgrade step changed the file.
    const QByteArray before = readAll(file);
    auto store = openStore(support.path());
    ASSERT_TRUE(store);
    const QStringList copies = backups(support.path());
    ASSERT_EQ(copies.size(), 1);
    // The name carries the version the file had before the upgrade, here 0.
    EXPECT_TRUE(copies.first().startsWith("evidence.sqlite.backup-v0-"));
    EXPECT_EQ(readAll(ProfileBundle::bundlePath("anna", support.path()) + "/" + copies.first()), before);
    EXPECT_EQ(querySql(file, "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(texts(*store->readTranscript("/v.mp4")), QStringList{"kept"});
}

TEST(EvidenceStore, AVersionWithoutAnUpgradeStepFailsAfterItsBackup)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    // -1 is a number, so the file counts as one of the app's own, unlike a version in letters. It
    // gets past recognition and fails only when no upgrade step starts from it.
    runSql(file, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "INSERT INTO meta VALUES('schema_version', '-1')");
    auto store = tryOpen(support.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), EvidenceError::migrationFailed("no upgrade is registered from schema -1"));
    // The backup comes before the steps, so it is there even though the upgrade failed.
    EXPECT_EQ(backups(support.path()).size(), 1);
}

TEST(EvidenceStore, AFailedBackupChangesNothing)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    runSql(file, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "INSERT INTO meta VALUES('schema_version', '0')");
    const QByteArray before = readAll(file);
    // Folders stand where the backups of the next seconds would go.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A backup's name ends with the time in seconds, and a folder of that name blocks the copy.
    // Five seconds are covered because the clock may tick on between here and the opening.
    for (qint64 s = now; s < now + 5; ++s)
        QDir().mkpath(file + ".backup-v0-" + QString::number(s));
    auto store = tryOpen(support.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), Kind::backupFailed);
    EXPECT_TRUE(store.error().message().startsWith(
        "The evidence store could not be backed up before a schema upgrade, so nothing was changed: "));
    // Without a backup no step may run, so the file must still be at version 0, byte for byte.
    EXPECT_EQ(readAll(file), before);
}

// A crash in the middle of a write leaves a hot journal beside the file. The next opening rolls
// it back and finds the store as it was before the write.
TEST(EvidenceStore, AStoreLeftMidWriteByACrashOpensWithItsLastCommittedState)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    {
        // The inner block lets go of the store before another connection starts writing to the
        // same file.
        auto store = openStore(support.path());
        ASSERT_TRUE(store->writeTranscript({line(1, 2, "committed")}, "/v.mp4", "en"));
    }
    // A writer that spills its changes into the file before committing, copied mid-write.
    TempFolder crashed;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        // With a cache of one page SQLite cannot hold 200 rows of 4000 characters each in memory,
        // so it writes uncommitted pages into the file. The version becomes "x2" in the same
        // transaction: if the write were not rolled back, the opening would refuse the store as
        // foreign.
        sqlite3_exec(db,
                     "PRAGMA cache_size=1; BEGIN IMMEDIATE; UPDATE meta SET value = 'x' || value; "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                     "INSERT INTO transcript(profile, path, start_s, end_s, text) "
                     "SELECT 'anna', '/v.mp4', 5, 6, hex(randomblob(2000)) FROM n;",
                     nullptr, nullptr, nullptr);
        // The journal holds the old pages. Without it the copy would not show a crash in the
        // middle of a write, so the test stops here if it is missing.
        ASSERT_TRUE(QFile::exists(file + "-journal"));
        QDir().mkpath(ProfileBundle::bundlePath("anna", crashed.path()));
        ASSERT_TRUE(QFile::copy(file, storeFile(crashed.path(), "anna")));
        // Both files must be copied while the transaction is open, and the journal must be named
        // after the copied database, because SQLite looks for it under that name. No process holds
        // a lock on the copy, so SQLite takes the journal for one left by a crash.
        ASSERT_TRUE(QFile::copy(file + "-journal", storeFile(crashed.path(), "anna") + "-journal"));
        // Ends the write in the original only; the copies keep the state from the middle of it.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto store = tryOpen(crashed.path());
    ASSERT_TRUE(store) << store.error().message().toStdString();
    // The first star opens the result, the second the shared pointer and the outer one the list of
    // lines. None of the 200 uncommitted rows may show up.
    EXPECT_EQ(texts(*(*store)->readTranscript("/v.mp4")), QStringList{"committed"});
    // The journal goes away once it has been played back; if it stayed, the rollback would not be
    // complete.
    EXPECT_FALSE(QFile::exists(storeFile(crashed.path(), "anna") + "-journal"));
}

// A crash while a new store is being made must not leave a file that every later opening
// refuses as foreign.
TEST(EvidenceStore, ACrashWhileMakingANewStoreLeavesNothingInTheWay)
{
    TempFolder support;
    // A real process is needed, since a crash means that no destructor and no SQLite cleanup runs.
    // The test's own process has to live on to open what was left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set in the child only, so the parent's later opening runs through. Leaving
        // with _exit at the schema step skips all cleanup, the temporary folder's included. If
        // that step is never reached, the child ends with 1 and the parent's check on the status
        // fails.
        detail::evidenceCreationStep = [](const char* step) {
            if (std::string(step) == "schema")
                ::_exit(0);
        };
        (void)EvidenceStore::open(support.path(), "anna");
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status means something only if the child ended by exiting and not by a signal, so
    // this has to be checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the creation never reached the schema step";
    auto store = tryOpen(support.path());
    ASSERT_TRUE(store) << store.error().message().toStdString();
    EXPECT_EQ(querySql((*store)->file(), "SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    // The new store must also clear up after the broken attempt: nothing but the finished database
    // may be in the bundle.
    EXPECT_EQ(support.entries("profiles/anna.brcprofile"), QStringList{"evidence.sqlite"});
}

// The file follows its profile when the profile is renamed or copied; its rows must too.
TEST(EvidenceStore, RowsStayReachableAfterTheProfileIsRenamed)
{
    TempFolder support;
    {
        // The rows are written while the profile is called anna, and the store is let go at the
        // end of the block, before its folder is renamed.
        auto store = openStore(support.path(), "anna");
        ASSERT_TRUE(store->writeTranscript({line(1, 2, "hello garden")}, "/v.mp4", "en"));
        ASSERT_TRUE(store->replacePending({proposal("/v.mp4", "Beach", 1, 2)}));
    }
    ASSERT_TRUE(QDir().rename(ProfileBundle::bundlePath("anna", support.path()),
                              ProfileBundle::bundlePath("anna-b", support.path())));
    // Only the folder has a new name; the rows in the file were saved under the old one. The store
    // must still match them, or they would look as if they were gone.
    auto store = openStore(support.path(), "anna-b");
    ASSERT_TRUE(store);
    EXPECT_EQ(texts(*store->readTranscript("/v.mp4")), QStringList{"hello garden"});
    // Search takes a path of its own to the rows, so it is checked apart from plain reading.
    EXPECT_EQ(texts(*store->searchTranscripts("garden", 50)), QStringList{"hello garden"});
    const auto rows = store->readEvidence("/v.mp4");
    ASSERT_EQ(rows->size(), 1);
    // Deciding a row also checks whose it is, and a row of another profile is answered with "no
    // such evidence". Success shows that writes match the rows after the rename too.
    EXPECT_TRUE(store->setDecision(TimedEvidence::Decision::accepted, *rows->first().id));
}

TEST(EvidenceStore, ReplacingProposalsKeepsAnsweredRowsAndRefusesMixedScopes)
{
    TempFolder support;
    auto store = openStore(support.path());
    // An empty list names no video or capability, so there is nothing to replace, and that is not
    // an error.
    EXPECT_EQ(store->replacePending({})->ids.size(), 0);

    auto first = store->replacePending({proposal("/v.mp4", "Beach", 1, 3), proposal("/v.mp4", "Dog", 2, 2)});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->deleted, 0);
    ASSERT_EQ(first->ids.size(), 2);
    // The ids come back in the order of the proposals, so the first is Beach. Accepting it leaves
    // Dog as the only pending row for the next call to remove.
    ASSERT_TRUE(store->setDecision(TimedEvidence::Decision::accepted, first->ids[0]));

    auto second = store->replacePending({proposal("/v.mp4", "Cat", 4, 5)});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->deleted, 1); // the pending Dog row
    QStringList labels;
    const auto rows = store->readEvidence("/v.mp4");
    for (const TimedEvidence& row : *rows)
        labels.append(row.label + ":" + decisionName(row.decision));
    // Beach survives because it was answered, though the second call did not propose it.
    EXPECT_EQ(labels, (QStringList{"Beach:accepted", "Cat:pending"}));

    // Pending rows are deleted for one scope per call, so proposals for two videos are refused as
    // a whole.
    EXPECT_EQ(store->replacePending({proposal("/v.mp4", "A", 1, 2), proposal("/w.mp4", "A", 1, 2)}).error(),
              EvidenceError::of(Kind::mixedProposalScope));
    // Same video, but the last argument is empty in one proposal and has its default in the other,
    // which mixes scopes as well. The call after this one shows that leaving it empty in both is
    // accepted.
    EXPECT_EQ(
        store->replacePending({proposal("/v.mp4", "A", 1, 2, std::nullopt), proposal("/v.mp4", "B", 1, 2)})
            .error(),
        EvidenceError::of(Kind::mixedProposalScope));
    EXPECT_TRUE(store->replacePending(
        {proposal("/u.mp4", "A", 1, 2, std::nullopt), proposal("/u.mp4", "B", 1, 2, std::nullopt)}));
    TimedEvidence answered = proposal("/v.mp4", "Cat", 4, 5);
    answered.decision = TimedEvidence::Decision::accepted;
    EXPECT_EQ(
        store->replacePending({answered}).error().message(),
        "A proposal is unanswered by definition, so a row already marked accepted is not one, and nothing "
        "was replaced.");
    // Still the two rows from before: none of the refused calls deleted or added anything.
    EXPECT_EQ(store->readEvidence("/v.mp4")->size(), 2);
}

TEST(EvidenceStore, ReadingAndDecidingRows)
{
    TempFolder support;
    auto store = openStore(support.path());
    TimedEvidence withoutConfidence = proposal("/v.mp4", "Beach", 0, 1, std::nullopt);
    // A missing confidence has to come back as missing and not as zero, which would read as a real
    // score.
    withoutConfidence.confidence.reset();
    const auto ids = store->replacePending({withoutConfidence})->ids;
    auto row = store->readEvidence("/v.mp4", TimedEvidence::Capability::tags);
    ASSERT_EQ(row->size(), 1);
    // Apart from the id, which the store gives, the row must come back just as it was proposed.
    // Comparing whole records catches a field that is not saved.
    TimedEvidence expected = withoutConfidence;
    expected.id = ids.first();
    EXPECT_EQ(row->first(), expected);
    EXPECT_TRUE(store->readEvidence("/v.mp4", TimedEvidence::Capability::faces)->isEmpty());

    // Any decision replaces any other, the same one included.
    EXPECT_EQ(store->setDecision(TimedEvidence::Decision::ignored, ids.first())->decision,
              TimedEvidence::Decision::ignored);
    EXPECT_TRUE(store->setDecision(TimedEvidence::Decision::ignored, ids.first()));
    // No row has the id 999, and the store must say so instead of reporting an update that touched
    // nothing.
    EXPECT_EQ(store->setDecision(TimedEvidence::Decision::pending, 999).error(),
              EvidenceError::noSuchEvidence(999));

    // A row of another profile in the same file, and a row whose capability this build does not know.
    runSql(store->file(),
           "INSERT INTO evidence(profile, path, capability, start_s, end_s, label, proposed_at) "
           "VALUES('bob', '/v.mp4', 'tags', 0, 1, 'Bob', 0), "
           "('anna', '/v.mp4', 'smells', 0, 1, 'Odd', 0)");
    // The store does not return rows of other profiles, so the id has to be fetched with plain
    // SQL.
    const qint64 bobsRow =
        querySql(store->file(), "SELECT id FROM evidence WHERE profile = 'bob'").toLongLong();
    // The row exists, but to this profile it must look absent, so the error is the same as for an
    // unknown id.
    EXPECT_EQ(store->setDecision(TimedEvidence::Decision::accepted, bobsRow).error(),
              EvidenceError::noSuchEvidence(bobsRow));
    // Only Beach is returned. Bob's row belongs to another profile, and the row with the unknown
    // capability is passed over without making the whole read fail.
    EXPECT_EQ(store->readEvidence("/v.mp4")->size(), 1);

    // The store object lives on after closing, so both reading and writing have to return an
    // error.
    store->close();
    EXPECT_EQ(store->readEvidence("/v.mp4").error(), EvidenceError::storeUnreadable("the store is closed"));
    EXPECT_EQ(store->replacePending({proposal("/v.mp4", "A", 1, 2)}).error(),
              EvidenceError::storeUnreadable("the store is closed"));
}

TEST(EvidenceStore, AVersionOneStoreLearnsWhereSpansPeakKeepingItsRows)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    // The accepted row is saved without a peak, as version 1 had none. Being answered, it also
    // survives the replacement further down, so old and new rows can be read side by side.
    runSql(
        file,
        versionOneTables() +
            "INSERT INTO meta VALUES('schema_version', '1');"
            "INSERT INTO evidence(profile, path, capability, start_s, end_s, label, proposed_at, decision) "
            "VALUES('anna', '/v.mp4', 'tags', 1, 3, 'Beach', 0, 'accepted');");
    auto store = openStore(support.path());
    ASSERT_TRUE(store);
    ASSERT_EQ(backups(support.path()).size(), 1);
    EXPECT_TRUE(backups(support.path()).first().startsWith("evidence.sqlite.backup-v1-"));
    EXPECT_EQ(querySql(file, "SELECT value FROM meta WHERE key = 'schema_version'"), "2");

    // Written after the upgrade to show that the upgraded table really takes a peak and gives it
    // back.
    TimedEvidence peaked = proposal("/v.mp4", "Dog", 4, 8);
    peaked.peak = 6.5;
    ASSERT_TRUE(store->replacePending({peaked}));
    const auto rows = store->readEvidence("/v.mp4");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->at(0).label, "Beach");
    // The upgrade must leave the peak unset and not fill in the start, which would look like a
    // measured moment.
    EXPECT_FALSE(rows->at(0).peak) << "an older row does not say where it peaked";
    EXPECT_EQ(rows->at(1).peak, 6.5);

    TimedEvidence outside = proposal("/v.mp4", "Dog", 4, 8);
    // 9 lies past the end of the span from 4 to 8, and a peak outside its span is refused.
    outside.peak = 9;
    EXPECT_FALSE(store->replacePending({outside}));
}
