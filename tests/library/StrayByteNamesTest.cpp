// Videos whose file names are not UTF-8 keep their tags and readings: every store writes a name's
// stray bytes so that it reads back as the very same key, after a restart and through undo, and
// two names that differ only in such bytes stay two videos.

#include "StrayByteNames.h"

#include "LibraryHarness.h"
#include "library/FileNameBytes.h"
#include "library/ReadingsText.h"
#include "library/TagStore.h"
#include "library/TagTable.h"

#include <QJsonDocument>

using namespace brc;
using namespace brc::test;

namespace {

class StrayByteNames : public LibraryHarness {
protected:
    // The full path of a video in a folder of the test, its name given by its bytes.
    QString video(const QByteArray& name) const
    {
        return decodeFileName(QFile::encodeName(folder().file("videos")) + "/" + name);
    }
};

} // namespace

// The tag files, the readings file and the undo record are written by one writer: each kind of
// text goes through it and reads back as it was, in both forms of a tag file and from both forms
// of the store. Tags may hold stray bytes too (a tag made from a file name).
TEST(StrayByteNamesText, EveryNameAndTagReadsBackAsItWasWritten)
{
    TagStore store;
    MetadataFacts facts;
    for (const StrayName& name : strayNames) {
        const QString key = decodeFileName("/videos/" + name.bytes);
        ASSERT_EQ(encodeFileName(key), "/videos/" + name.bytes) << name.what;
        store.insert(key, {"Beach", decodeFileName(name.bytes)});
        facts.byKey.insert(key, {decodeFileName(name.bytes), "Kyoto"});
    }
    ASSERT_EQ(store.size(), qsizetype(std::size(strayNames)));
    for (const bool pretty : {true, false}) {
        SCOPED_TRACE(pretty);
        const QByteArray text = encodeTagStore(store, pretty);
        const TagStore read = decodeTagStore(text).value_or(TagStore());
        EXPECT_TRUE(read == store) << shownEntries(read) << "\n" << text.toStdString();
        const TagStore table = decodeTagTable(text).value_or(TagTable()).toStore();
        EXPECT_TRUE(table == store) << shownEntries(table);
        const TagStore again =
            decodeTagTable(encodeTagTable(TagTable(store), pretty)).value_or(TagTable()).toStore();
        EXPECT_TRUE(again == store) << shownEntries(again);
        if (pretty) {
            EXPECT_EQ(encodeTagTable(TagTable(store), pretty), text);
        }
    }
    // A file cut short goes through the lenient reader, which takes the escapes back too.
    const auto salvaged = salvageJSON(encodeTagStore(store, true).chopped(3));
    ASSERT_TRUE(salvaged);
    EXPECT_TRUE(salvaged->damaged);
    Damage damage;
    const TagStore kept = tagStoreFromJsonLeniently(salvaged->value, damage);
    EXPECT_TRUE(kept == store) << shownEntries(kept);
    // The stray bytes are escapes of JSON that any reader takes; readings.json keeps its promise
    // of Qt's own bytes.
    EXPECT_TRUE(encodeTagStore(store, true).contains(R"("/videos/bad\udcff\udcfe.mp4")"));
    const QByteArray readings = readingsText(facts);
    EXPECT_EQ(readings.toStdString(),
              QJsonDocument(facts.toJson().toObject()).toJson(QJsonDocument::Indented).toStdString());
    const auto read = MetadataFacts::fromJson(parseJSON(readings).value_or(QJsonValue()));
    EXPECT_TRUE(read == facts) << shownEntries(read.value_or(MetadataFacts()).byKey);
    const auto readByQt = MetadataFacts::fromJson(QJsonDocument::fromJson(readings).object());
    EXPECT_TRUE(readByQt == facts) << shownEntries(readByQt.value_or(MetadataFacts()).byKey);
}

// A tag, a reading and a fingerprint given to such a video are there after a restart, under the
// key with its very bytes, and no two of these videos share a list.
TEST_F(StrayByteNames, TagsReadingsAndFingerprintsComeBackAfterARestart)
{
    Library& lib = open();
    MetadataFacts facts;
    TagStore tagged;
    QHash<QString, PrintEntry> prints;
    for (const StrayName& name : strayNames) {
        const QString path = video(name.bytes);
        EXPECT_EQ(lib.addTag("StrayTag", {path}), 1) << name.what;
        EXPECT_EQ(lib.addTag(name.what, {path}), 1) << name.what;
        tagged.insert(videoKey(path), {"StrayTag", name.what});
        facts.set({"Kyoto", name.what}, videoKey(path));
        prints.insert(videoKey(path), PrintEntry{1234, 1699999999.25, name.what, std::nullopt, 1700000000.5});
    }
    lib.setFacts(facts);
    lib.saveReadings();
    lib.setPrints(prints);
    lib.schedulePrintsSave();
    lib.savePrints();
    lib.waitForSaves();

    Library& again = start();
    const TagStore tags = again.tags().toStore();
    EXPECT_TRUE(tags == tagged) << shownEntries(tags);
    EXPECT_TRUE(again.facts() == facts) << shownEntries(again.facts().byKey);
    EXPECT_EQ(again.tagCounts().value("StrayTag"), int(std::size(strayNames)));
    QHash<QString, QStringList> printed;
    for (auto it = again.prints().cbegin(); it != again.prints().cend(); ++it)
        printed.insert(it.key(), {it->fp});
    EXPECT_TRUE(again.prints() == prints) << shownEntries(printed);
}

// A bulk change on such videos is undone after a restart from the snapshot and the record of the
// videos it touched, both written to the disk: each video gets its own list back.
TEST_F(StrayByteNames, AChangeIsUndoneFromTheFilesAfterARestart)
{
    TagStore before;
    QHash<QString, QStringList> readingsBefore;
    for (const StrayName& name : strayNames) {
        const QString key = videoKey(video(name.bytes));
        before.insert(key, {"dog", name.what});
        readingsBefore.insert(key, {name.what});
    }
    writeReadingsFile(readingsBefore);
    Library& lib = open(before);
    lib.deleteTag("dog");
    MetadataFacts facts = lib.facts();
    for (const StrayName& name : strayNames)
        facts.set({"Osaka"}, videoKey(video(name.bytes)));
    lib.setFacts(facts);
    lib.saveReadingsAndFinishUndoRecord();
    lib.waitForSaves();

    Library& again = start();
    EXPECT_EQ(again.undoLabel(), QString::fromUtf8("deleting “dog”"));
    ASSERT_TRUE(again.undoLastChange());
    const TagStore tags = again.tags().toStore();
    EXPECT_TRUE(tags == before) << shownEntries(tags);
    const TagStore stored = storedTags();
    EXPECT_TRUE(stored == before) << shownEntries(stored);
    EXPECT_TRUE(again.facts().byKey == readingsBefore) << shownEntries(again.facts().byKey);
    const QHash<QString, QStringList> storedFacts = storedReadings();
    EXPECT_TRUE(storedFacts == readingsBefore) << shownEntries(storedFacts);
}
