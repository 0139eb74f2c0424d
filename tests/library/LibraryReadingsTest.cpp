// The open profile's readings, their counts and sections, and the one-time separation of
// metadata-like tags into readings at start-up.

#include "LibraryHarness.h"
#include "library/MetadataSplit.h"
#include "library/ReadingsText.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

using namespace brc;
using namespace brc::test;

namespace {

const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");
const QString x = QStringLiteral("/home/u/w/x.mp4");

using Readings = QHash<QString, QStringList>;

class LibraryReadings : public LibraryHarness {};

class LibrarySeparation : public LibraryHarness {
protected:
    // Start-up with the separation still due.
    Library& startDue() { return open({}, {{"metadataSeparated", false}}); }
    void writeProvenance(const QJsonObject& origins)
    {
        writeAll(support("tag-provenance.json"), QJsonDocument(QJsonObject{{"origins", origins}}).toJson());
    }
    std::optional<MetadataSplit::Summary> storedSummary() const
    {
        return MetadataSplit::Summary::fromJson(readObject(support("metadata-separation.json")));
    }
};

} // namespace

// ---- readings of the open profile

TEST_F(LibraryReadings, SavingWithNoProfileOpenNeitherWritesNorRecounts)
{
    writeState("");
    Library& lib = start();
    ASSERT_FALSE(lib.profileOpen());
    lib.setFacts(MetadataFacts(Readings{{b, {"Kyoto"}}}));
    lib.saveReadings();
    EXPECT_TRUE(lib.factCounts().isEmpty());
    EXPECT_TRUE(lib.sortedFacts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder().file("profiles/.brcprofile/readings.json")));
    EXPECT_FALSE(QFileInfo::exists(bundleFile("readings.json")));
}

// A readings file cut short (a full disk, a crash) lost every reading: its map sits inside the
// "facts" member, and the member that was cut was left out whole. It keeps every entry that stands
// before the cut, as tags.json does, with the file kept aside and the user told.
TEST(MetadataFactsText, IsJsonsIndentedFormWithTheKeysInOrder)
{
    MetadataFacts many;
    for (int i = 0; i < 300; ++i)
        many.byKey.insert(QStringLiteral("/v/%1.mp4").arg((i * 7919) % 1000), {"2024", QString::number(i)});
    const struct {
        const char* what;
        MetadataFacts facts;
    } cases[] = {
        {"none", MetadataFacts()},
        {"one", MetadataFacts({{b, {"Kyoto"}}})},
        {"texts to escape",
         MetadataFacts({{b,
                         {"say \"hi\"", "back\\slash", "tab\tand\nline", QString(QChar(1)) + "x",
                          QString(QChar(0x7f)), "Zürich", "東京", QString::fromUtf8("\xF0\x9F\x98\x80")}}})},
        // Above the surrogates and beyond the first plane: ordered by UTF-16 code unit.
        {"keys out of the first plane", MetadataFacts({{QString::fromUtf8("/v/\xF0\x9F\x98\x80.mp4"), {"a"}},
                                                       {QString::fromUtf8("/v/\xEF\xBD\x9E.mp4"), {"b"}},
                                                       {"/v/A.mp4", {"c"}}})},
        {"an empty list as read",
         *MetadataFacts::fromJson(QJsonObject{{"facts", QJsonObject{{"/v/e.mp4", QJsonArray()}}}})},
        {"many", many},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readingsText(c.facts),
                  QJsonDocument(c.facts.toJson().toObject()).toJson(QJsonDocument::Indented))
            << c.what;
}

// A whole readings file is read straight into the map; what it reads must be what the file's JSON
// value says, read leniently, with the same damage noted: for the odd files as much as the plain.
TEST(MetadataFactsFile, AWholeFileReadsAsItsJsonValueReads)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("readings.json");
    const char* texts[] = {
        R"({"facts": {"/v/a.mp4": ["Kyoto", "2024"], "/v/b.mp4": []}})",
        R"({"facts": {}})",
        R"({"other": [1, {"x": null}], "facts": {"/v/a.mp4": ["Kyoto"]}, "more": true})",
        // Of two members so named the last stands, as of two entries with one key.
        R"({"facts": {"/v/a.mp4": ["first"]}, "facts": {"/v/b.mp4": ["second"]}})",
        R"({"facts": {"/v/a.mp4": ["first"], "/v/a.mp4": ["second"]}})",
        R"({"f\u0061cts": {"/v/\u00e9.mp4": ["Z\u00fcrich", "tab\tline\nend", "\ud83d\ude00"]}})",
        // A lone surrogate is a stray byte of a file name, and a NUL a character like any other.
        R"({"facts": {"/v/\udc80.mp4": ["a\u0000b", "\udcff"]}})",
        "\xEF\xBB\xBF{\"facts\": {\"/v/a.mp4\": [\"with a byte-order mark\"]}}",
        R"({"facts": {"/v/a.mp4": "Kyoto", "/v/b.mp4": ["Paris"]}})",
        R"({"facts": {"/v/a.mp4": ["Kyoto", 2024, null], "/v/b.mp4": ["Paris"]}})",
        R"({"facts": [["Kyoto"]]})",
        R"({"facts": "none"})",
        R"({"readings": {"/v/a.mp4": ["Kyoto"]}})",
        R"([{"facts": {}}])",
        R"("facts")",
    };
    for (const char* text : texts) {
        writeAll(path, text);
        Damage expectedDamage;
        const auto json = parseJSON(QByteArray(text));
        ASSERT_TRUE(json) << text;
        const MetadataFacts expected = MetadataFacts::fromJsonLeniently(*json, expectedDamage);
        Damage damage;
        const auto read = MetadataFacts::readLeniently(path, damage);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->byKey, expected.byKey) << text;
        EXPECT_EQ(damage.notJson, expectedDamage.notJson) << text;
        EXPECT_EQ(damage.entries, expectedDamage.entries) << text;
        EXPECT_EQ(damage.any(), expectedDamage.any()) << text;
    }
    Damage damage;
    EXPECT_FALSE(MetadataFacts::readLeniently(folder.filePath("none.json"), damage));
    EXPECT_FALSE(damage.any());
}

// Readings made ready off the GUI thread wait beside their file, whole and on the disk, and land
// only when put in place; dropped, they leave nothing behind. Where nothing can be written beside
// the file they are held as text, for the save to write and report as ever.
TEST(RenderedReadings, WaitBesideTheFileUntilPutInPlaceOrAreHeldAsText)
{
    QTemporaryDir folder;
    MetadataFacts facts;
    for (int i = 0; i < 3000; ++i)
        facts.byKey.insert(QStringLiteral("/v/%1.mp4").arg(i), {"Kyoto", "2024", QString::number(i)});
    const QString path = folder.filePath("readings.json");
    const auto leftovers = [&] { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); };

    RenderedReadings staged(facts, path);
    ASSERT_TRUE(staged.staged);
    EXPECT_TRUE(staged.text.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(staged.staged->commit(), std::nullopt);
    EXPECT_EQ(readAll(path), readingsText(facts));

    {
        RenderedReadings dropped(MetadataFacts({{"/v/x.mp4", {"Rome"}}}), path);
        ASSERT_TRUE(dropped.staged);
    }
    EXPECT_EQ(leftovers(), QStringList{"readings.json"});
    EXPECT_EQ(readAll(path), readingsText(facts));

    RenderedReadings held(facts, path + "/readings.json"); // below a file: no folder can be made there
    EXPECT_FALSE(held.staged);
    EXPECT_EQ(held.text, readingsText(facts));
}

TEST_F(LibraryReadings, AFileCutShortKeepsEveryReadingBeforeTheCut)
{
    Readings many;
    for (int i = 0; i < 2000; ++i)
        many.insert(QString("/home/u/v/%1.mp4").arg(i), {"Kyoto", QString("r%1").arg(i % 7)});
    writeReadingsFile(many);
    const QByteArray whole = readAll(bundleFile("readings.json"));
    const qsizetype cutAt = whole.size() / 2;
    writeAll(bundleFile("readings.json"), whole.left(cutAt));
    QStringList before;
    for (auto it = many.cbegin(); it != many.cend(); ++it)
        if (whole.indexOf(']', whole.indexOf("\"" + it.key().toUtf8() + "\"")) < cutAt)
            before.append(it.key());
    ASSERT_GT(before.size(), 500);

    Library& lib = open();
    EXPECT_EQ(lib.facts().byKey.size(), before.size());
    for (const QString& key : std::as_const(before))
        ASSERT_EQ(lib.facts().byKey.value(key), many.value(key)) << key.toStdString();
    const QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().path, bundleFile("readings.json"));
    EXPECT_TRUE(troubles.first().reason.contains("breaks off part-way"))
        << troubles.first().reason.toStdString();
    EXPECT_EQ(readAll(troubles.first().keptCopy), whole.left(cutAt));

    // The next save writes every reading that was read.
    lib.saveReadings();
    EXPECT_EQ(storedReadings().size(), before.size());
}

TEST_F(LibraryReadings, HiddenVideosKeepTheirReadingsUncounted)
{
    writeReadingsFile({{b, {"Kyoto", "2024"}}, {c, {"Osaka"}}});
    Library& lib = open({}, {{"hidden", QJsonArray{c}}});
    EXPECT_EQ(lib.factCounts().value("Kyoto"), 1);
    EXPECT_FALSE(lib.factCounts().contains("Osaka"));
    EXPECT_EQ(show(lib.sortedFacts()), show({"2024", "Kyoto"}));
    EXPECT_EQ(showSections(lib.readingSections()),
              showSections(QList<ReadingSection>{{"Date", {"2024"}}, {"Place", {"Kyoto"}}}));
    lib.saveReadings();
    EXPECT_EQ(show(storedReadings()), show(Readings{{b, {"Kyoto", "2024"}}, {c, {"Osaka"}}}));
}

TEST_F(LibraryReadings, ANameIsCountedIgnoringCaseUnderTheSpellingOfTheFirstKey)
{
    writeReadingsFile({{c, {"Canon"}}, {b, {"canon"}}});
    Library& lib = open();
    EXPECT_EQ(lib.factCounts().size(), 1);
    EXPECT_EQ(lib.factCounts().value("canon"), 2);
    EXPECT_EQ(show(lib.sortedFacts()), show({"canon"}));
}

TEST_F(LibraryReadings, MovingReadingsKeepsTheNewKeysTextsFirst)
{
    writeReadingsFile({{b, {"Kyoto", "2024", "japan"}}, {c, {"Japan", "Osaka"}}});
    Library& lib = open();
    EXPECT_TRUE(lib.moveReadings(b, c));
    EXPECT_EQ(show(lib.facts().byKey), show(Readings{{c, {"Japan", "Osaka", "Kyoto", "2024"}}}));
    EXPECT_EQ(show(storedReadings()), show(lib.facts().byKey));

    const QByteArray stored = readAll(bundleFile("readings.json"));
    EXPECT_FALSE(lib.moveReadings(b, x));
    EXPECT_EQ(readAll(bundleFile("readings.json")), stored);
}

TEST_F(LibraryReadings, TextMadeWithTheReadingsIsSavedOnlyWhileTheyAreStillThose)
{
    // Saved as they were handed over, the readings are written with the text made beside them;
    // changed meanwhile, they are written as they now stand.
    Library& lib = open();
    lib.setFacts(RenderedReadings(MetadataFacts(Readings{{b, {"Kyoto"}}})));
    lib.saveReadings();
    EXPECT_EQ(show(storedReadings()), show(Readings{{b, {"Kyoto"}}}));
    EXPECT_EQ(readAll(bundleFile("readings.json")), readingsText(MetadataFacts(Readings{{b, {"Kyoto"}}})));

    lib.setFacts(RenderedReadings(MetadataFacts(Readings{{b, {"Kyoto", "2024"}}})));
    EXPECT_TRUE(lib.moveReadings(b, c)); // saves
    EXPECT_EQ(show(storedReadings()), show(Readings{{c, {"Kyoto", "2024"}}}));
    lib.saveReadings();
    EXPECT_EQ(show(storedReadings()), show(Readings{{c, {"Kyoto", "2024"}}}));
}

TEST_F(LibraryReadings, MovingTakesVideoKeysOfVolumePaths)
{
    writeReadingsFile({{"Media/a.mp4", {"Kyoto"}}});
    Library& lib = open();
    EXPECT_TRUE(lib.moveReadings("/Volumes/Media/a.mp4", "/Volumes/Media/b.mp4"));
    EXPECT_EQ(show(lib.facts().byKey), show(Readings{{"Media/b.mp4", {"Kyoto"}}}));
}

TEST_F(LibraryReadings, ForgettingReadings)
{
    writeReadingsFile({{b, {"Kyoto"}}});
    Library& lib = open();
    const QByteArray stored = readAll(bundleFile("readings.json"));
    EXPECT_FALSE(lib.forgetReadings(c));
    EXPECT_EQ(readAll(bundleFile("readings.json")), stored);
    EXPECT_TRUE(lib.forgetReadings(b));
    EXPECT_TRUE(lib.facts().byKey.isEmpty());
    EXPECT_TRUE(storedReadings().isEmpty());
    EXPECT_TRUE(lib.factCounts().isEmpty());
}

TEST_F(LibraryReadings, SectionsListDatesNewestFirst)
{
    writeReadingsFile({{b, {"2023", "May 2024", "2024", "Sony", "4K", "kyoto", "Japan"}}});
    Library& lib = open();
    EXPECT_EQ(showSections(lib.readingSections()),
              showSections(QList<ReadingSection>{{"Date", {"2024", "May 2024", "2023"}},
                                                 {"Camera & Quality", {"4K", "Sony"}},
                                                 {"Place", {"Japan", "kyoto"}}}));
}

TEST_F(LibraryReadings, TwoBackupsInTheSameMinute)
{
    const QString path = support("tags.json");
    writeAll(path, "{}");
    EXPECT_FALSE(Library::backUpFile(support("missing.json")).has_value());
    // Keep both copies within one minute.
    if (QTime::currentTime().second() >= 57)
        QThread::sleep(4);
    const auto first = Library::backUpFile(path);
    const auto second = Library::backUpFile(path);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(QFileInfo(*first).fileName().contains(QRegularExpression("^tags\\.json\\.bak\\.\\d{12}$")));
    EXPECT_EQ(*second, *first + "-2");
    EXPECT_EQ(readAll(*second), "{}");
    EXPECT_TRUE(QFileInfo::exists(path)); // copied, never moved
}

// ---- the separation report

TEST_F(LibraryReadings, TheSeparationReportIsReadWithMacDates)
{
    writeAll(support("metadata-separation.json"),
             R"({"date": 757382400, "moved": 3, "videos": 2, "names": ["2024", "4K", "Kyoto"]})");
    Library& lib = open();
    ASSERT_TRUE(lib.separationReport().has_value());
    EXPECT_EQ(lib.separationReport()->msecsSinceEpoch(),
              QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(lib.separationReport()->moved, 3);
    EXPECT_EQ(lib.separationReport()->videos, 2);
    EXPECT_EQ(show(lib.separationReport()->names), show({"2024", "4K", "Kyoto"}));

    writeAll(support("metadata-separation.json"), R"({"date": "2025-01-01", "moved": 3})");
    EXPECT_FALSE(start().separationReport().has_value());
}

// ---- the one-time separation

TEST_F(LibrarySeparation, EveryProfileLosesItsMetadataLikeTagsOnce)
{
    writeProvenance(QJsonObject{{c, QJsonObject{{"Kyoto", "metadata"}}}});
    writeTags({{b, {"2024", "dog", "iPhone 12"}}, {c, {"Kyoto"}}});
    writeReadingsFile({{b, {"Tokyo", "2024"}}});
    writeTags({{x, {"4K", "cat"}}, {c, {"Kyoto"}}}, "bob");
    writeReadingsFile({{x, {"Paris"}}}, "bob");
    writeTags({{x, {"cat"}}}, "carol");
    writeAll(bundleFile("tags.json", "dave"), "{\"x\": ");

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    Library& lib = startDue();

    EXPECT_TRUE(lib.metadataSeparated());
    EXPECT_TRUE(savedState().value("metadataSeparated").toBool());
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(show(lib.facts().byKey), show(Readings{{b, {"Tokyo", "2024", "iPhone 12"}}, {c, {"Kyoto"}}}));
    EXPECT_EQ(show(storedReadings()), show(lib.facts().byKey));
    EXPECT_EQ(backupsOf(bundleFile("tags.json")).size(), 1);
    EXPECT_TRUE(lib.tagsDirty());

    // Other profiles: with the open profile's provenance, which names c's "Kyoto" for bob too.
    EXPECT_EQ(show(storedTags("bob")), show(TagStore{{x, {"cat"}}}));
    EXPECT_EQ(show(storedReadings("bob")), show(Readings{{x, {"Paris", "4K"}}, {c, {"Kyoto"}}}));
    EXPECT_EQ(backupsOf(bundleFile("tags.json", "bob")).size(), 1);
    EXPECT_TRUE(backupsOf(bundleFile("tags.json", "carol")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bundleFile("readings.json", "carol")));
    EXPECT_EQ(readAll(bundleFile("tags.json", "dave")), "{\"x\": ");
    EXPECT_TRUE(backupsOf(bundleFile("tags.json", "dave")).isEmpty());

    const auto summary = storedSummary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->moved, 5);
    EXPECT_EQ(summary->videos, 4);
    EXPECT_EQ(show(summary->names), show({"2024", "4K", "Kyoto", "iPhone 12"}));
    EXPECT_GE(summary->msecsSinceEpoch(), before - 1);
    EXPECT_LE(summary->msecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch() + 1);
    EXPECT_EQ(lib.separationReport(), summary);
    // Pretty-printed with sorted keys.
    const QString text = QString::fromUtf8(readAll(support("metadata-separation.json")));
    EXPECT_LT(text.indexOf("\"date\""), text.indexOf("\"moved\""));
    EXPECT_LT(text.indexOf("\"names\""), text.indexOf("\"videos\""));

    // Once done, never again, even for tags added since.
    writeTags({{b, {"dog", "2025"}}});
    Library& again = start();
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"dog", "2025"}}}));
    EXPECT_EQ(backupsOf(bundleFile("tags.json")).size(), 1);
}

TEST_F(LibrarySeparation, ASeparationThatMovesNothingStillCounts)
{
    writeTags({{b, {"dog"}}});
    writeTags({{x, {"cat"}}}, "bob");
    Library& lib = startDue();
    EXPECT_TRUE(lib.metadataSeparated());
    EXPECT_TRUE(savedState().value("metadataSeparated").toBool());
    EXPECT_TRUE(QFileInfo::exists(bundleFile("readings.json")));
    EXPECT_FALSE(QFileInfo::exists(support("metadata-separation.json")));
    EXPECT_FALSE(lib.separationReport().has_value());
    EXPECT_TRUE(backupsOf(bundleFile("tags.json")).isEmpty());
    EXPECT_TRUE(backupsOf(bundleFile("tags.json", "bob")).isEmpty());
    EXPECT_FALSE(lib.tagsDirty());
}

TEST_F(LibrarySeparation, WithNoProfileOpenEveryBundleIsSeparated)
{
    writeTags({{b, {"2024", "dog"}}});
    writeState("", {{"metadataSeparated", false}});
    Library& lib = start();
    ASSERT_FALSE(lib.profileOpen());
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(show(storedReadings()), show(Readings{{b, {"2024"}}}));
    EXPECT_TRUE(lib.metadataSeparated());
}

TEST_F(LibrarySeparation, AnotherProfilesTagsStayUntilItsReadingsAreSafe)
{
    writeTags({{b, {"2024", "dog"}}});
    writeTags({{x, {"4K", "cat"}}}, "bob");
    const QByteArray bobTags = readAll(bundleFile("tags.json", "bob"));
    // bob's readings cannot be written: a folder stands where the file goes.
    QDir().mkpath(bundleFile("readings.json", "bob"));

    Library& lib = startDue();
    // The open profile is separated; bob's tag file is left exactly as it was.
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(readAll(bundleFile("tags.json", "bob")), bobTags);
    // The separation is still due, and the summary holds what did move.
    EXPECT_FALSE(lib.metadataSeparated());
    EXPECT_FALSE(savedState().value("metadataSeparated").toBool(true));
    ASSERT_TRUE(storedSummary().has_value());
    EXPECT_EQ(storedSummary()->moved, 1);

    // At the next start-up with the folder gone, bob's tags move, and the summary adds up. The
    // open profile is done: a year typed since stays a tag and is not counted again.
    QDir(bundleFile("readings.json", "bob")).removeRecursively();
    writeTags({{b, {"dog", "2025"}}});
    Library& again = start();
    EXPECT_TRUE(again.metadataSeparated());
    EXPECT_EQ(show(storedTags("bob")), show(TagStore{{x, {"cat"}}}));
    EXPECT_EQ(show(storedReadings("bob")), show(Readings{{x, {"4K"}}}));
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"dog", "2025"}}}));
    EXPECT_EQ(backupsOf(bundleFile("tags.json")).size(), 1);
    ASSERT_TRUE(storedSummary().has_value());
    EXPECT_EQ(storedSummary()->moved, 2);
    EXPECT_EQ(storedSummary()->videos, 2);
    EXPECT_EQ(show(storedSummary()->names), show({"2024", "4K"}));
    EXPECT_EQ(again.separationReport(), storedSummary());
}

// Readings of another profile that do not decode are never replaced by the separation: its tags
// keep the metadata-like tags until the readings can take them.
TEST_F(LibrarySeparation, AnotherProfilesDamagedReadingsAreNeverReplaced)
{
    writeTags({{x, {"4K", "cat"}}}, "bob");
    const QByteArray bobTags = readAll(bundleFile("tags.json", "bob"));
    writeAll(bundleFile("readings.json", "bob"), "{\"facts\": {\"/home/u/w/x.mp4\": [\"Paris\"");
    const QByteArray bobReadings = readAll(bundleFile("readings.json", "bob"));

    Library& lib = startDue();
    EXPECT_EQ(readAll(bundleFile("readings.json", "bob")), bobReadings);
    EXPECT_EQ(readAll(bundleFile("tags.json", "bob")), bobTags);
    EXPECT_FALSE(lib.metadataSeparated());
    const QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::unreadable);
    EXPECT_EQ(troubles.first().path, bundleFile("readings.json", "bob"));
}

TEST_F(LibrarySeparation, TheOpenProfilesTagsStayUntilItsReadingsAreSafe)
{
    writeTags({{b, {"2024", "dog"}}});
    const QByteArray tags = readAll(bundleFile("tags.json"));
    QDir().mkpath(bundleFile("readings.json"));

    Library& lib = startDue();
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"2024", "dog"}}}));
    EXPECT_TRUE(lib.facts().byKey.isEmpty());
    EXPECT_EQ(readAll(bundleFile("tags.json")), tags);
    EXPECT_FALSE(lib.metadataSeparated());
    EXPECT_FALSE(QFileInfo::exists(support("metadata-separation.json")));
}
