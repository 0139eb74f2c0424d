// The open profile's tags, ratings and tag headings: the operations, the derived lists and
// what reaches tags.json, tags.previous.json and headings.json.

#include "TestSupport.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/TagLimits.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <functional>
#include <memory>

using namespace brc;
using namespace brc::test;

namespace {

// A video on a Mac volume (key "Media/a.mp4") and videos on the local disk (their own keys).
const QString onVolume = QStringLiteral("/Volumes/Media/a.mp4");
// The key is the volume's name followed by the path inside it, without "/Volumes/". Tests pass
// onVolume to the library's calls and look for volumeKey in the store and in the files, so the two
// names stand for one video.
const QString volumeKey = QStringLiteral("Media/a.mp4");
const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");
const QString d = QStringLiteral("/home/u/v/d.mp4");

// The show overloads turn values into text, so that a failing EXPECT_EQ prints something readable.
// The list is joined in its own order, so a comparison through this text also checks the order of
// the tags.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// Keys are sorted so that equal stores give equal text whatever order they hand out their keys.
// The tags of one video are left in stored order, because the tests check where a new tag lands:
// {b, {"dog", "Beach"}} differs from {b, {"Beach", "dog"}}.
std::string show(const TagStore& store)
{
    QStringList keys = store.keys();
    keys.sort();
    QStringList rows;
    for (const QString& key : keys)
        rows.append(key + ": [" + store.value(key).join(", ") + "]");
    return ("{" + rows.join("; ") + "}").toStdString();
}

// Going through TagStore gives the library's own table the same text as a store decoded from a
// file, so show(lib.tags()) can be compared directly with show(storedTags()).
std::string show(const TagTable& table)
{
    return show(table.toStore());
}

// QHash promises no iteration order, so the keys are sorted before the rows are joined. Without
// that, two equal maps could give different text.
std::string show(const QHash<QString, QString>& map)
{
    QStringList keys = map.keys();
    keys.sort();
    QStringList rows;
    for (const QString& key : keys)
        rows.append(key + ": " + map.value(key));
    return ("{" + rows.join("; ") + "}").toStdString();
}

std::string show(const QHash<QString, int>& map)
{
    QStringList keys = map.keys();
    keys.sort();
    QStringList rows;
    for (const QString& key : keys)
        rows.append(key + ": " + QString::number(map.value(key)));
    return ("{" + rows.join("; ") + "}").toStdString();
}

// The sections are not sorted here, because their order is part of what is tested. A section
// without a heading prints as "(none)", which keeps it apart from one whose heading is an empty
// text.
std::string show(const QList<Library::HeadingSection>& sections)
{
    QStringList rows;
    for (const auto& section : sections)
        rows.append(section.heading.value_or("(none)") + ": [" + section.tags.join(", ") + "]");
    return rows.join("; ").toStdString();
}

// The pattern takes the fixed prefix, exactly twelve digits and, optionally, a dash with a further
// number. It is anchored at both ends, so tags.json itself and other files in the folder do not
// count. QDir lists by name, so two calls over the same files give equal lists.
QStringList unreadableCopies(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::Files)
        .filter(QRegularExpression("^tags\\.json\\.unreadable-\\d{12}(-\\d+)?$"));
}

// Every test keeps the machine's mounts out of its video keys and works in its own support
// folder, where the profile "Anna" is normally the saved open profile.
class LibraryFixture : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and calls this before the body. The current
    // mount table has been saved by then, since m_savedTable is filled while the fixture is
    // constructed. A test that needs a mounted volume installs its own table before it opens the
    // library.
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    // The library goes first, while its folder and the test's mount table are still in place. The
    // mount table is shared by the whole process, so the saved one has to come back or the next
    // tests would run with this one.
    void TearDown() override
    {
        library.reset();
        setMountTable(m_savedTable);
    }

    const TempFolder& folder() const { return *m_folder; }
    // A new, empty support folder, for the next case of a table.
    void freshFolder()
    {
        // The library was built on the old folder's path, so it has to be gone before that folder
        // is replaced. Any reference to it that the test still holds is dangling from here on.
        library.reset();
        m_folder = std::make_unique<TempFolder>();
    }

    // The profile is given in the lower-case form used for its folder: the profile "Anna" has its
    // files in profiles/anna.brcprofile, which is why the default is "anna" while the state file
    // says "Anna".
    QString bundleFile(const QString& name, const QString& profile = "anna") const
    {
        return folder().file("profiles/" + profile + ".brcprofile/" + name);
    }
    QString tagsFile() const { return bundleFile("tags.json"); }
    QString headingsFile() const { return bundleFile("headings.json"); }
    // Unlike the tags and headings, the undo snapshot lies directly in the support folder and not
    // inside the profile's bundle.
    QString undoFile() const { return folder().file("tags.previous.json"); }

    // Writes the state file that the next library reads at start-up. An empty person stands for no
    // open profile.
    void writeState(const QString& person, const QJsonObject& extra = {})
    {
        // The one-time migrations count as done, so that start-up is only the profile load.
        QJsonObject state{{"recent", QJsonArray{}},        {"progress", QJsonObject{}},
                          {"progressSeen", QJsonObject{}}, {"person", person},
                          {"favoritesMigrated", true},     {"metadataSeparated", true}};
        // Inserting a key that is already there replaces its value, so extra can override the
        // defaults as well as add to them. A test that passes "recent", for example, replaces the
        // empty list above.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            state.insert(it.key(), it.value());
        writeAll(folder().file("state.json"), QJsonDocument(state).toJson());
    }

    // Written compactly, so that any rewrite shows as changed bytes.
    void writeTags(const TagStore& store) { writeAll(tagsFile(), encodeTagStore(store, false)); }

    // Lays out the files first and starts the library last, because start-up is what reads them.
    // Other files a test needs, such as readings.json or profile.json, must be written before this
    // call. The returned reference holds until the next open, start or freshFolder.
    Library& open(const TagStore& store = {}, const QJsonObject& extraState = {})
    {
        writeState("Anna", extraState);
        // An empty store writes no file at all, so open() starts a profile without a tags.json,
        // and a tags.json already in the folder is left as it is.
        if (!store.isEmpty())
            writeTags(store);
        return start();
    }

    // Starts a library on whatever the folder holds now, which is how the tests play a restart.
    // The old library is destroyed before the new one is built, so that two of them do not work on
    // the same files.
    Library& start()
    {
        library.reset();
        library = std::make_unique<Library>(folder().path());
        return *library;
    }

    // What the file holds once the saves handed to the writer are done.
    TagStore storedTags(const QString& path) const
    {
        // Tags are saved by a writer that may still be busy when an edit returns. Reading without
        // this wait could find the file as it was before the edit.
        if (library)
            library->waitForSaves();
        // A file that does not decode gives an empty store here, the same as a file with no
        // entries. Tests that care whether a file is there ask QFileInfo instead.
        return decodeTagStore(readAll(path)).value_or(TagStore{});
    }
    TagStore storedTags() const { return storedTags(tagsFile()); }

    // Does not wait for the writer as storedTags does: the tests read the headings straight after
    // the call that changes them. A value that is no text becomes an empty heading.
    static QHash<QString, QString> storedHeadings(const QString& path)
    {
        const QJsonObject object = readObject(path);
        QHash<QString, QString> map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), it.value().toString());
        return map;
    }

    // Members are destroyed in reverse order of declaration, so the folder below would go before
    // this library if nothing else were done. TearDown and freshFolder therefore reset it by hand
    // first.
    std::unique_ptr<Library> library;

private:
    std::unique_ptr<TempFolder> m_folder = std::make_unique<TempFolder>();
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

// Both suites add nothing to the fixture. The separate names only group the tests in filters and
// reports.
class LibraryTags : public LibraryFixture {};
class LibraryHeadings : public LibraryFixture {};

// ---- adding and removing one tag

TEST_F(LibraryTags, AddingATagAppendsItOnceIgnoringCase)
{
    Library& lib = open({{volumeKey, {"beach"}}, {b, {"dog"}}});

    // The text is trimmed to "Beach" first. The volume video already holds "beach", so only b and
    // c change, and the result counts changed videos: 2 of the 3 given.
    EXPECT_EQ(lib.addTag(" \n Beach\t", {onVolume, b, c}), 2);
    // The video's own spelling stays; the others get the tag trimmed, as typed.
    const TagStore expected{{volumeKey, {"beach"}}, {b, {"dog", "Beach"}}, {c, {"Beach"}}};
    EXPECT_EQ(show(lib.tags()), show(expected));
    EXPECT_EQ(show(storedTags()), show(expected));
    // Adding is not recorded for undo.
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_FALSE(QFileInfo::exists(undoFile()));

    // By now each of the two videos holds the tag in some spelling, so neither changes and neither
    // spelling is replaced.
    EXPECT_EQ(lib.addTag("BEACH", {onVolume, b}), 0);
    EXPECT_EQ(show(lib.tags()), show(expected));
}

// Sharing follows only the videos on network volumes: the library keeps their keys as every kind
// of change goes.
TEST_F(LibraryTags, TheKeysOnNetworkVolumesFollowEveryChangeOfTheTags)
{
    // This is a second video on the same volume and has nothing to do with the local b.mp4. It
    // keeps one key in the set while the other comes and goes.
    const QString otherKey = QStringLiteral("Media/b.mp4");
    Library& lib = open({{volumeKey, {"beach"}}, {b, {"dog"}}, {otherKey, {"dog"}}});
    EXPECT_EQ(lib.volumeKeys(), (QSet<QString>{volumeKey, otherKey}));
    // The steps run in order on one library, so each result builds on the steps before it. A new
    // step needs its own row in the expected list at the same position, and may change the rows
    // after it.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"its last tag removed", [&] { lib.removeTag("beach", {onVolume}); }},
        {"a tag added",
         [&] {
             lib.addTag("sea", {onVolume, c});
         }},
        {"tags set", [&] { lib.setTags({}, onVolume); }},
        {"a tag deleted everywhere", [&] { lib.deleteTag("dog"); }},
        {"the deletion undone", [&] { lib.undoLastChange(); }},
        {"the store replaced",
         [&] {
             lib.replaceTags({{volumeKey, {"x"}}, {c, {"y"}}});
         }},
    };
    // Removing "beach" empties the first volume video and leaves otherKey. "sea" brings volumeKey
    // back, and setting an empty list drops it again. Deleting "dog" empties otherKey too, and
    // undoing that restores it. The new store holds only volumeKey and the local c, which is not
    // on a volume.
    const std::vector<QSet<QString>> expected{{otherKey}, {volumeKey, otherKey}, {otherKey}, {}, {otherKey},
                                              {volumeKey}};
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i].second();
        EXPECT_EQ(lib.volumeKeys(), expected[i]) << changes[i].first;
        // The set the library keeps must also equal the one worked out afresh from the whole
        // store, so a mistake in following a change shows even if the expected row were wrong.
        EXPECT_EQ(lib.volumeKeys(), volumeKeysOf(lib.tags())) << changes[i].first;
    }
}

TEST_F(LibraryTags, AddingNothingChangesAndWritesNothing)
{
    // Three ways of adding nothing are tried: a text that is blank once trimmed, no videos at all,
    // and a tag the video holds in another case. None of them may start a save or mark the profile
    // as changed.
    Library& lib = open({{b, {"dog"}}});
    const QByteArray before = readAll(tagsFile());
    EXPECT_EQ(lib.addTag("  \n ", {b, c}), 0);
    EXPECT_EQ(lib.addTag("cat", {}), 0);
    EXPECT_EQ(lib.addTag("Dog", {b}), 0);
    EXPECT_EQ(readAll(tagsFile()), before);
    EXPECT_FALSE(lib.autoPublishPending());
    EXPECT_FALSE(lib.tagsDirty());
}

TEST_F(LibraryTags, AddingHoldsEachVideoToTheTagLimitsAndTellsWhatWasRefused)
{
    QStringList full;
    // Fills the list to exactly the limit with t0, t1 and so on, so that one more tag has no room.
    // With the limit of 1,000 the last one is t999.
    for (int i = 0; i < maxTagsPerVideo; ++i)
        full.append(QStringLiteral("t%1").arg(i));
    Library& lib = open({{b, full}, {c, full}, {d, {"dog"}}});
    QList<std::pair<QString, QString>> refused;
    // The library reports a refusal through this signal, while addTag's result only counts the
    // videos that changed. Collecting the pairs lets the test check both the wording and the
    // number of notices.
    QObject::connect(&lib, &Library::tagRefused, [&](const QString& title, const QString& detail) {
        refused.append({title, detail});
    });

    // The videos with room take it; the full ones keep their lists, told in one notice.
    EXPECT_EQ(lib.addTag("Cat", {b, c, d}), 1);
    EXPECT_EQ(lib.getTags(d), QStringList({"dog", "Cat"}));
    EXPECT_EQ(lib.getTags(b), full);
    EXPECT_EQ(lib.getTags(c), full);
    // One call gives one notice however many videos refused the tag. The two full videos appear in
    // it as a count.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).first, "Too many tags");
    EXPECT_EQ(refused.at(0).second, "A video can have at most 1,000 tags; “Cat” was not added to 2 videos.");
    // A tag the full video already holds is no refusal.
    EXPECT_EQ(lib.addTag("T5", {b}), 0);
    // "T5" matches the "t5" already on b, so the check for a tag the video holds has to come
    // before the check for room. Otherwise a full video would complain about a tag it already has.
    EXPECT_EQ(refused.size(), 1);

    // Longer than anyone types: refused on every video.
    EXPECT_EQ(lib.addTag(QString(maxTagLength + 1, u'x'), {d}), 0);
    // The limit itself is allowed: 255 characters go in, while the 256 of the call above were
    // refused.
    EXPECT_EQ(lib.addTag(QString(maxTagLength, u'y'), {d}), 1);
    EXPECT_EQ(lib.getTags(d), QStringList({"dog", "Cat", QString(maxTagLength, u'y')}));
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused.at(1).first, "That tag is too long");
    EXPECT_EQ(refused.at(1).second, "A tag can have at most 255 characters; this one has 256.");
}

// Joining another video's tags (a discarded copy's, a moved file's) used to set the joined list
// whatever its length.
TEST_F(LibraryTags, JoiningAnotherVideosTagsStopsAtTheLimitAndKeepsTheVideosOwn)
{
    // Leaves room for exactly two more tags: 998 of the 1,000 places are taken.
    QStringList own;
    for (int i = 0; i < maxTagsPerVideo - 2; ++i)
        own.append(QStringLiteral("t%1").arg(i));
    // "T5" is already on b as "t5" and takes no room. "x" and "y" fill places 999 and 1,000, so
    // "z" and "w" are the two left over. The third video shares "x" with the joined list and
    // brings only "v" as new.
    Library& lib = open({{b, own}, {c, {"T5", "x", "y", "z", "w"}}, {d, {"v", "x"}}});
    QList<std::pair<QString, QString>> refused;
    QObject::connect(&lib, &Library::tagRefused, [&](const QString& title, const QString& detail) {
        refused.append({title, detail});
    });

    lib.carryTags(c, b);
    EXPECT_EQ(lib.getTags(b), own + QStringList({"x", "y"}));
    // The source entry goes away although two of its tags found no room. The notice is what tells
    // the user which ones those were.
    EXPECT_TRUE(lib.getTags(c).isEmpty());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).first, "Too many tags");
    EXPECT_EQ(refused.at(0).second,
              "A video can have at most 1,000 tags; 2 tags (“z”, “w”) were not added to “b.mp4”.");

    // A moved file's tags meet the same limit.
    lib.moveVideoData(d, b);
    // b is full now. "x" from the moved file is already there and is not reported, so the notice
    // below names only "v".
    EXPECT_EQ(lib.getTags(b), own + QStringList({"x", "y"}));
    EXPECT_TRUE(lib.getTags(d).isEmpty());
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused.at(1).second, "A video can have at most 1,000 tags; “v” was not added to “b.mp4”.");
}

// Renaming into several tags used to grow a full list past the limit, and a long new name went
// in whole.
TEST_F(LibraryTags, RenamingIntoSeveralTagsStopsAtTheLimitAndNeverLosesTheRenamedTag)
{
    // One place is left free on purpose: with "beach" added below, the list is exactly full at
    // 1,000 tags.
    QStringList own;
    for (int i = 0; i < maxTagsPerVideo - 1; ++i)
        own.append(QStringLiteral("t%1").arg(i));
    Library& lib = open({{b, own + QStringList{"beach"}}, {c, {"Beach", "dog"}}});
    QList<std::pair<QString, QString>> refused;
    QObject::connect(&lib, &Library::tagRefused, [&](const QString& title, const QString& detail) {
        refused.append({title, detail});
    });

    // On b, "Sea" takes the place that "beach" gives up, so the count stays at 1,000 and "Sun" and
    // "Sky" are refused. On c there is room, and all three stand where "Beach" was, before "dog".
    // The renamed tag keeps its first new name even on a full video.
    lib.renameTag("beach", "Sea, Sun, Sky");
    EXPECT_EQ(lib.getTags(b), own + QStringList{"Sea"});
    EXPECT_EQ(lib.getTags(c), QStringList({"Sea", "Sun", "Sky", "dog"}));
    EXPECT_EQ(show(storedTags()), show(lib.tags()));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.at(0).first, "Too many tags");
    EXPECT_EQ(refused.at(0).second,
              "A video can have at most 1,000 tags; 2 tags (“Sun”, “Sky”) were not added to “b.mp4”.");

    // A new name longer than anyone types changes nothing.
    const TagStore before = lib.tags().toStore();
    // The text is split first and each part is measured by itself, so the notice says 256 and does
    // not count "Cat, ". One part that is too long refuses the whole rename: "dog" does not become
    // "Cat" either.
    lib.renameTag("dog", "Cat, " + QString(maxTagLength + 1, u'x'));
    EXPECT_EQ(show(lib.tags()), show(before));
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused.at(1).first, "That tag is too long");
    EXPECT_EQ(refused.at(1).second, "A tag can have at most 255 characters; this one has 256.");
}

TEST_F(LibraryTags, ATagWithACommaIsStoredWholeAndSplitAtTheNextStartUp)
{
    Library& lib = open();
    // Adding takes the text as one tag and only trims it, unlike renaming, which splits its new
    // text at commas.
    EXPECT_EQ(lib.addTag("  a, b  ", {b}), 1);
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"a, b"}}}));

    // This destroys the first library, so lib must not be used below. Loading cleans the stored
    // tags, which is where the comma splits, and the cleaned list is written back to the file.
    Library& again = start();
    EXPECT_EQ(show(again.getTags(b)), show(QStringList{"a", "b"}));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"a", "b"}}}));
}

TEST_F(LibraryTags, RemovingATagRecordsUndoWithACountedLabel)
{
    struct Case {
        QStringList paths;
        int changed;
        QString label;
        TagStore after;
    };
    // The stored spelling is "Beach" on one video and "beach" on another, while the call passes "
    // beach ". The label uses the caller's text, trimmed, and names the number of videos only when
    // more than one changed.
    const TagStore before{{volumeKey, {"Beach", "sun"}}, {b, {"beach"}}, {c, {"dog"}}};
    const Case cases[] = {
        {{onVolume}, 1, "taking “beach” off", {{volumeKey, {"sun"}}, {b, {"beach"}}, {c, {"dog"}}}},
        // The last tag of a video takes its key with it; a video without the tag is not counted.
        {{onVolume, b, c, d}, 2, "taking “beach” off 2 videos", {{volumeKey, {"sun"}}, {c, {"dog"}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label.toStdString());
        // Each case needs a folder of its own, since the snapshot and the changed tags of the case
        // before would otherwise still be there.
        freshFolder();
        Library& lib = open(before);
        EXPECT_EQ(lib.removeTag("  beach ", k.paths), k.changed);
        EXPECT_EQ(lib.undoLabel(), k.label);
        EXPECT_EQ(show(lib.tags()), show(k.after));
        EXPECT_EQ(show(storedTags()), show(k.after));
        // The snapshot holds the store as it was before the call.
        ASSERT_TRUE(lib.undoable().has_value());
        // The snapshot is checked twice, as the library holds it and as the file on disk, because
        // undo must also find it after a restart.
        EXPECT_EQ(show(lib.undoable()->tags), show(before));
        EXPECT_EQ(show(storedTags(undoFile())), show(before));
        EXPECT_TRUE(QFileInfo::exists(folder().file("metadata.previous.json")));
    }
}

TEST_F(LibraryTags, RemovingEveryCaseVariantFromOneVideoCountsItOnce)
{
    Library& lib = open({{b, {"x"}}});
    // Only a caller-given list can hold two case variants of one tag.
    lib.setTags({"beach", "y", "BEACH"}, b);
    // Two tags leave the list, but the result and the label count videos, so this is 1 and the
    // label has no number.
    EXPECT_EQ(lib.removeTag("Beach", {b}), 1);
    EXPECT_EQ(show(lib.getTags(b)), show(QStringList{"y"}));
    EXPECT_EQ(lib.undoLabel(), "taking “Beach” off");
}

TEST_F(LibraryTags, RemovingATagNoVideoHoldsRecordsAndWritesNothing)
{
    // The three calls below fail for different reasons: a tag on no video, a tag that only a video
    // outside the call holds, and a blank text. An empty change must not replace the undo
    // snapshot, so no file for it may appear.
    Library& lib = open({{b, {"dog"}}});
    const QByteArray before = readAll(tagsFile());
    EXPECT_EQ(lib.removeTag("cat", {b, c}), 0);
    EXPECT_EQ(lib.removeTag("dog", {c}), 0);
    EXPECT_EQ(lib.removeTag(" ", {b}), 0);
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_FALSE(QFileInfo::exists(undoFile()));
    EXPECT_EQ(readAll(tagsFile()), before);
    EXPECT_FALSE(lib.autoPublishPending());
}

// ---- setting a video's whole list

TEST_F(LibraryTags, SettingAListStoresItAsGivenWithoutSaving)
{
    Library& lib = open({{b, {"dog"}}, {c, {"cat"}}});
    const QByteArray before = readAll(tagsFile());
    // The list is kept exactly as given: blanks, case variants and a comma inside a tag all stay.
    // An empty list removes the video's entry.
    lib.setTags({" x ", "X", "y, z"}, onVolume);
    lib.setTags({}, c);
    EXPECT_EQ(show(lib.tags()), show(TagStore{{volumeKey, {" x ", "X", "y, z"}}, {b, {"dog"}}}));
    EXPECT_EQ(readAll(tagsFile()), before);

    // setTags changes only the store in memory. A caller has to save by itself, which lets several
    // lists be set with one write at the end.
    lib.saveTags();
    EXPECT_EQ(show(storedTags()), show(TagStore{{volumeKey, {" x ", "X", "y, z"}}, {b, {"dog"}}}));
    // Every occurrence counts, so the two case variants count twice.
    EXPECT_EQ(lib.countVideos("X") + lib.countVideos(" x "), 2);
}

// ---- changing a tag everywhere

TEST_F(LibraryTags, RenamingPutsTheNewTagsInTheOldOnesPlace)
{
    const TagStore before{
        {b, {"sunset", "Beach"}}, {c, {"Beach", "sunset"}}, {d, {"BEACH"}}, {volumeKey, {"dog"}}};
    Library& lib = open(before);
    // The new text splits into "Sea" and "Sunset". In b, "sunset" comes first and stays, so only
    // "Sea" goes in where "Beach" was. In c, "Sunset" arrives ahead of the old "sunset", so the
    // new spelling stays and the later one is dropped. d gets both.
    lib.renameTag("beach", "Sea, Sunset");
    // A tag the video already holds is not added twice: its own spelling comes first and wins.
    const TagStore after{
        {b, {"sunset", "Sea"}}, {c, {"Sea", "Sunset"}}, {d, {"Sea", "Sunset"}}, {volumeKey, {"dog"}}};
    EXPECT_EQ(show(lib.tags()), show(after));
    EXPECT_EQ(show(storedTags()), show(after));
    EXPECT_EQ(lib.undoLabel(), "renaming “beach”");
    EXPECT_EQ(show(storedTags(undoFile())), show(before));
}

TEST_F(LibraryTags, RenamingCleansTheNewTextAndAnEmptyTextRemovesTheTag)
{
    struct Case {
        QString newText;
        TagStore after;
    };
    const TagStore before{{b, {"beach"}}, {c, {"Beach", "dog"}}};
    // Runs of white space shrink to one blank, and a semicolon separates tags as a comma does.
    // "dog; DOG" is therefore one tag, which c already holds. When nothing is left after cleaning,
    // the tag is simply removed, and b, which held no other tag, loses its entry.
    const Case cases[] = {
        {"  Blue \t  lagoon ", {{b, {"Blue lagoon"}}, {c, {"Blue lagoon", "dog"}}}},
        {"dog; DOG", {{b, {"dog"}}, {c, {"dog"}}}},
        {"", {{c, {"dog"}}}},
        {" , ;", {{c, {"dog"}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.newText.toStdString());
        // A fresh folder gives each case the same starting tags and no snapshot left by the rename
        // before it.
        freshFolder();
        Library& lib = open(before);
        lib.renameTag("BEACH", k.newText);
        EXPECT_EQ(show(lib.tags()), show(k.after));
        EXPECT_EQ(show(storedTags()), show(k.after));
        EXPECT_EQ(lib.undoLabel(), "renaming “BEACH”");
    }
}

TEST_F(LibraryTags, RenamingATagNoVideoHoldsStillRecordsAndSaves)
{
    Library& lib = open({{b, {"dog"}}});
    // Unlike removeTag, a rename does not look first whether any video holds the tag. It records
    // its snapshot and saves even though the store stays the same, so the profile counts as
    // changed.
    lib.renameTag("cat", "kitten");
    EXPECT_EQ(lib.undoLabel(), "renaming “cat”");
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());
    EXPECT_TRUE(lib.autoPublishPending());
}

TEST_F(LibraryTags, DeletingATagRemovesEveryCaseVariantAndItsHeading)
{
    const TagStore before{{volumeKey, {"Beach", "sun"}}, {b, {"beach"}}, {c, {"dog"}}};
    Library& lib = open(before);
    // Headings are filed under the lower-cased tag, so the deletion of "BEACH" below has to find
    // "beach" here. The second heading shows that other tags keep theirs.
    lib.setHeading("Places", {"beach"});
    lib.setHeading("Animals", {"dog"});

    lib.deleteTag("BEACH");
    const TagStore after{{volumeKey, {"sun"}}, {c, {"dog"}}};
    EXPECT_EQ(show(lib.tags()), show(after));
    EXPECT_EQ(show(storedTags()), show(after));
    EXPECT_EQ(lib.undoLabel(), "deleting “BEACH”");
    EXPECT_EQ(show(storedTags(undoFile())), show(before));
    EXPECT_EQ(show(lib.groups()), show(QHash<QString, QString>{{"dog", "Animals"}}));
    EXPECT_EQ(show(storedHeadings(headingsFile())), show(QHash<QString, QString>{{"dog", "Animals"}}));
}

TEST_F(LibraryTags, DeletingAlwaysWritesTheHeadings)
{
    Library& lib = open({{b, {"dog"}}});
    // Opening a profile does not create the file, so its presence after the deletion comes from
    // deleteTag alone, although "cat" has neither a video nor a heading.
    EXPECT_FALSE(QFileInfo::exists(headingsFile()));
    lib.deleteTag("cat");
    EXPECT_EQ(lib.undoLabel(), "deleting “cat”");
    EXPECT_TRUE(QFileInfo::exists(headingsFile()));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog"}}}));
}

TEST_F(LibraryTags, MergingDropsSourcesThatAreTheTarget)
{
    const TagStore before{{b, {"Cat", "DOG"}}, {c, {"Cat", "sun"}}, {d, {"bird"}}, {volumeKey, {"dog"}}};
    Library& lib = open(before);
    // "Dog" and "dog" equal the target when case is ignored and are dropped, which leaves "Cat" as
    // the only source. b loses "Cat" and keeps "DOG", c loses "Cat" and gets "dog" at the end, and
    // the volume video does not change. That makes 2 videos and a label naming one source.
    EXPECT_EQ(lib.mergeTags({"Dog", "dog", "Cat"}, "dog"), 2);
    // The video's own spelling of the target stays; a video without it gets the target as typed.
    const TagStore after{{b, {"DOG"}}, {c, {"sun", "dog"}}, {d, {"bird"}}, {volumeKey, {"dog"}}};
    EXPECT_EQ(show(lib.tags()), show(after));
    EXPECT_EQ(show(storedTags()), show(after));
    EXPECT_EQ(lib.undoLabel(), "merging “Cat” into “dog”");
    EXPECT_EQ(show(storedTags(undoFile())), show(before));
}

TEST_F(LibraryTags, MergingSeveralSourcesIntoANewTarget)
{
    Library& lib = open({{b, {"cat", "x", "BIRD"}}, {c, {"Bird"}}, {d, {"y"}}});
    lib.setHeading("Animals", {"cat", "bird"});
    // A heading may be given to a tag no video carries yet. The merge below has to leave this one
    // alone when "Pet" comes into use.
    lib.setHeading("Home", {"pet"});

    // In b, "cat" and "BIRD" go and "Pet" is appended after "x". A merge puts the target at the
    // end, where a rename uses the old tag's place. Both b and c change, while d holds no source
    // and is not counted.
    EXPECT_EQ(lib.mergeTags({"Cat", "bird"}, "Pet"), 2);
    const TagStore after{{b, {"x", "Pet"}}, {c, {"Pet"}}, {d, {"y"}}};
    EXPECT_EQ(show(lib.tags()), show(after));
    EXPECT_EQ(show(storedTags()), show(after));
    EXPECT_EQ(lib.undoLabel(), "merging 2 tags into “Pet”");
    // The sources lose their headings; the target keeps its own.
    EXPECT_EQ(show(lib.groups()), show(QHash<QString, QString>{{"pet", "Home"}}));
    EXPECT_EQ(show(storedHeadings(headingsFile())), show(QHash<QString, QString>{{"pet", "Home"}}));
}

TEST_F(LibraryTags, MergingOnlyTheTargetIntoItselfDoesNothing)
{
    Library& lib = open({{b, {"Dog"}}});
    const QByteArray before = readAll(tagsFile());
    // Once the sources that equal the target are dropped nothing is left, and the call ends before
    // it records a snapshot or saves. An empty list of sources ends the same way.
    EXPECT_EQ(lib.mergeTags({"DOG", "dog"}, "Dog"), 0);
    EXPECT_EQ(lib.mergeTags({}, "Dog"), 0);
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_FALSE(QFileInfo::exists(undoFile()));
    EXPECT_EQ(readAll(tagsFile()), before);
}

// ---- moving and forgetting videos

TEST_F(LibraryTags, MovingAVideoOntoATaggedPathAppendsTheNewTags)
{
    Library& lib = open({{b, {"x", "Y"}}, {c, {"y", "z"}}, {d, {"w"}}});
    // The target's own tags come first and keep their spelling: "Y" is already there as "y", so
    // only "x" is appended to "y", "z". The entry of the old path is gone afterwards.
    EXPECT_TRUE(lib.moveVideoData(b, c));
    const TagStore after{{c, {"y", "z", "x"}}, {d, {"w"}}};
    EXPECT_EQ(show(lib.tags()), show(after));
    EXPECT_EQ(show(storedTags()), show(after));

    // The target is given as a path on the volume, and the tags must be filed under the volume
    // key, just as for the other calls.
    EXPECT_TRUE(lib.moveVideoData(d, onVolume));
    EXPECT_EQ(show(lib.getTags(onVolume)), show(QStringList{"w"}));
    EXPECT_EQ(show(storedTags()), show(TagStore{{c, {"y", "z", "x"}}, {volumeKey, {"w"}}}));

    // Nothing to carry: no tags and no readings.
    EXPECT_FALSE(lib.moveVideoData("/home/u/v/none.mp4", b));
    // b was moved away at the start of the test. A move that carries nothing must not leave an
    // empty entry for its target.
    EXPECT_FALSE(lib.tags().contains(b));
}

TEST_F(LibraryTags, MovingBetweenTwoPathsOfTheSameVideoKeepsItsTags)
{
    // Mounts "Media" at /mnt/Media, so that /mnt/Media/a.mp4 and /Volumes/Media/a.mp4 both give
    // the key "Media/a.mp4". This replaces the empty table from SetUp and has to come before the
    // library opens.
    setMountTable(std::make_shared<FixedMountTable>(
        QList<MountedVolume>{{QStringLiteral("Media"), QStringLiteral("/mnt/Media"), false}}));
    Library& lib = open({{volumeKey, {"beach", "sun"}}, {b, {"dog"}}});

    // Source and target are the same entry here and in the next call. Joining the lists and then
    // dropping the source, as for an ordinary move, would delete the video's only tags.
    lib.moveVideoData(onVolume, "/mnt/Media/a.mp4");
    lib.moveVideoData(b, b);
    const TagStore same{{volumeKey, {"beach", "sun"}}, {b, {"dog"}}};
    EXPECT_EQ(show(lib.tags()), show(same));
    // Saving explicitly makes sure that the file, too, is written from the store as it stands
    // after both moves.
    lib.saveTags();
    EXPECT_EQ(show(storedTags()), show(same));
}

TEST_F(LibraryTags, MovingAVideoCarriesItsReadings)
{
    // Gives b a reading but no tag. The file goes into the bundle before the library starts.
    writeAll(bundleFile("readings.json"),
             QJsonDocument(QJsonObject{{"facts", QJsonObject{{b, QJsonArray{"Canon"}}}}}).toJson());
    Library& lib = open({{c, {"x"}}});
    // A reading alone is enough for the move to count as having carried something. The search
    // afterwards finds the video only under its new path.
    EXPECT_TRUE(lib.moveVideoData(b, d));
    EXPECT_EQ(show(lib.findVideos("canon")), show(QStringList{d}));
    EXPECT_EQ(show(lib.tags()), show(TagStore{{c, {"x"}}}));
}

TEST_F(LibraryTags, ForgettingAVideoDropsItsKey)
{
    Library& lib = open({{b, {"x"}}, {volumeKey, {"y"}}});
    EXPECT_TRUE(lib.forgetVideo(onVolume));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"x"}}}));
    // The line above has waited for the writer, so these bytes are final and any later write would
    // show as a difference. Forgetting a video without an entry must not write at all.
    const QByteArray after = readAll(tagsFile());
    EXPECT_FALSE(lib.forgetVideo(c));
    EXPECT_EQ(readAll(tagsFile()), after);
}

// ---- derived lists

TEST_F(LibraryTags, CaseVariantsCountAsOneTag)
{
    Library& lib = open({{b, {"Paris"}}, {c, {"paris"}}, {d, {"beach"}}});
    EXPECT_EQ(lib.tagCounts().size(), 2);
    // Each spelling is on one video, so the test does not settle which of them is shown. A missing
    // key gives 0, so the sum is 2 whichever one is used.
    const int paris = lib.tagCounts().value("Paris") + lib.tagCounts().value("paris");
    EXPECT_EQ(paris, 2);
    EXPECT_EQ(lib.tagCounts().value("beach"), 1);
    EXPECT_EQ(lib.sortedTags().size(), 2);
    EXPECT_EQ(lib.popular().size(), 2);
    EXPECT_EQ(lib.popular().last(), "beach");
}

// A tag spelled several ways is shown as most videos spell it, of equals the first in code point
// order, whatever order the videos come in.
TEST_F(LibraryTags, ATagShowsTheSpellingMostVideosCarry)
{
    const QString e = "/home/u/v/e.mp4";
    // "Paris" is on two videos, "paris" and "PARIS" on one each, so "Paris" stands for all 4.
    // "Beach" and "beach" tie at one each, and "Beach" wins because capital B comes before small b
    // in code point order.
    Library& lib = open({{b, {"paris", "Beach"}}, {c, {"Paris"}}, {d, {"Paris"}}, {e, {"PARIS", "beach"}}});
    EXPECT_EQ(show(lib.tagCounts()), show(QHash<QString, int>{{"Paris", 4}, {"Beach", 2}}));
    EXPECT_EQ(show(lib.sortedTags()), show(QStringList{"Beach", "Paris"}));
}

// Counts follow every kind of edit as they would after a fresh start-up, hidden videos included.
TEST_F(LibraryTags, CountsFollowEveryEditAsAFreshLoadCountsThem)
{
    const QString e = "/home/u/v/e.mp4";
    // The last entry is written under its full Mac path, and start-up files it under the volume
    // key. The edits below reach the video through onVolume all the same.
    Library& lib = open({{b, {"Paris", "beach"}}, {c, {"paris"}}, {d, {"Dog"}}, {onVolume, {"Beach"}}});
    // All edits are applied one after another to the same library, and the counts are checked
    // after each. A failure names the first edit whose counts went wrong, and the ones after it
    // may only be its consequences.
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"add",
         [&] {
             lib.addTag("Dog", {b, c, e});
         }},
        {"remove", [&] { lib.removeTag("dog", {d}); }},
        {"set",
         [&] {
             lib.setTags({"Cat", "Paris"}, c);
         }},
        {"set empty", [&] { lib.setTags({}, e); }},
        {"rating",
         [&] {
             lib.setRating(4, {b, d});
         }},
        {"rating off", [&] { lib.setRating(0, {d}); }},
        {"rename", [&] { lib.renameTag("paris", "Lyon, Nice"); }},
        {"merge",
         [&] {
             lib.mergeTags({"Nice", "Cat"}, "Animal");
         }},
        {"hide", [&] { lib.hideVideos({b}); }},
        {"edit hidden", [&] { lib.addTag("Secret", {b}); }},
        {"move", [&] { lib.moveVideoData(onVolume, e); }},
        {"delete", [&] { lib.deleteTag("beach"); }},
        {"unhide", [&] { lib.unhideVideos({b}); }},
        {"forget", [&] { lib.forgetVideo(c); }},
        {"undo", [&] { lib.undoLastChange(); }},
    };
    for (const auto& [name, edit] : edits) {
        // The fresh library knows only what is on disk. The tags are saved by hand because some
        // edits, such as setTags, do not save. The writer must be done, and the state, which lists
        // the hidden videos, has to be written as well.
        edit();
        lib.saveTags();
        lib.waitForSaves();
        lib.saveState();
        // The three lists are taken before the second library opens on the same folder, so they
        // show the edited library's own running counts.
        const auto counts = lib.tagCounts();
        const auto sorted = lib.sortedTags();
        const auto popular = lib.popular();
        Library fresh(folder().path());
        EXPECT_EQ(show(counts), show(fresh.tagCounts())) << name;
        EXPECT_EQ(show(sorted), show(fresh.sortedTags())) << name;
        EXPECT_EQ(show(popular), show(fresh.popular())) << name;
    }
}

TEST_F(LibraryTags, PopularIsMostUsedFirstWithTiesByLowerCasedText)
{
    const QString v[] = {"/home/u/v/1.mp4", "/home/u/v/2.mp4", "/home/u/v/3.mp4", "/home/u/v/4.mp4",
                         "/home/u/v/5.mp4"};
    Library& lib = open({{v[0], {"a", "B", "c"}},
                         {v[1], {"c", "a", "B"}},
                         {v[2], {"B", "c", "a"}},
                         {v[3], {"c"}},
                         {v[4], {"c"}}});
    // "c" is on all five videos. "a" and "B" are on three each, and the tie is settled by "a"
    // before "b". Comparing the text as spelled would put "B" first, because capitals come before
    // small letters.
    EXPECT_EQ(show(lib.popular()), show(QStringList{"c", "a", "B"}));
    EXPECT_EQ(show(lib.tagCounts()), show(QHash<QString, int>{{"a", 3}, {"B", 3}, {"c", 5}}));
}

TEST_F(LibraryTags, SortedTagsFollowTheLowerCasedTextInCodePointOrder)
{
    // The order goes by code point of the lower-cased text, not by the rules of a language. Digits
    // come before letters, and "é" (U+00E9) comes after "z", so "Émile" stands last and not near
    // "e".
    Library& lib = open({{b, {"cherry", "Émile", "zebra"}}, {c, {"Banana", "apple", "10 Stars"}}});
    EXPECT_EQ(show(lib.sortedTags()),
              show(QStringList{"10 Stars", "apple", "Banana", "cherry", "zebra", "Émile"}));
}

TEST_F(LibraryTags, CountingVideosMatchesTheDisplaySpellingExactly)
{
    writeAll(bundleFile("readings.json"),
             QJsonDocument(QJsonObject{{"facts", QJsonObject{{c, QJsonArray{"Canon"}}}}}).toJson());
    Library& lib = open({{b, {"Paris"}}, {d, {"Paris"}}});
    // Here the case matters, unlike in listVideosWithTag and hasTag: "paris" finds nothing
    // although "Paris" is on two videos.
    EXPECT_EQ(lib.countVideos("Paris"), 2);
    EXPECT_EQ(lib.countVideos("paris"), 0);
    // A name that is no tag falls back to the readings.
    EXPECT_EQ(lib.countVideos("Canon"), 1);
    EXPECT_EQ(lib.countVideos("Nikon"), 0);
}

TEST_F(LibraryTags, HiddenVideosKeepTheirTagsButAreNotCountedOrListed)
{
    writeAll(bundleFile("readings.json"),
             QJsonDocument(QJsonObject{{"facts", QJsonObject{{c, QJsonArray{"Canon"}}}}}).toJson());
    Library& lib = open({{b, {"beach"}}, {c, {"beach", "secret"}}, {volumeKey, {"Beach"}}},
                        {{"hidden", QJsonArray{c, volumeKey}}});
    // Three videos carry the tag but two of them are hidden, so the count is 1. "secret" is only
    // on a hidden video and does not appear at all.
    EXPECT_EQ(show(lib.tagCounts()), show(QHash<QString, int>{{"beach", 1}}));
    EXPECT_EQ(show(lib.popular()), show(QStringList{"beach"}));
    EXPECT_EQ(show(lib.sortedTags()), show(QStringList{"beach"}));
    EXPECT_EQ(show(lib.listVideosWithTag("BEACH")), show(QStringList{b}));
    EXPECT_EQ(show(lib.findVideos("secret")), show(QStringList{}));
    EXPECT_EQ(show(lib.findVideos("canon")), show(QStringList{}));
    // Asking about one video by its path still answers in full. Hiding affects counts, lists and
    // searches, not the stored tags.
    EXPECT_EQ(show(lib.getTags(c)), show(QStringList{"beach", "secret"}));
    EXPECT_TRUE(lib.hasTag(c, "SECRET"));
}

TEST_F(LibraryTags, VideosWithATagComeAsFullPathsInNaturalOrder)
{
    const QString clip10 = "/home/u/v/clip10.mp4";
    const QString clip2 = "/home/u/v/Clip2.mp4";
    Library& lib = open({{clip10, {"beach"}}, {volumeKey, {"Beach"}}, {clip2, {"BEACH"}}, {b, {"dog"}}});
    // The numbers inside the names are compared as numbers, so 2 comes before 10, and case is
    // ignored, so "Clip2" sorts with "clip10" and /home comes before /Volumes. The volume key
    // comes back as a full path under /Volumes even though no volume is mounted here.
    EXPECT_EQ(show(lib.listVideosWithTag("beach")), show(QStringList{clip2, clip10, onVolume}));
    EXPECT_EQ(show(lib.listVideosWithTag("cat")), show(QStringList{}));
}

TEST_F(LibraryTags, FindingVideosJoinsTagsAndReadingsWithoutRepeats)
{
    writeAll(bundleFile("readings.json"),
             QJsonDocument(QJsonObject{{"facts", QJsonObject{{b, QJsonArray{"Canon"}},
                                                             {volumeKey, QJsonArray{"canon"}}}}})
                 .toJson());
    Library& lib = open({{b, {"CANON"}}, {c, {"canon"}}, {d, {"x"}}});
    // b matches by tag and by reading but is listed once. c matches only by its tag and the volume
    // video only by its reading, and case is ignored in both.
    EXPECT_EQ(show(lib.findVideos("Canon")), show(QStringList{b, c, onVolume}));
}

TEST_F(LibraryTags, PlainAndUserTagsLeaveOutRatingsAndMetadataTags)
{
    // Records that "Canon" on b came from the file's metadata. Only userTags makes use of this
    // below, while plainTags still lists the tag.
    writeAll(folder().file("tag-provenance.json"),
             QJsonDocument(QJsonObject{{"origins", QJsonObject{{b, QJsonObject{{"Canon", "metadata"}}}}}})
                 .toJson());
    Library& lib = open({{b, {"3 Stars", "Canon", "beach"}}, {c, {"favorite", "zoo", "canon x"}}});
    // The three lists narrow step by step. sortedTags has all six, plainTags drops "3 Stars" and
    // "favorite" as ratings, and userTags also drops "Canon" for its origin. "canon x" stays,
    // because the whole tag has to match.
    EXPECT_EQ(show(lib.sortedTags()),
              show(QStringList{"3 Stars", "beach", "Canon", "canon x", "favorite", "zoo"}));
    EXPECT_EQ(show(lib.plainTags()), show(QStringList{"beach", "Canon", "canon x", "zoo"}));
    EXPECT_EQ(show(lib.userTags()), show(QStringList{"beach", "canon x", "zoo"}));
}

TEST_F(LibraryTags, AProvenanceFileThatDoesNotDecodeCountsAsNoOrigins)
{
    writeAll(
        folder().file("tag-provenance.json"),
        QJsonDocument(QJsonObject{{"origins", QJsonObject{{b, QJsonObject{{"Canon", "camera"}}}}}}).toJson());
    Library& lib = open({{b, {"Canon", "beach"}}});
    // "camera" is not an origin the library accepts, so "Canon" is treated as typed by the user
    // and the two lists agree.
    EXPECT_EQ(show(lib.userTags()), show(lib.plainTags()));
    EXPECT_EQ(show(lib.userTags()), show(QStringList{"beach", "Canon"}));
}

// ---- saving and publishing

TEST_F(LibraryTags, ASaveMarksTheProfileUnpublishedAndSchedulesPublishing)
{
    Library& lib = open({{b, {"x"}}});
    // These four values are the state before any edit. Loading a clean file must not count as a
    // change, or the checks after addTag would prove nothing.
    EXPECT_TRUE(lib.profileOpen());
    EXPECT_TRUE(lib.publishedClean());
    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_FALSE(lib.autoPublishPending());

    lib.addTag("y", {b});
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());
    EXPECT_TRUE(lib.autoPublishPending());
    const QJsonObject manifest = readObject(bundleFile("profile.json"));
    ASSERT_TRUE(manifest.contains("publishedClean"));
    // The default of true makes the check strict: a value that is not a boolean would read as true
    // and fail here.
    EXPECT_FALSE(manifest.value("publishedClean").toBool(true));
    // The file is pretty-printed with its keys sorted.
    lib.waitForSaves();
    const QString text = QString::fromUtf8(readAll(tagsFile()));
    EXPECT_TRUE(text.contains("\n"));
}

TEST_F(LibraryTags, StartUpTakesThePublishingStatusFromTheManifest)
{
    struct Case {
        const char* what;
        QJsonObject extra;
        double lastPublishedAt;
        bool publishedClean;
    };
    // A stated publishedClean wins. When it is missing, the time decides: with 0 there is nothing
    // published to differ from and the profile counts as clean, while with 1700000000 and no
    // statement it counts as changed.
    const Case cases[] = {
        {"never published", {}, 0, true},
        {"published, nothing said", {{"lastPublishedAt", 1700000000}}, 1700000000, false},
        {"published and clean",
         {{"lastPublishedAt", 1700000000}, {"publishedClean", true}},
         1700000000,
         true},
        {"changed since", {{"lastPublishedAt", 0}, {"publishedClean", false}}, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        freshFolder();
        QJsonObject manifest{{"version", 1},         {"name", "Anna"}, {"slug", "anna"},
                             {"device", "abcd1234"}, {"created", 1},   {"lastPublishedAt", 0}};
        for (auto it = k.extra.begin(); it != k.extra.end(); ++it)
            manifest.insert(it.key(), it.value());
        // The manifest has to be there before open, since start-up takes the publishing status
        // from it. The tags that open writes are already clean, so no rewrite at start-up disturbs
        // the status.
        writeAll(bundleFile("profile.json"), QJsonDocument(manifest).toJson());
        Library& lib = open({{b, {"x"}}});
        EXPECT_EQ(lib.lastPublishedAt(), k.lastPublishedAt);
        EXPECT_EQ(lib.publishedClean(), k.publishedClean);
    }
}

TEST_F(LibraryTags, WithNoProfileOpenTheStoreIsEmptyAndRefusesEdits)
{
    // An empty person means that no profile is open. The pinned and recent folders are put in so
    // that the checks below show them being left out, not merely missing.
    writeState("", {{"pinned", QJsonArray{"/home/u/p"}}, {"recent", QJsonArray{"/home/u/r"}}});
    // Tags of some profile lie around; with no profile open none of them show.
    writeTags({{b, {"x"}}});
    Library& lib = start();
    EXPECT_TRUE(lib.pinned().isEmpty());
    EXPECT_TRUE(lib.recent().isEmpty());
    EXPECT_FALSE(lib.profileOpen());
    EXPECT_TRUE(lib.publishedClean());
    EXPECT_EQ(lib.lastPublishedAt(), 0);
    EXPECT_TRUE(lib.tags().isEmpty());
    EXPECT_TRUE(lib.sortedTags().isEmpty());
    EXPECT_TRUE(lib.groups().isEmpty());

    // Each of these calls would change the store if a profile were open. The counting ones return
    // 0 and the others do nothing, so that no edit is kept without a profile to save it in.
    EXPECT_EQ(lib.addTag("y", {c}), 0);
    EXPECT_EQ(lib.removeTag("x", {b}), 0);
    lib.setTags({"z"}, c);
    lib.setHeading("Heading", {"z"});
    lib.saveTags();
    EXPECT_TRUE(lib.tags().isEmpty());
    EXPECT_TRUE(lib.groups().isEmpty());
    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_FALSE(lib.autoPublishPending());
    // The tags lying in the bundle of "Anna" are exactly as written, so neither start-up nor the
    // explicit saveTags has touched them.
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"x"}}}));

    // The bulk edits do not check: they change nothing but record their snapshot.
    lib.renameTag("x", "y");
    EXPECT_EQ(lib.undoLabel(), "renaming “x”");
    EXPECT_EQ(lib.mergeTags({"x"}, "y"), 0);
    EXPECT_EQ(lib.undoLabel(), "merging “x” into “y”");
    EXPECT_TRUE(lib.tags().isEmpty());
}

TEST_F(LibraryTags, AFailedWriteStillMarksTheProfileChanged)
{
    writeState("Anna");
    // A folder where the file should be: it can be neither read nor replaced.
    QDir().mkpath(tagsFile());
    Library& lib = start();
    EXPECT_EQ(lib.addTag("y", {c}), 1);
    EXPECT_EQ(show(lib.getTags(c)), show(QStringList{"y"}));
    // The edit stays in memory and the profile still counts as changed when the file cannot be
    // written. Otherwise the change would look saved and published.
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());
    EXPECT_TRUE(lib.autoPublishPending());
    EXPECT_TRUE(QFileInfo(tagsFile()).isDir());
}

TEST_F(LibraryTags, SortingByCountThenNameIsCaseSensitiveAndStable)
{
    QList<TagCount> pairs{{"b", 2}, {"B", 2}, {"é", 2}, {"c", 1}, {"a", 5}, {"b", 2}};
    sortByCountThenName(pairs);
    // Higher counts come first, and within a count the text is compared by code point as spelled:
    // "B" (U+0042), "b" (U+0062), "é" (U+00E9). This differs from popular, which compares
    // lower-cased text.
    const QList<TagCount> expected{{"a", 5}, {"B", 2}, {"b", 2}, {"b", 2}, {"é", 2}, {"c", 1}};
    EXPECT_EQ(pairs, expected);
}

// ---- loading the open profile

TEST_F(LibraryTags, StartUpCleansTheStoredTagsAndRewritesTheFileAtOnce)
{
    struct Case {
        const char* what;
        TagStore raw;
        TagStore clean;
    };
    // In the third case " a, b " splits into "a" and "b", the later "A" is dropped as a variant of
    // "a", and "c;d" splits into two more. A full Mac path is refiled under its volume key and
    // joined with an entry already there. Entries whose lists end up empty disappear.
    const Case cases[] = {
        {"a Mac path and its key", {{onVolume, {"x"}}, {volumeKey, {"x"}}}, {{volumeKey, {"x"}}}},
        {"a Mac path alone", {{onVolume, {"x", "y"}}}, {{volumeKey, {"x", "y"}}}},
        {"lists inside tags", {{b, {" a, b ", "A", "c;d"}}}, {{b, {"a", "b", "c", "d"}}}},
        {"white space inside", {{b, {"blue   sky", " x "}}}, {{b, {"blue sky", "x"}}}},
        {"case variants", {{b, {"Dog", "dog", "DOG"}}}, {{b, {"Dog"}}}},
        {"nothing left", {{b, {"  ", ","}}, {c, {}}, {d, {"y"}}}, {{d, {"y"}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        freshFolder();
        Library& lib = open(k.raw);
        EXPECT_EQ(show(lib.tags()), show(k.clean));
        EXPECT_EQ(show(storedTags()), show(k.clean));
        // The rewrite is a save: the profile counts as changed and is published soon.
        EXPECT_FALSE(lib.publishedClean());
        EXPECT_TRUE(lib.autoPublishPending());
    }
}

TEST_F(LibraryTags, StartUpLeavesACleanFileAlone)
{
    Library& lib = open({{b, {"x", "y z"}}, {volumeKey, {"3 Stars"}}, {c, {"Émile"}}});
    // Encodes the same store in the same compact form that open used. A rewrite at start-up would
    // be pretty-printed, so equal bytes show that the file was left alone.
    const QByteArray written =
        encodeTagStore({{b, {"x", "y z"}}, {volumeKey, {"3 Stars"}}, {c, {"Émile"}}}, false);
    EXPECT_EQ(readAll(tagsFile()), written);
    EXPECT_TRUE(lib.publishedClean());
    EXPECT_FALSE(lib.autoPublishPending());
    EXPECT_EQ(lib.getRating(onVolume), 3);
}

TEST_F(LibraryTags, AnUndecodableTagsFileIsKeptAsideBeforeAnythingReplacesIt)
{
    // The three texts fail in different ways: JSON that breaks off, a tag list that is a single
    // text, and a list where the object should be. In none of them is there an entry to save, so
    // the store comes up empty.
    for (const QByteArray& bad : {QByteArray("{\"/home/u/v/b.mp4\": [\"x\""),
                                  QByteArray("{\"/home/u/v/b.mp4\": \"x\"}"), QByteArray("[\"x\"]")}) {
        SCOPED_TRACE(bad.toStdString());
        freshFolder();
        writeState("Anna");
        writeAll(tagsFile(), bad);
        // start is used because the broken bytes are already in place, and open can only write a
        // store that encodes properly.
        Library& lib = start();
        EXPECT_TRUE(lib.profileOpen());
        EXPECT_TRUE(lib.tags().isEmpty());
        // Loading replaces nothing; the file is kept aside at once and the user is told where.
        EXPECT_EQ(readAll(tagsFile()), bad);
        const QString bundle = QFileInfo(tagsFile()).absolutePath();
        const QStringList copies = unreadableCopies(bundle);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(readAll(bundle + "/" + copies.first()), bad);
        // The trouble names both the file that could not be read and the copy, so the user can be
        // told where the old contents are.
        const QList<StorageTrouble> troubles = lib.takeTroubles();
        ASSERT_EQ(troubles.size(), 1);
        EXPECT_EQ(troubles.first().path, tagsFile());
        EXPECT_EQ(troubles.first().keptCopy, bundle + "/" + copies.first());

        EXPECT_EQ(lib.addTag("y", {c}), 1);
        EXPECT_EQ(show(storedTags()), show(TagStore{{c, {"y"}}}));
        EXPECT_EQ(lib.addTag("z", {c}), 1);
        // The copy is made once, while loading. Later saves replace tags.json without putting
        // further copies beside it, and the first one still holds the old bytes.
        EXPECT_EQ(unreadableCopies(bundle), copies);
        EXPECT_EQ(show(storedTags()), show(TagStore{{c, {"y", "z"}}}));
    }
}

// "é" typed here and "e" + U+0301 from another system are one tag: not twice on one video, one
// count, one heading.
TEST_F(LibraryTags, ComposedAndDecomposedSpellingsOfATagAreOneTag)
{
    // The first text has "é" as the single character U+00E9, the second as "e" followed by the
    // combining accent U+0301. They look alike but differ as strings, so a plain comparison would
    // take them for two tags.
    const QString composed = "Caf\u00E9";
    const QString decomposed = "Cafe\u0301";
    Library& lib = open({{b, {composed}}});
    EXPECT_EQ(lib.addTag(decomposed, {b}), 0);
    EXPECT_EQ(lib.getTags(b), QStringList{composed});
    // The upper-cased form differs from the stored one in both case and composition, and the
    // counts below still have to put the two together.
    EXPECT_EQ(lib.addTag(decomposed.toUpper(), {c}), 1);
    ASSERT_EQ(lib.tagCounts().size(), 1);
    // The value is read without naming the key, because each spelling is on one video and the test
    // does not settle which is shown.
    EXPECT_EQ(lib.tagCounts().cbegin().value(), 2);
    lib.setHeading("Places", {decomposed});
    ASSERT_EQ(lib.tagsByHeading().size(), 1);
    EXPECT_EQ(lib.tagsByHeading().first().heading, "Places");
    EXPECT_EQ(lib.removeTag(composed, {b, c}), 2);
    EXPECT_TRUE(lib.tags().isEmpty());
}

// One bad entry, a cut tail or a byte-order mark loses nothing of the rest of the profile.
TEST_F(LibraryTags, ADamagedTagsFileKeepsEveryWellFormedEntry)
{
    // The numbers make the entries easy to check: each video has "dog", and video 17 has "t3",
    // since 17 modulo 7 is 3.
    TagStore many;
    for (int i = 0; i < 20000; ++i)
        many.insert(QString("/home/u/v/%1.mp4").arg(i), {"dog", QString("t%1").arg(i % 7)});
    const QByteArray whole = encodeTagStore(many, true);

    struct Case {
        const char* what;
        QByteArray bytes;
        qsizetype expected; // entries that load
        bool damaged;
    };
    QByteArray wrongType = whole;
    // Puts the number 17 at the front of that video's list. Only the number may be lost, so the
    // video still has to load with "dog" and "t3".
    wrongType.replace("\"/home/u/v/17.mp4\": [", "\"/home/u/v/17.mp4\": [17, ");
    QByteArray notAList = whole;
    // Inserts an additional entry whose value is an object, just before video 18. It is dropped as
    // a whole and the 20,000 good entries around it remain.
    notAList.replace(notAList.indexOf("\"/home/u/v/18.mp4\": ["), 0,
                     "\"/home/u/v/x.mp4\": {\"a\": 1},\n    ");
    // The key with its quotes is 20 characters long, so 30 characters from its start the cut falls
    // inside that entry's value. The keys are written in text order, so videos 1 and 17, which are
    // checked below, lie before the cut.
    const qsizetype cutAt = whole.indexOf("\"/home/u/v/5000.mp4\"") + 30;
    const Case cases[] = {
        {"a number among the tags", wrongType, 20000, true},
        {"an entry that is not a list", notAList, 20000, true},
        {"a cut tail", whole.left(cutAt), -1, true},
        {"a byte-order mark", "\xEF\xBB\xBF" + whole, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFolder();
        writeState("Anna");
        writeAll(tagsFile(), c.bytes);
        Library& lib = start();
        // The cut tail has -1 because the number of surviving entries depends on where the keys
        // sort. It is only required that a large part loads.
        if (c.expected >= 0)
            EXPECT_EQ(lib.tags().size(), c.expected);
        else
            EXPECT_GT(lib.tags().size(), 1000);
        EXPECT_EQ(show(lib.getTags("/home/u/v/17.mp4")), show(QStringList{"dog", "t3"}));
        EXPECT_EQ(lib.tagCounts().value("dog"), lib.tags().size());
        const QString bundle = QFileInfo(tagsFile()).absolutePath();
        // A byte-order mark is not damage: all entries load and no copy is kept aside. In the
        // other cases something was dropped, so the original bytes must remain available.
        EXPECT_EQ(unreadableCopies(bundle).size(), c.damaged ? 1 : 0);

        // The next edit writes every entry that was read, not just the new tag.
        EXPECT_EQ(lib.addTag("cat", {"/home/u/v/1.mp4"}), 1);
        EXPECT_EQ(storedTags().size(), lib.tags().size());
    }
}

// ---- ratings

TEST_F(LibraryTags, TheRatingIsTheHighestLabelAVideoHolds)
{
    struct Case {
        QStringList tags;
        int rating;
    };
    // The labels are matched whole and without regard to case: "1 STAR" counts, while " 2 Stars"
    // with its leading blank and "2 Star" do not. "favorite" stands for 5, and with several labels
    // the highest wins.
    const Case cases[] = {
        {{"2 Stars", "favorite"}, 5},
        {{"beach", "1 STAR"}, 1},
        {{"4 Stars", "3 stars"}, 4},
        {{"beach"}, 0},
        {{" 2 Stars"}, 0},
        {{"2 Star"}, 0},
    };
    Library& lib = open();
    // Set directly, so that a label with blanks around it stays as it is.
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        lib.setTags(cases[i].tags, QString("/home/u/v/%1.mp4").arg(i));
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        SCOPED_TRACE(show(cases[i].tags));
        EXPECT_EQ(lib.getRating(QString("/home/u/v/%1.mp4").arg(i)), cases[i].rating);
    }
    EXPECT_EQ(lib.getRating("/home/u/v/none.mp4"), 0);
}

TEST_F(LibraryTags, SettingARatingReplacesEveryRatingLabel)
{
    struct Case {
        int rating;
        QStringList before; // empty: the video has no entry
        QStringList after;  // empty: the video's entry is gone
    };
    // Values outside the range are brought to its ends: 9 acts as 5 and gives "Favorite", -2 acts
    // as 0 and takes the rating away. In the first case both old labels go, "beach" stays and "3
    // Stars" is appended. If no tag is left, the entry goes as well.
    const Case cases[] = {
        {3, {"2 Stars", "beach", "favorite"}, {"beach", "3 Stars"}},
        {9, {"x"}, {"x", "Favorite"}},
        {5, {"FAVORITE"}, {"Favorite"}},
        {1, {}, {"1 Star"}},
        {-2, {"x", "2 Stars"}, {"x"}},
        {0, {"4 Stars"}, {}},
        {0, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rating) + " on " + show(k.before));
        freshFolder();
        // The other video is there to show that rating one leaves the rest alone. The rated one is
        // written under its Mac path, and start-up moves it to the volume key that the expected
        // store uses.
        TagStore before{{c, {"other"}}};
        if (!k.before.isEmpty())
            before.insert(onVolume, k.before);
        Library& lib = open(before);
        lib.setRating(k.rating, {onVolume});
        TagStore after{{c, {"other"}}};
        if (!k.after.isEmpty())
            after.insert(volumeKey, k.after);
        EXPECT_EQ(show(lib.tags()), show(after));
        EXPECT_EQ(show(storedTags()), show(after));
        // Ratings are not recorded for undo.
        EXPECT_FALSE(lib.undoable().has_value());
    }
}

TEST_F(LibraryTags, SettingARatingOnSeveralVideos)
{
    Library& lib = open({{b, {"1 Star"}}, {c, {"x"}}});
    // One call covers three situations: b has its old label replaced, c keeps "x" and gets the
    // label after it, and d, which had no entry, gets one.
    lib.setRating(4, {b, c, d});
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"4 Stars"}}, {c, {"x", "4 Stars"}}, {d, {"4 Stars"}}}));
    EXPECT_EQ(lib.getRating(d), 4);
}

TEST_F(LibraryTags, SettingARatingSavesEvenWhenNothingChanged)
{
    Library& lib = open({{b, {"x"}}});
    // Unlike addTag with no videos, this saves without looking for a change, so the profile
    // becomes dirty and publishing is scheduled although the store is the same.
    lib.setRating(3, {});
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_TRUE(lib.autoPublishPending());
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"x"}}}));
}

// ---- headings

TEST_F(LibraryHeadings, AHeadingIsFiledUnderTheLowerCasedTag)
{
    Library& lib = open({{b, {"Anna"}}});
    // Both spellings come down to the key "anna", so there is one entry. The heading is kept as
    // given, blanks included, since only the tag is normalised.
    lib.setHeading(" Family ", {"Anna", "ANNA"});
    const QHash<QString, QString> expected{{"anna", " Family "}};
    EXPECT_EQ(show(lib.groups()), show(expected));
    EXPECT_EQ(show(storedHeadings(headingsFile())), show(expected));
    // The file is pretty-printed.
    EXPECT_TRUE(readAll(headingsFile()).contains('\n'));
}

TEST_F(LibraryHeadings, AnEmptyOrNoHeadingTakesTheHeadingAwayAndStillWrites)
{
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>("")}) {
        SCOPED_TRACE(none ? "empty" : "none");
        freshFolder();
        Library& lib = open({{b, {"anna", "bob"}}});
        lib.setHeading("Family", {"anna", "bob"});
        lib.setHeading(none, {"ANNA"});
        EXPECT_EQ(show(lib.groups()), show(QHash<QString, QString>{{"bob", "Family"}}));
        EXPECT_EQ(show(storedHeadings(headingsFile())), show(QHash<QString, QString>{{"bob", "Family"}}));

        // The file is removed so that its return can only come from the next call, which names no
        // tags and still writes.
        QFile::remove(headingsFile());
        lib.setHeading(none, {});
        EXPECT_TRUE(QFileInfo::exists(headingsFile()));
    }
}

TEST_F(LibraryHeadings, HeadingNamesAreDistinctInCodePointOrder)
{
    Library& lib = open({{b, {"zoo"}}});
    // None of the headings in this test belongs to the one tag on a video. Capitals sort before
    // small letters, so "Zoo" comes ahead of "beach places" in the expected list.
    lib.setHeading("Zoo", {"lion", "tiger"});
    lib.setHeading("beach places", {"sand"});
    lib.setHeading("Ancient", {"gone"});
    // Headings whose tags are on no video still count.
    EXPECT_EQ(show(lib.headingNames()), show(QStringList{"Ancient", "Zoo", "beach places"}));
}

TEST_F(LibraryHeadings, TagsByHeadingGroupsThePlainTagsForTheEditor)
{
    Library& lib = open({{b, {"Anna", "Zebra", "Paris"}}, {c, {"bob", "apple", "2 Stars"}}, {d, {"secret"}}},
                        {{"hidden", QJsonArray{d}}});
    lib.setHeading("Places", {"paris"});
    lib.setHeading("Family", {"anna", "bob", "secret"});
    lib.setHeading("Unused", {"gone"});
    // "secret" is only on a hidden video and is missing from "Family", and "Unused" has no visible
    // tag and gets no section. Named sections come first, tags without a heading last. Within a
    // section the order is case-sensitive: "2 Stars", "Zebra", "apple". The rating label is listed
    // too.
    const QList<Library::HeadingSection> expected{
        {"Family", {"Anna", "bob"}},
        {"Places", {"Paris"}},
        {std::nullopt, {"2 Stars", "Zebra", "apple"}},
    };
    EXPECT_EQ(show(lib.tagsByHeading()), show(expected));
}

TEST_F(LibraryHeadings, WithoutHeadingsEveryTagStandsInOneSectionSortedCaseSensitively)
{
    Library& lib = open({{b, {"apple", "Banana"}}, {c, {"cherry", "Zoo"}}});
    const QList<Library::HeadingSection> expected{{std::nullopt, {"Banana", "Zoo", "apple", "cherry"}}};
    EXPECT_EQ(show(lib.tagsByHeading()), show(expected));

    // This destroys the library above, so lib is not valid from here on. With no tags there is no
    // section at all, not even an empty one without a heading.
    freshFolder();
    EXPECT_TRUE(open().tagsByHeading().isEmpty());
}

TEST_F(LibraryHeadings, TheOlderHeadingsFileMovesIntoTheSavedProfileOnly)
{
    const QByteArray legacy = QJsonDocument(QJsonObject{{"anna", "Family"}, {"paris", "Places"}}).toJson();
    // The older file lies in the support folder, outside any bundle. Since the profile has no
    // headings.json yet, loading takes the headings from here and writes them into the bundle.
    writeAll(folder().file("tag-groups.json"), legacy);
    Library& lib = open({{b, {"Anna"}}});
    const QHash<QString, QString> moved{{"anna", "Family"}, {"paris", "Places"}};
    EXPECT_EQ(show(lib.groups()), show(moved));
    EXPECT_EQ(show(storedHeadings(headingsFile())), show(moved));
    // The older file is only read.
    EXPECT_EQ(readAll(folder().file("tag-groups.json")), legacy);

    // Another profile gets no headings and no file.
    lib.loadHeadings(QString("Bob"));
    // The older headings go only to the profile saved as open in the state, so loading for another
    // one must neither show them nor create a file in its bundle.
    EXPECT_TRUE(lib.groups().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bundleFile("headings.json", "bob")));

    // The open profile now reads its own file.
    writeAll(headingsFile(), QJsonDocument(QJsonObject{{"anna", "Friends"}}).toJson());
    // Without a name the open profile is loaded again. Its own file now exists and decides, so
    // "Friends" appears and nothing comes back from the older file.
    lib.loadHeadings();
    EXPECT_EQ(show(lib.groups()), show(QHash<QString, QString>{{"anna", "Friends"}}));
}

TEST_F(LibraryHeadings, ABundleHeadingsFileIsReadEvenWhenItDoesNotDecode)
{
    // This file would give "Family" if it were used. None of the cases below may show it, because
    // the presence of the bundle's own file decides, not whether that file can be read.
    writeAll(folder().file("tag-groups.json"), QJsonDocument(QJsonObject{{"anna", "Family"}}).toJson());
    struct Case {
        const char* what;
        QByteArray bytes;
        QHash<QString, QString> groups;
    };
    const Case cases[] = {
        {"its own headings", QJsonDocument(QJsonObject{{"bob", "Friends"}}).toJson(), {{"bob", "Friends"}}},
        {"empty", "{}", {}},
        {"not JSON", "{\"bob\": ", {}},
        {"a number as heading", "{\"bob\": 3}", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Written before open, so start-up finds it. The folder is shared by the cases, as each of
        // them replaces the headings file completely.
        writeAll(headingsFile(), k.bytes);
        Library& lib = open({{b, {"x"}}});
        EXPECT_EQ(show(lib.groups()), show(k.groups));
        // Loading leaves the bytes as they are, even when no heading could be read from them.
        EXPECT_EQ(readAll(headingsFile()), k.bytes);
    }
}

TEST_F(LibraryHeadings, RenamingATagTakesItsHeadingAlong)
{
    struct Case {
        QString newText;
        QHash<QString, QString> groups;
    };
    // The heading moves from "beach" to the lower-cased new name. With "BEACH" the key stays the
    // same, so removing the old key after setting the new one would lose the heading. With "Sea,
    // Sunset" only "sea" gets it.
    const Case cases[] = {
        {"Sea", {{"sea", "Places"}, {"dog", "Animals"}}},
        {"BEACH", {{"beach", "Places"}, {"dog", "Animals"}}},
        // A list hands the heading to its first tag.
        {"Sea, Sunset", {{"sea", "Places"}, {"dog", "Animals"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.newText.toStdString());
        freshFolder();
        Library& lib = open({{b, {"Beach", "dog"}}});
        lib.setHeading("Places", {"beach"});
        lib.setHeading("Animals", {"dog"});
        lib.renameTag("Beach", k.newText);
        EXPECT_EQ(show(lib.groups()), show(k.groups));
        EXPECT_EQ(show(storedHeadings(headingsFile())), show(k.groups));
    }

    // A tag without a heading gives none to its new name.
    freshFolder();
    Library& lib = open({{b, {"Beach", "dog"}}});
    lib.setHeading("Animals", {"dog"});
    lib.renameTag("beach", "Sea");
    // "sea" must be missing altogether and not filed with an empty heading, and the heading of
    // "dog" is not touched by the rename.
    EXPECT_EQ(show(lib.groups()), show(QHash<QString, QString>{{"dog", "Animals"}}));
}

} // namespace
