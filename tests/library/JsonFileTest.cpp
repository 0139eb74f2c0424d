#include "library/JsonFile.h"

#include "TestSupport.h"
#include "library/JsonSalvage.h"
#include "library/PersistedState.h"
#include "library/TagStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace brc::detail {
extern int (*renameCall)(const char*, const char*);
extern void (*retryWait)(std::chrono::microseconds);
extern int (*syncCall)(int fd);
} // namespace brc::detail

using namespace brc;
using namespace brc::test;

namespace {

// Acts out a rename that keeps failing with one error, as a share does when another device
// holds the target open.
int failingErrno = 0;
int failingRename(const char*, const char*)
{
    errno = failingErrno;
    return -1;
}

struct RenameFailure {
    explicit RenameFailure(int error)
    {
        failingErrno = error;
        detail::renameCall = failingRename;
    }
    ~RenameFailure() { detail::renameCall = ::rename; }
};

QStringList tempFiles(const TempFolder& folder, const QString& sub = {})
{
    return folder.entries(sub).filter(QStringLiteral(".tmp"));
}

// Two tag stores of very different lengths, so that a mix of the two never decodes as either.
std::pair<TagStore, TagStore> twoStores(int entries)
{
    TagStore a, b;
    for (int i = 0; i < entries; ++i) {
        a.insert(QString("Media/Series/season %1/episode %2.mkv").arg(i / 100).arg(i), {"Old", "Tags"});
        if (i % 2 == 0)
            b.insert(QString("Media/Films/%1.mp4").arg(i), {"New", "Tags", "Longer list"});
    }
    return {a, b};
}

// Kills a child that saves a and b in turn at a random moment, `rounds` times, and calls `check`
// after each kill. `prepare` runs in the child first.
template <class Prepare, class Check>
void killDuringSaves(const QString& path, const TagStore& a, const TagStore& b, int rounds, Prepare prepare,
                     Check check)
{
    auto* random = QRandomGenerator::global();
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prepare();
            for (int i = 0;; ++i)
                writeTagStore(path, i % 2 ? a : b);
        }
        ::usleep(useconds_t(random->bounded(2000, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        check(round);
    }
}

std::vector<QString> syncedPaths;
int recordingSync(int fd)
{
    syncedPaths.push_back(QFileInfo(QString("/proc/self/fd/%1").arg(fd)).symLinkTarget());
    return ::fsync(fd);
}

// What was on the disk when: each flush notes the file's whole content at that moment, and
// each rename whether the file it moves had been flushed with the content it now holds.
struct FlushLog {
    std::vector<std::pair<QString, QByteArray>> flushed; // path, content at the flush
    std::vector<std::pair<QString, bool>> renamed;       // target, source flushed as it stands
};
FlushLog flushLog;

// The file's whole content, read anew: the descriptor being flushed may be open for writing only.
QByteArray contentOf(int fd)
{
    return readAll(QString("/proc/self/fd/%1").arg(fd));
}

int loggingSync(int fd)
{
    flushLog.flushed.emplace_back(QFileInfo(QString("/proc/self/fd/%1").arg(fd)).symLinkTarget(),
                                  contentOf(fd));
    return ::fsync(fd);
}

int loggingRename(const char* from, const char* to)
{
    const QString source = QFileInfo(QFile::decodeName(from)).canonicalFilePath();
    const QByteArray now = readAll(QFile::decodeName(from));
    const bool flushed =
        std::any_of(flushLog.flushed.begin(), flushLog.flushed.end(), [&](const auto& entry) {
            return entry.first == source && entry.second == now && !now.isEmpty();
        });
    flushLog.renamed.emplace_back(QFileInfo(QFile::decodeName(to)).fileName(), flushed);
    return ::rename(from, to);
}

std::optional<QJsonObject> asObject(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

} // namespace

TEST(JsonFile, WritesIntoMissingFoldersAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    const QString path = folder.file("a/b/c/state.json");
    EXPECT_EQ(writeJSONAtomically(path, QJsonObject{{"x", 1}}, true), std::nullopt);
    EXPECT_EQ(readObject(path).value("x").toInt(), 1);
    EXPECT_TRUE(tempFiles(folder, "a/b/c").isEmpty());
}

TEST(JsonFile, PrettyFormSortsKeysOnTheirOwnLinesAndCompactIsOneLine)
{
    TempFolder folder;
    const QJsonObject record{
        {"zeta", 1}, {"alpha", QJsonObject{{"b", 2}, {"a", 1}}}, {"mid", QJsonArray{1, 2}}};
    ASSERT_EQ(writeJSONAtomically(folder.file("pretty.json"), record, true), std::nullopt);
    ASSERT_EQ(writeJSONAtomically(folder.file("compact.json"), record, false), std::nullopt);

    const QString pretty = QString::fromUtf8(readAll(folder.file("pretty.json")));
    EXPECT_LT(pretty.indexOf("\"alpha\""), pretty.indexOf("\"mid\""));
    EXPECT_LT(pretty.indexOf("\"mid\""), pretty.indexOf("\"zeta\""));
    EXPECT_LT(pretty.indexOf("\"a\""), pretty.indexOf("\"b\""));
    EXPECT_GT(pretty.count('\n'), 5);
    EXPECT_EQ(readAll(folder.file("compact.json")).trimmed().count('\n'), 0);
    EXPECT_EQ(readObject(folder.file("compact.json")), record);
}

TEST(JsonFile, NonFiniteNumberIsNotWrittenAndTheOldFileStays)
{
    TempFolder folder;
    const QString path = folder.file("durations.json");
    writeAll(path, "{\"old\":[1,2]}");
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        const auto reason = writeJSONAtomically(path, QJsonObject{{"k", QJsonArray{1, bad}}}, false);
        ASSERT_TRUE(reason.has_value());
        EXPECT_FALSE(reason->isEmpty());
        EXPECT_EQ(readAll(path), "{\"old\":[1,2]}");
        EXPECT_TRUE(tempFiles(folder).isEmpty());
    }
}

TEST(JsonFile, BusyTargetIsOverwrittenInPlaceAfterRetries)
{
    TempFolder folder;
    const QString path = folder.file("tags-device.json");
    writeAll(path, "{\"a much longer old content than the new one\": [\"x\", \"y\", \"z\"]}");
    RenameFailure busy(EBUSY);
    EXPECT_EQ(writeJSONAtomically(path, QJsonObject{{"new", true}}, false), std::nullopt);
    EXPECT_EQ(readObject(path), (QJsonObject{{"new", true}}));
    EXPECT_TRUE(tempFiles(folder).isEmpty());
}

// A staged write leaves the file as it was until it is committed, and one dropped uncommitted
// leaves nothing behind; committed onto a busy target, the staged bytes are written in place.
TEST(JsonFile, StagedContentLandsOnlyWhenCommittedAndABusyTargetGetsItInPlace)
{
    TempFolder folder;
    const QString path = folder.file("tags-device.json");
    writeAll(path, "{\"a much longer old content than the new one\": [\"x\", \"y\", \"z\"]}");
    const QByteArray old = readAll(path);
    const ByteProducer produce = [](const ByteSink& sink) { return sink("{\"new\":true}", 12); };
    {
        const auto dropped = StagedFileWrite::stage(path, produce);
        ASSERT_TRUE(dropped.has_value());
        EXPECT_EQ(readAll(path), old);
    }
    EXPECT_EQ(readAll(path), old);
    EXPECT_TRUE(tempFiles(folder).isEmpty());

    auto staged = StagedFileWrite::stage(path, produce);
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(readAll(path), old);
    RenameFailure busy(EBUSY);
    EXPECT_EQ(staged->commit(), std::nullopt);
    EXPECT_EQ(readAll(path), "{\"new\":true}");
    EXPECT_TRUE(folder.entries().size() == 1) << folder.entries().join(",").toStdString();
}

TEST(JsonFile, RenameFailuresThatCannotBeOvercomeReportTheFirstError)
{
    struct Case {
        int error;
        const char* expected;
    };
    const Case cases[] = {
        {EBUSY, "Resource busy — another device has the file open"},
        {EACCES, "Permission denied"},
        {EXDEV, "Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempFolder folder;
        // No target exists, so it cannot be overwritten in place either.
        RenameFailure failure(c.error);
        const auto reason = writeJSONAtomically(folder.file("x.json"), QJsonObject{{"a", 1}}, true);
        EXPECT_EQ(reason, QString::fromUtf8(c.expected));
        EXPECT_TRUE(folder.entries().isEmpty()) << folder.entries().join(",").toStdString();
    }
}

TEST(JsonFile, ReadingGivesTheDefaultForAnythingThatDoesNotDecode)
{
    TempFolder folder;
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // none: no file
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray("")},
        {"brace", QByteArray("{")},
        {"array", QByteArray("[1]")},
        {"wrong type", QByteArray("{\"recent\": 3, \"progress\": {}, \"progressSeen\": {}}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromUtf8(c.name) + ".json");
        if (c.content)
            writeAll(path, *c.content);
        PersistedState fallback;
        fallback.recent = {"sentinel"};
        EXPECT_EQ(readJSONOrDefault<PersistedState>(path, PersistedState::fromJson, fallback).recent,
                  QStringList{"sentinel"});
    }
    // Unknown keys are ignored; a folder at the path is unreadable.
    writeAll(folder.file("extra.json"),
             "{\"recent\": [\"/a\"], \"progress\": {}, \"progressSeen\": {}, \"new\": 1}");
    EXPECT_EQ(
        readJSONOrDefault<PersistedState>(folder.file("extra.json"), PersistedState::fromJson, {}).recent,
        QStringList{"/a"});
    QDir().mkpath(folder.file("dir.json"));
    EXPECT_EQ(readFileBytes(folder.file("dir.json")).error(), ReadProblem::unreadable);
}

TEST(JsonFile, NullReadAsAnOptionalRecordIsNone)
{
    TempFolder folder;
    writeAll(folder.file("summary.json"), "null");
    using Summary = std::optional<QJsonObject>;
    const std::function<std::optional<Summary>(const QJsonValue&)> decode =
        [](const QJsonValue& v) -> std::optional<Summary> {
        if (v.isNull())
            return Summary{};
        auto object = asObject(v);
        if (!object)
            return std::nullopt;
        return Summary{*object};
    };
    const Summary fallback = QJsonObject{{"default", true}};
    EXPECT_EQ(readJSONOrDefault<Summary>(folder.file("summary.json"), decode, fallback), std::nullopt);
    EXPECT_EQ(readJSONOrDefault<Summary>(folder.file("none.json"), decode, fallback), fallback);
}

// When the producer of a streamed file gives up (a number JSON cannot hold), the reason says so,
// rather than the text of whatever error number was left over ("Success").
TEST(JsonFile, AProducerThatGivesUpIsReportedForWhatItIs)
{
    TempFolder folder;
    const QString path = folder.file("fingerprints.json");
    writeAll(path, "{}");
    errno = 0;
    const auto reason =
        writeFileAtomically(path, [](const ByteSink& sink) { return sink("{\"a\":", 5) && false; });
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, "The data couldn’t be written because it holds a number that JSON cannot hold.");
    EXPECT_EQ(readAll(path), "{}");
    EXPECT_TRUE(tempFiles(folder).isEmpty());
}

// The new content of tags.json and state.json is flushed to the disk before it is renamed over
// the old file: without the flush a power cut right after the rename could leave an empty file.
TEST(JsonFile, NewContentIsOnTheDiskBeforeItReplacesTheFile)
{
    struct Case {
        const char* name;
        std::function<std::optional<QString>(const QString&)> write;
    };
    TagStore tags;
    tags.insert("/v/a.mp4", {"Beach"});
    PersistedState state;
    state.recent = {"/v"};
    const Case cases[] = {
        {"tags.json", [&](const QString& path) { return writeTagStore(path, tags); }},
        {"state.json",
         [&](const QString& path) {
             return writeJSONAtomically(path, state.toJson(), true, NewFileAccess::ownerOnly);
         }},
        {"tags-device.json",
         [&](const QString& path) -> std::optional<QString> {
             auto staged =
                 StagedFileWrite::stage(path, [](const ByteSink& sink) { return sink("{\"a\":[]}", 8); });
             if (!staged)
                 return staged.error();
             return staged->commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.file(c.name);
        writeAll(path, "{}");
        flushLog = {};
        auto* savedSync = detail::syncCall;
        auto* savedRename = detail::renameCall;
        detail::syncCall = loggingSync;
        detail::renameCall = loggingRename;
        const auto failure = c.write(path);
        detail::syncCall = savedSync;
        detail::renameCall = savedRename;
        ASSERT_EQ(failure, std::nullopt);
        EXPECT_NE(readAll(path), "{}");
        ASSERT_EQ(flushLog.renamed.size(), 1u);
        EXPECT_EQ(flushLog.renamed.front().first, c.name);
        EXPECT_TRUE(flushLog.renamed.front().second)
            << "renamed over the file without a flush of what it holds";
    }
}

// A copy kept aside (or a backup) is on the disk, with its folder, before the file it copies
// may be replaced.
TEST(JsonFile, KeptAsideCopiesAreFlushedWithTheirFolder)
{
    TempFolder folder;
    const QString path = folder.file("state.json");
    writeAll(path, "{broken");
    syncedPaths.clear();
    auto* saved = detail::syncCall;
    detail::syncCall = recordingSync;
    const auto copy = keepUnreadableAside(path);
    detail::syncCall = saved;
    ASSERT_TRUE(copy);
    const QString canonicalCopy = QFileInfo(*copy).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder.path()).canonicalFilePath();
    EXPECT_NE(std::find(syncedPaths.begin(), syncedPaths.end(), canonicalCopy), syncedPaths.end());
    EXPECT_NE(std::find(syncedPaths.begin(), syncedPaths.end(), canonicalFolder), syncedPaths.end());
}

TEST(JsonFile, UnreadableFileIsKeptAsideUnderADatedName)
{
    TempFolder folder;
    const QString path = folder.file("state.json");
    writeAll(path, "{broken");
    const auto first = keepUnreadableAside(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(
        QFileInfo(*first).fileName().contains(QRegularExpression("^state\\.json\\.unreadable-\\d{12}$")));
    EXPECT_EQ(readAll(*first), "{broken");
    EXPECT_EQ(readAll(path), "{broken");
    // The same damage again is the same copy; other damage gets its own.
    EXPECT_EQ(keepUnreadableAside(path), first);
    writeAll(path, "{broken again");
    const auto second = keepUnreadableAside(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first + "-2");
    EXPECT_EQ(keptAsideCopies(path), (QStringList{*second, *first}));
    EXPECT_EQ(keepUnreadableAside(folder.file("missing.json")), std::nullopt);
}

// The same damage found again tells that it was kept before (and so told before); other damage
// does not.
TEST(JsonFile, KeepingAsideTellsWhetherTheSameDamageWasKeptBefore)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    writeAll(path, "{broken");
    bool keptBefore = true;
    ASSERT_TRUE(keepUnreadableAside(path, &keptBefore));
    EXPECT_FALSE(keptBefore);
    ASSERT_TRUE(keepUnreadableAside(path, &keptBefore));
    EXPECT_TRUE(keptBefore);
    writeAll(path, "{broken again");
    ASSERT_TRUE(keepUnreadableAside(path, &keptBefore));
    EXPECT_FALSE(keptBefore);
}

// A copy that fails (a full disk, a read-only folder) keeps nothing and says so: no copy is named
// and the file stays as it was, for its reader to leave alone.
TEST(JsonFile, AKeepAsideWhoseCopyFailsNamesNoCopy)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    writeAll(path, "{broken");
    QStringList tried;
    setKeepAsideCopyStep([&tried](const QString&, const QString& to) {
        tried << to;
        return std::optional<QString>("No space left on device");
    });
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    bool keptBefore = true;
    EXPECT_EQ(keepUnreadableAside(path, &keptBefore), std::nullopt);
    EXPECT_FALSE(keptBefore);
    EXPECT_EQ(tried.size(), 1);
    EXPECT_TRUE(keptAsideCopies(path).isEmpty());
    EXPECT_EQ(readAll(path), "{broken");

    setKeepAsideCopyStep({});
    const auto copy = keepUnreadableAside(path, &keptBefore);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(keptBefore);
    EXPECT_EQ(readAll(*copy), "{broken");
}

TEST(JsonFile, TagStoreRoundTripsEveryCharacter)
{
    TagStore store{{"Media/ä/😀 \"quoted\".mp4", {"tab\there", "new\nline", "back\\slash", "\x01", "日本"}},
                   {"/home/u/v.mp4", {"plain"}}};
    for (bool pretty : {true, false}) {
        SCOPED_TRACE(pretty);
        const QByteArray bytes = encodeTagStore(store, pretty);
        EXPECT_EQ(decodeTagStore(bytes), store);
        EXPECT_EQ(QJsonDocument::fromJson(bytes).object().size(), 2);
    }
    EXPECT_EQ(decodeTagStore(QByteArray("{\"a\": [1]}")), std::nullopt);
    EXPECT_EQ(decodeTagStore(QByteArray("{\"a\": \"b\"}")), std::nullopt);
}

// A large library holds a few hundred spellings many thousand times over: read from its file,
// each spelling is one text that every video holding it shares. Both a small file and one larger
// than a megabyte (which the reader parses on its own) are read so.
TEST(JsonFile, TagStoreReadSharesEachSpellingAmongTheVideos)
{
    for (int videos : {3, 30000}) {
        SCOPED_TRACE(videos);
        TagStore store;
        for (int i = 0; i < videos; ++i)
            store.insert(QString("/home/u/Videos/%1.mp4").arg(i),
                         {"Family", QString("Event %1").arg(i % 2), "family", "Tab\there"});
        const auto read = decodeTagStore(encodeTagStore(store, true));
        ASSERT_EQ(read, store);
        const QStringList first = read->value("/home/u/Videos/0.mp4");
        const QStringList third = read->value("/home/u/Videos/2.mp4");
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(first[i].isSharedWith(third[i])) << qPrintable(first[i]);
        EXPECT_FALSE(first[0].isSharedWith(first[2]));
        EXPECT_NE(first[1], read->value("/home/u/Videos/1.mp4")[1]);
    }
}

// A damaged document gives what stands before the damage; the member that was cut is left out.
TEST(JsonFile, SalvagingKeepsWhatIsWholeBeforeTheDamage)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<QByteArray> expected; // compact JSON; none: nothing could be begun
        bool damaged;
    };
    const Case cases[] = {
        {"whole", R"({"a": [1, "x"], "b": {"c": null}})", R"({"a":[1,"x"],"b":{"c":null}})", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": true}", R"({"a":true})", false},
        {"cut in a text", R"({"a": ["x"], "b": ["y", "z)", R"({"a":["x"]})", true},
        {"cut after a comma", R"({"a": 1, )", R"({"a":1})", true},
        {"cut in a number", R"({"a": 1, "b": 12)", R"({"a":1})", true},
        {"cut in a key", R"([{"a": 1}, {"b)", R"([{"a":1}])", true},
        {"escapes", R"({"\u00e9\ud83d\ude00\n": "\"\\/"})", R"({"é😀\n":"\"\\/"})", false},
        {"missing comma", R"({"a": 1 "b": 2})", R"({"a":1})", true},
        {"text after the document", R"({"a": 1} x)", R"({"a":1})", true},
        {"not json", "hello", std::nullopt, true},
        {"empty", "", std::nullopt, true},
        {"deep nesting", QByteArray(100000, '['), "[]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto salvaged = salvageJSON(c.bytes);
        ASSERT_EQ(salvaged.has_value(), c.expected.has_value());
        if (!salvaged)
            continue;
        EXPECT_EQ(salvaged->damaged, c.damaged);
        if (c.what != std::string("deep nesting")) {
            EXPECT_EQ(encodeJSON(salvaged->value, false).value_or(""), *c.expected);
        }
    }
}

// Saves killed at any moment leave temporary files; the recovery at start-up removes those of
// processes that are gone, and leaves those of a process that still runs.
TEST(JsonFile, LeftoversOfKilledSavesAreRemoved)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    const auto [a, b] = twoStores(4000);
    ASSERT_EQ(writeTagStore(path, a), std::nullopt);
    killDuringSaves(
        path, a, b, 8, [] {}, [](int) {});
    const QString running = path + "." + QString::number(::getpid()) + ".ABCDEF12.tmp";
    writeAll(running, "in progress");
    writeAll(folder.file("notes.tmp"), "not ours");

    EXPECT_TRUE(recoverInterruptedWrites(folder.path()).isEmpty());
    EXPECT_EQ(tempFiles(folder), (QStringList{"notes.tmp", QFileInfo(running).fileName()}));
    const auto stored = decodeTagStore(readAll(path));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored == a || *stored == b);
}

// The overwrite in place (for a target a share client holds open) cut short half-way left a
// file with a new head and an old tail. The old content stands beside it until the new one has
// landed: a failed overwrite puts it back at once, and one killed half-way gets it back from the
// recovery at start-up.
TEST(JsonFile, AnOverwriteInPlaceKilledHalfWayComesBackWhole)
{
    const QByteArray oldBytes = QByteArray("{\"old\": \"") + QByteArray(6000, 'o') + "\"}\n";
    const QByteArray newBytes = QByteArray("{\"new\": \"") + QByteArray(9000, 'n') + "\"}\n";
    // Hands the whole new content over when the temporary sibling is written, and only its
    // first half when the target is overwritten in place; then `cut` ends the write.
    const auto halfWay = [&](const std::function<bool()>& cut) {
        return [&newBytes, cut, calls = std::make_shared<int>(0)](const ByteSink& sink) {
            if (++*calls == 1)
                return sink(newBytes.constData(), size_t(newBytes.size()));
            return sink(newBytes.constData(), size_t(newBytes.size() / 2)) && cut();
        };
    };
    const auto busyShare = [] {
        detail::renameCall = [](const char*, const char*) {
            errno = EBUSY;
            return -1;
        };
        detail::retryWait = [](std::chrono::microseconds) {};
    };

    {
        SCOPED_TRACE("the producer gives up half-way");
        TempFolder folder;
        const QString path = folder.file("tags.json");
        writeAll(path, oldBytes);
        const auto wait = detail::retryWait;
        busyShare();
        const auto failed = writeFileAtomically(path, ByteProducer(halfWay([] { return false; })));
        detail::renameCall = ::rename;
        detail::retryWait = wait;
        EXPECT_NE(failed, std::nullopt);
        EXPECT_EQ(readAll(path), oldBytes);
        EXPECT_EQ(folder.entries(), QStringList{"tags.json"});
    }
    {
        SCOPED_TRACE("the program is killed half-way");
        TempFolder folder;
        const QString path = folder.file("tags.json");
        writeAll(path, oldBytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            busyShare();
            writeFileAtomically(path, ByteProducer(halfWay([] {
                                    ::raise(SIGKILL);
                                    return true;
                                })));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(recoverInterruptedWrites(folder.path()), QStringList{path});
        EXPECT_EQ(readAll(path), oldBytes);
        EXPECT_EQ(folder.entries(), QStringList{"tags.json"});
    }
}

// A save killed at any moment leaves the file whole: the old content or the new, never a mix.
TEST(JsonFile, KillDuringSavesLeavesTheFileWhole)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    const auto [a, b] = twoStores(4000);
    ASSERT_EQ(writeTagStore(path, a), std::nullopt);
    killDuringSaves(
        path, a, b, 12, [] {},
        [&](int round) {
            const auto stored = decodeTagStore(readAll(path));
            ASSERT_TRUE(stored.has_value()) << "round " << round;
            EXPECT_TRUE(*stored == a || *stored == b);
        });
}
