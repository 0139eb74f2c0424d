// The library's own files when something is wrong with them: readings and headings that do not
// decode, saves that fail, and how each trouble reaches the user once.

#include "LibraryHarness.h"
#include "library/TagLimits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brc::detail {
extern void (*retryWait)(std::chrono::microseconds);
}

using namespace brc;
using namespace brc::test;

namespace {

const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");

class LibraryTrouble : public LibraryHarness {
protected:
    // A failed write is retried after waits meant for a busy share; here they would only slow
    // the tests down.
    void SetUp() override
    {
        LibraryHarness::SetUp();
        m_savedWait = detail::retryWait;
        detail::retryWait = [](std::chrono::microseconds) {};
    }
    void TearDown() override
    {
        detail::retryWait = m_savedWait;
        LibraryHarness::TearDown();
    }
    void (*m_savedWait)(std::chrono::microseconds) = nullptr;

    QStringList copiesOf(const QString& path) const
    {
        const QFileInfo info(path);
        return QDir(info.absolutePath())
            .entryList(QDir::Files)
            .filter(QRegularExpression("^" + QRegularExpression::escape(info.fileName()) +
                                       "\\.unreadable-\\d{12}(-\\d+)?$"));
    }
    QString copyOf(const QString& path) const
    {
        const QStringList copies = copiesOf(path);
        return copies.size() == 1 ? QFileInfo(path).absolutePath() + "/" + copies.first() : QString();
    }
};

} // namespace

// readings.json and headings.json are treated like tags.json: what decodes is read, and the file
// as it was is kept aside before the next heading edit, undo or reading change replaces it.
TEST_F(LibraryTrouble, DamagedReadingsAndHeadingsAreKeptAsideAndWhatDecodesIsRead)
{
    const QByteArray readings = R"({"facts": {"/home/u/v/b.mp4": ["Paris"], "/home/u/v/c.mp4": 3}})";
    const QByteArray headings = R"({"beach": "Places", "dog": 5, "cat": "Pets")";
    writeAll(bundleFile("readings.json"), readings);
    writeAll(bundleFile("headings.json"), headings);
    Library& lib = open({{b, {"beach"}}, {c, {"cat"}}});

    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"Paris"}}}));
    EXPECT_EQ(lib.groups().value("beach"), "Places");
    EXPECT_EQ(lib.groups().value("cat"), "Pets");
    EXPECT_EQ(readAll(copyOf(bundleFile("readings.json"))), readings);
    EXPECT_EQ(readAll(copyOf(bundleFile("headings.json"))), headings);
    QStringList told;
    for (const StorageTrouble& trouble : lib.takeTroubles())
        told.append(QFileInfo(trouble.path).fileName());
    told.sort();
    EXPECT_EQ(show(told), show(QStringList{"headings.json", "readings.json"}));

    lib.setHeading("Family", {"anna"});
    lib.deleteTag("beach");
    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(readObject(bundleFile("headings.json")), (QJsonObject{{"cat", "Pets"}, {"anna", "Family"}}));
    EXPECT_EQ(show(storedReadings()), show(QHash<QString, QStringList>{{b, {"Paris"}}}));
    // The copies still hold every byte of the damaged files.
    EXPECT_EQ(readAll(copyOf(bundleFile("readings.json"))), readings);
    EXPECT_EQ(readAll(copyOf(bundleFile("headings.json"))), headings);
}

// Text that is not JSON, though a lenient parser would read it as something else, is damage: the
// flawed reading is not read, the file is kept aside and the user is told.
TEST_F(LibraryTrouble, ReadingsWithInvalidTextAreKeptAsideNotReadAsOtherText)
{
    for (const QByteArray& flaw :
         {QByteArray(R"(Ro\ame)"), QByteArray("Ro\x01me"), QByteArray(R"(Ro\ud800me)")}) {
        SCOPED_TRACE(flaw.toStdString());
        const QByteArray readings =
            R"({"facts": {"/home/u/v/b.mp4": ["Paris"], "/home/u/v/c.mp4": [")" + flaw + R"("]}})";
        writeAll(bundleFile("readings.json"), readings);
        Library& lib = open({{b, {"beach"}}, {c, {"cat"}}});
        EXPECT_FALSE(lib.facts().byKey.contains(c));
        EXPECT_EQ(readAll(copyOf(bundleFile("readings.json"))), readings);
        QStringList told;
        for (const StorageTrouble& trouble : lib.takeTroubles())
            told.append(QFileInfo(trouble.path).fileName());
        EXPECT_EQ(show(told), show(QStringList{"readings.json"}));
        for (const QString& copy : copiesOf(bundleFile("readings.json")))
            QFile::remove(QFileInfo(bundleFile("readings.json")).absolutePath() + "/" + copy);
    }
}

// A damaged file is told once: found again at the next start, before anything was written over
// it, it is no news. Damage of another form is.
TEST_F(LibraryTrouble, TheSameDamageIsToldOnceNotAtEveryStart)
{
    writeState("Anna");
    writeAll(bundleFile("tags.json"), R"({"/home/u/v/b.mp4": ["dog"], "/home/u/v/c.mp4": ["ca)");
    writeAll(bundleFile("readings.json"),
             R"({"facts": {"/home/u/v/b.mp4": ["Paris"], "/home/u/v/c.mp4": 3}})");
    const auto told = [this] {
        Library& lib = start();
        EXPECT_EQ(lib.getTags(b), QStringList{"dog"});
        QStringList files;
        for (const StorageTrouble& trouble : lib.takeTroubles())
            files.append(QFileInfo(trouble.path).fileName());
        files.sort();
        return files;
    };
    EXPECT_EQ(show(told()), show(QStringList{"readings.json", "tags.json"}));
    EXPECT_EQ(show(told()), show(QStringList{}));
    writeAll(bundleFile("tags.json"), R"({"/home/u/v/b.mp4": ["dog"], "/home/u/v/c.mp4": ["cat", 5]})");
    EXPECT_EQ(show(told()), show(QStringList{"tags.json"}));
    EXPECT_EQ(copiesOf(bundleFile("tags.json")).size(), 2);
}

// A damaged file that cannot be copied aside (a full disk, a read-only folder) is left as it is: no
// save replaces it, and the user is told why. Once a copy can be made, the next save makes it
// first and then replaces the file.
TEST_F(LibraryTrouble, ADamagedFileThatCannotBeCopiedAsideIsNeverReplaced)
{
    writeState("Anna");
    const QByteArray damaged = R"({"/home/u/v/b.mp4": ["dog"], "/home/u/v/c.mp4": ["ca)";
    writeAll(bundleFile("tags.json"), damaged);
    setKeepAsideCopyStep(
        [](const QString&, const QString&) { return std::optional<QString>("No space left on device"); });
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    Library& lib = start();
    EXPECT_EQ(lib.getTags(b), QStringList{"dog"});
    lib.addTag("cat", {b});
    lib.waitForSaves();
    EXPECT_EQ(readAll(bundleFile("tags.json")), damaged);
    QStringList told;
    for (const StorageTrouble& trouble : lib.takeTroubles())
        told << trouble.title() + " | " + trouble.detail();
    ASSERT_EQ(told.size(), 2) << told.join("\n").toStdString();
    EXPECT_TRUE(told[0].contains("It could not be copied aside, so Brindlecast leaves it as it is"))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].contains("the damaged file there could not be copied aside, so it was not replaced"))
        << told[1].toStdString();
    EXPECT_TRUE(copiesOf(bundleFile("tags.json")).isEmpty());

    setKeepAsideCopyStep({});
    lib.addTag("bird", {b});
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog", "cat", "bird"}}}));
    EXPECT_EQ(readAll(copyOf(bundleFile("tags.json"))), damaged);
}

// A readings.json that exists but cannot be read (a folder in its place, a socket) is no missing
// file: it is told at once, and the next change of readings leaves it as it is and says why.
TEST_F(LibraryTrouble, ReadingsThatExistButCannotBeReadAreToldAndNotReplaced)
{
    for (const QString what : {"folder", "socket"}) {
        SCOPED_TRACE(what.toStdString());
        const QString path = bundleFile("readings.json");
        writeState("Anna");
        writeTags({{b, {"dog"}}});
        int listening = -1;
        if (what == "folder") {
            ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        } else {
            listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        }
        const auto cleanUp = qScopeGuard([&] {
            library.reset();
            if (listening >= 0)
                ::close(listening);
            QDir(path).removeRecursively();
            QFile::remove(path);
        });
        const auto kind = [&] {
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return QStringLiteral("gone");
            return S_ISDIR(info.st_mode)    ? QStringLiteral("folder")
                   : S_ISSOCK(info.st_mode) ? QStringLiteral("socket")
                                            : QStringLiteral("file");
        };
        const auto told = [&](Library& lib) {
            QStringList lines;
            for (const StorageTrouble& trouble : lib.takeTroubles())
                lines << trouble.title() + " | " + trouble.detail();
            return lines;
        };

        Library& lib = start();
        EXPECT_TRUE(lib.facts().byKey.isEmpty());
        QStringList atStart = told(lib);
        ASSERT_EQ(atStart.size(), 1) << atStart.join("\n").toStdString();
        EXPECT_TRUE(atStart[0].startsWith("“readings.json” could not be read in full"))
            << atStart[0].toStdString();
        EXPECT_TRUE(atStart[0].contains("the file could not be opened for reading"))
            << atStart[0].toStdString();

        MetadataFacts facts;
        facts.set({"Paris"}, b);
        lib.setFacts(facts);
        lib.saveReadings();
        EXPECT_EQ(kind(), what);
        const QStringList afterSave = told(lib);
        ASSERT_EQ(afterSave.size(), 1) << afterSave.join("\n").toStdString();
        EXPECT_TRUE(afterSave[0].startsWith("“readings.json” could not be saved"))
            << afterSave[0].toStdString();
    }
}

// A damaged password file reaches the user with the library's troubles, once; the hidden videos
// stay hidden and their list locked.
TEST_F(LibraryTrouble, ADamagedPasswordFileIsToldOnceAndTheHiddenVideosStayHidden)
{
    writeState("Anna", {{"hidden", QJsonArray{b}}});
    const QByteArray damaged = R"({"version":1,"iterations":NaN,"salt":"","hash":""})";
    writeAll(support("hidden.json"), damaged);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Library& lib = start();
        EXPECT_TRUE(lib.hidden().contains(b));
        EXPECT_TRUE(lib.lock()->hasPassword());
        EXPECT_FALSE(lib.lock()->isUnlocked());
        QStringList told;
        for (const StorageTrouble& trouble : lib.takeTroubles())
            told << QFileInfo(trouble.path).fileName() + " " + QFileInfo(trouble.keptCopy).fileName();
        if (run == 0) {
            ASSERT_EQ(told.size(), 1) << told.join("\n").toStdString();
            EXPECT_TRUE(told[0].startsWith("hidden.json hidden.json.unreadable-")) << told[0].toStdString();
        } else {
            EXPECT_EQ(told, QStringList()) << "told again at the next start";
        }
    }
    EXPECT_EQ(readAll(copyOf(support("hidden.json"))), damaged);
    EXPECT_EQ(readAll(support("hidden.json")), damaged);
}

// tag-provenance.json, which only older versions wrote, is read as far as it goes when damaged: the
// file as it was is kept aside, and told once, not again at a profile switch or the next start.
TEST_F(LibraryTrouble, ADamagedTagProvenanceIsReadAsFarAsItGoesKeptAsideAndToldOnce)
{
    const QByteArray b2019 = R"("/home/u/v/b.mp4":{"2019":"metadata"})";
    const std::pair<const char*, QByteArray> cases[] = {
        {"BytesAfterTheObject", R"({"origins":{)" + b2019 + "}}\n}"},
        {"NotANumber", R"({"origins":{)" + b2019 + R"(,"/home/u/v/c.mp4":{"Paris":NaN}}})"},
        {"AnUnknownOrigin", R"({"origins":{"/home/u/v/b.mp4":{"2019":"metadata","Paris":"camera"}}})"},
        {"AVideoOfTheWrongForm", R"({"origins":{)" + b2019 + R"(,"/home/u/v/c.mp4":["Paris"]}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        writeState("Anna");
        writeAll(support("tag-provenance.json"), text);
        const auto told = [this](Library& lib) {
            QStringList files;
            for (const StorageTrouble& trouble : lib.takeTroubles())
                files << QFileInfo(trouble.path).fileName();
            return files;
        };
        Library& lib = start();
        EXPECT_EQ(lib.provenance().metadataVocabulary, QSet<QString>{"2019"});
        EXPECT_EQ(told(lib), QStringList{"tag-provenance.json"});
        EXPECT_EQ(readAll(copyOf(support("tag-provenance.json"))), text);
        lib.loadInitialProfile("");
        EXPECT_EQ(lib.provenance().metadataVocabulary, QSet<QString>{"2019"});
        EXPECT_EQ(told(lib), QStringList()) << "told again at a profile switch";
        Library& again = start();
        EXPECT_EQ(told(again), QStringList()) << "told again at the next start";
        EXPECT_EQ(readAll(support("tag-provenance.json")), text);
        library.reset();
        for (const QString& copy : copiesOf(support("tag-provenance.json")))
            QFile::remove(support(copy));
    }
}

// A tags.json put back by hand, or grown by an older version, is held to what one video may carry:
// longer tags and those beyond the thousandth are left out, the file as it was is kept aside and
// the user is told how many.
TEST_F(LibraryTrouble, TagsBeyondWhatAVideoMayCarryAreLeftOutAndTheFileKeptAside)
{
    QStringList many;
    for (int i = 0; i < maxTagsPerVideo + 2; ++i)
        many.append(QStringLiteral("t%1").arg(i));
    const QString tooLong(maxTagLength + 1, QChar('x'));
    const QString longest(maxTagLength, QChar('y'));
    writeTags({{b, {"beach", tooLong, longest}}, {c, many}});
    const QByteArray before = readAll(bundleFile("tags.json"));
    Library& lib = open();

    EXPECT_EQ(lib.getTags(b), QStringList({"beach", longest}));
    EXPECT_EQ(lib.getTags(c), many.mid(0, maxTagsPerVideo));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"beach", longest}}, {c, many.mid(0, maxTagsPerVideo)}}));
    EXPECT_EQ(readAll(copyOf(bundleFile("tags.json"))), before);
    const auto troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(QFileInfo(troubles.front().path).fileName(), "tags.json");
    EXPECT_EQ(troubles.front().reason,
              "3 tags were longer than 255 characters or beyond 1,000 on one video and were left out");
}

// A save that fails is told once, with the file and the reason; the model in memory stays and the
// next save writes it. Once a save went through, a new failure is told again.
TEST_F(LibraryTrouble, AFailedSaveIsToldOnceAndTheNextSaveCatchesUp)
{
    Library& lib = open({{b, {"dog"}}});
    EXPECT_TRUE(lib.takeTroubles().isEmpty());
    // A folder where the file goes: every write of it fails.
    QFile::remove(bundleFile("tags.json"));
    QDir().mkpath(bundleFile("tags.json"));

    EXPECT_EQ(lib.addTag("cat", {b}), 1);
    lib.waitForSaves();
    QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::notSaved);
    EXPECT_EQ(troubles.first().path, bundleFile("tags.json"));
    EXPECT_FALSE(troubles.first().reason.isEmpty());
    EXPECT_TRUE(troubles.first().title().contains("“tags.json” could not be saved"));
    EXPECT_TRUE(troubles.first().detail().contains(bundleFile("tags.json")));

    EXPECT_EQ(lib.addTag("owl", {b}), 1);
    lib.waitForSaves();
    EXPECT_TRUE(lib.takeTroubles().isEmpty());

    QDir(bundleFile("tags.json")).removeRecursively();
    EXPECT_EQ(lib.addTag("fox", {c}), 1);
    lib.waitForSaves();
    EXPECT_TRUE(lib.takeTroubles().isEmpty());
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog", "cat", "owl"}}, {c, {"fox"}}}));

    QFile::remove(bundleFile("tags.json"));
    QDir().mkpath(bundleFile("tags.json"));
    lib.addTag("elk", {c});
    lib.waitForSaves();
    EXPECT_EQ(lib.takeTroubles().size(), 1);
}

// tags.json is written off the GUI thread: a save that fails there reaches the user by itself,
// through the event loop, as the notice every other failed save gives.
TEST_F(LibraryTrouble, AFailedSaveOffTheGuiThreadIsToldThroughTheEventLoop)
{
    Library& lib = open({{b, {"dog"}}});
    QFile::remove(bundleFile("tags.json"));
    QDir().mkpath(bundleFile("tags.json"));
    int told = 0;
    QObject::connect(&lib, &Library::troubleReported, [&] { ++told; });
    EXPECT_EQ(lib.addTag("cat", {b}), 1);
    QDeadlineTimer deadline(30000);
    while (told == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::notSaved);
    EXPECT_EQ(troubles.first().path, bundleFile("tags.json"));
}

// Quitting waits for the save handed over last: the file holds the edit made just before.
TEST_F(LibraryTrouble, QuittingRightAfterAnEditKeepsTheEdit)
{
    Library& lib = open({{b, {"dog"}}});
    for (int i = 0; i < 20; ++i)
        lib.addTag(QString("tag %1").arg(i), {b, c});
    library.reset();
    QStringList added;
    for (int i = 0; i < 20; ++i)
        added.append(QString("tag %1").arg(i));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, QStringList{"dog"} + added}, {c, added}}));
}

// Every one of the library's writes reports its failure: settings, headings, readings, undo.
TEST_F(LibraryTrouble, EveryKindOfSaveReportsItsFailure)
{
    struct Case {
        const char* file;
        std::function<void(Library&)> change;
    };
    const Case cases[] = {
        {"state.json", [](Library& lib) { lib.setSpeed(1.5); }},
        {"profiles/anna.brcprofile/headings.json", [](Library& lib) { lib.setHeading("Pets", {"dog"}); }},
        {"profiles/anna.brcprofile/readings.json",
         [](Library& lib) {
             MetadataFacts facts;
             facts.set({"Paris"}, b);
             lib.setFacts(facts);
             lib.saveReadings();
         }},
        {"tags.previous.json", [](Library& lib) { lib.deleteTag("dog"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Library& lib = open({{b, {"dog"}}});
        lib.takeTroubles();
        QFile::remove(support(c.file));
        QDir().mkpath(support(c.file));
        c.change(lib);
        const QList<StorageTrouble> troubles = lib.takeTroubles();
        ASSERT_FALSE(troubles.isEmpty());
        EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::notSaved);
        EXPECT_EQ(troubles.first().path, support(c.file));
        QDir(support(c.file)).removeRecursively();
    }
}

// At start-up the library clears what saves killed in an earlier run left, and puts back a file
// whose overwrite in place was cut short, saying so.
TEST_F(LibraryTrouble, StartUpClearsWhatKilledSavesLeft)
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QString stamp = "." + QString::number(gone) + ".0A1B2C3D";
    writeState("Anna");
    writeTags({{b, {"dog"}}});
    const QByteArray whole = readAll(bundleFile("tags.json"));
    writeAll(bundleFile("tags.json" + stamp + ".keep"), whole);
    writeAll(bundleFile("tags.json"), "{\"/home/u/v/b.mp4\": [\"cat\"], \"/home/u/v/c.mp4\": [\"d");
    writeAll(support("state.json" + stamp + ".tmp"), "{\"recent\": ");
    writeAll(support("profiles/.bundles-migrated.json" + stamp + ".tmp"), "{");
    writeAll(bundleFile("heads/clip_trained_heads.json" + stamp + ".tmp"), "{\"heads\": ");

    Library& lib = start();
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(readAll(bundleFile("tags.json")), whole);
    EXPECT_EQ(folder().entries().filter(".tmp"), QStringList());
    EXPECT_EQ(folder().entries("profiles").filter(".tmp"), QStringList());
    EXPECT_EQ(folder().entries("profiles/anna.brcprofile").filter(QRegularExpression("\\.(tmp|keep)$")),
              QStringList());
    EXPECT_EQ(folder().entries("profiles/anna.brcprofile/heads").filter(".tmp"), QStringList());
    const QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::restored);
    EXPECT_EQ(troubles.first().path, bundleFile("tags.json"));
}
