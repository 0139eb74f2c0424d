// Settings and playback state in state.json: what a stored file loads as, what a save writes,
// and when a change reaches the file.

#include "TestSupport.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/Support.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <functional>
#include <memory>

using namespace brc;
using namespace brc::test;

namespace {

// Joins the entries with ", " inside brackets, so a failed comparison prints one readable line.
// Entries are neither quoted nor escaped: {"a, b"} and {"a", "b"} both give "[a, b]", and an empty
// list looks like a list of one empty text. Choose test values without commas where that
// difference matters.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// Compact JSON text stands in for the value in comparisons. Qt keeps an object's keys sorted, so
// two objects with the same members give the same text whatever order their initializers list them
// in, while the order of an array still counts.
std::string show(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    // A JSON document holds only an array or an object at its top, so a plain value is wrapped in
    // an array of one: 40 becomes "[40]" and "date" becomes "["date"]".
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// The iteration order of a QSet is unspecified and can change from run to run, so the entries are
// sorted before they are shown. The sort goes by character code: "/home/u/v/c.mp4" comes before
// "Media/b.mp4" because "/" is lower than "M", and an expected list must be written in that order.
std::string showSorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return show(list);
}

// Checks the form only: eight lower-case hexadecimal digits. The stored sample id "abcd1234" has
// that form too, so a test that expects a renewed id must also compare it with the old one.
bool isDeviceId(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}$"));
    return form.match(text).hasMatch();
}

// The smallest file that decodes: the three keys that must be present.
QJsonObject stateWith(const QJsonObject& fields)
{
    QJsonObject state{{"recent", QJsonArray{}}, {"progress", QJsonObject{}}, {"progressSeen", QJsonObject{}}};
    // Inserting replaces a member that is already there, so a test can pass its own "recent" or
    // "progress" and the empty default gives way to it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        state.insert(it.key(), it.value());
    return state;
}

// Writes the indented form, toJson's default. A test that must notice a rewrite of the same values
// writes its bytes itself in the compact form instead.
void writeJson(const QString& path, const QJsonObject& object)
{
    writeAll(path, QJsonDocument(object).toJson());
}

// Gives the names of the copies kept aside for `name`, such as
// "state.json.unreadable-202401010000", also with a counter like "-2" at the end. The name is
// escaped because the dot in "state.json" would otherwise match any character. The results are
// bare names; pass them through folder.file() to open them.
QStringList unreadableCopies(const TempFolder& folder, const QString& name)
{
    return folder.entries().filter(
        QRegularExpression("^" + QRegularExpression::escape(name) + "\\.unreadable-\\d{12}(-\\d+)?$"));
}

// Every test keeps the machine's mounts out of its video keys and gets its own support folder.
class LibraryState : public ::testing::Test {
protected:
    // The mount table is shared by the whole process, not held by a Library. It has to be replaced
    // before a test builds its first Library, since loading already turns paths into keys; an
    // empty list makes the outcome the same on every machine.
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    // Puts back the table the fixture found, so that tests running later in the same process don't
    // inherit the empty one.
    void TearDown() override { setMountTable(m_savedTable); }

    // A library in its own support folder whose state.json holds `fields` (nothing when null).
    struct Loaded {
        // The folder is declared before the library because members are destroyed in reverse
        // order: the library goes first, while its files still exist. Holding both by pointer lets
        // a Loaded be returned and moved without changing the address of either, so references
        // taken to the library stay good.
        std::unique_ptr<TempFolder> folder = std::make_unique<TempFolder>();
        // Null until load() or the test itself fills it. Tests that need damaged bytes in the
        // folder use this gap: they write the file first and build the library afterwards.
        std::unique_ptr<Library> library;
        // Reads the file again on each call, so the result shows what has reached the disk by then
        // and not what the library holds in memory. Call it after the change under test.
        QJsonObject saved() const { return readObject(folder->file("state.json")); }
    };
    // The file must be in place before the Library is built, because the constructor is what reads
    // it. With nullopt no file is written at all, which is a first launch; an empty object would
    // be a different case, a file that exists and holds nothing.
    static Loaded load(const std::optional<QJsonObject>& state)
    {
        Loaded loaded;
        if (state)
            writeJson(loaded.folder->file("state.json"), *state);
        loaded.library = std::make_unique<Library>(loaded.folder->path());
        return loaded;
    }
    static Loaded loadFields(const QJsonObject& fields) { return load(stateWith(fields)); }

private:
    // Runs when the fixture is constructed, which GoogleTest does before it calls SetUp, so this
    // is the table from before the replacement. Moving it into SetUp after setMountTable would
    // save the empty table instead.
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

// The expected name, profile list and slug are worked out from loginUserName() and the host from
// hostIdentifier(), as they differ between machines. The device id is random by nature, so only
// its form is checked.
TEST_F(LibraryState, NoFileLoadsTheDefaultsOfAFirstLaunch)
{
    const Loaded loaded = load(std::nullopt);
    const Library& lib = *loaded.library;

    EXPECT_EQ(lib.order(), PlayOrder::all);
    EXPECT_EQ(lib.speed(), 1.0);
    EXPECT_EQ(lib.skipSeconds(), 15);
    EXPECT_TRUE(lib.resumeEnabled());
    EXPECT_EQ(lib.recentLimit(), 8);
    EXPECT_EQ(lib.person(), loginUserName());
    EXPECT_EQ(show(lib.profiles()), show(QStringList{loginUserName()}));
    EXPECT_EQ(currentProfileSlug(), slugify(loginUserName()));
    EXPECT_TRUE(isDeviceId(lib.device())) << lib.device().toStdString();
    EXPECT_EQ(lib.deviceHost(), hostIdentifier());
    EXPECT_TRUE(lib.askProfileAtStartup());
    EXPECT_TRUE(lib.showThumbnails());
    EXPECT_EQ(lib.playlistStyle(), PlaylistStyle::list);
    EXPECT_EQ(lib.playlistWidth(), 320);
    EXPECT_FALSE(lib.librarySidebarWidth().has_value());
    EXPECT_EQ(lib.playlistSort(), PlaylistSort::folder);
    EXPECT_FALSE(lib.sortDescending());
    EXPECT_EQ(lib.volume(), 100);
    EXPECT_TRUE(lib.facesEnabled());
    EXPECT_TRUE(lib.classifyWhilePlaying());
    EXPECT_TRUE(lib.verifyDupes());
    EXPECT_FALSE(lib.watchDupes());
    ASSERT_EQ(lib.scans().size(), 1);
    // The fields stand in the order id, name, folders, ran, seen, groups: the built-in scan starts
    // with no folders and all three numbers at zero.
    EXPECT_EQ(lib.scans().first(), (DupeScan{"auto", "Auto Scan", {}, 0, 0, 0}));
    EXPECT_EQ(lib.scanId(), std::optional<QString>("auto"));
    EXPECT_TRUE(lib.recent().isEmpty());
    EXPECT_TRUE(lib.pinned().isEmpty());
    EXPECT_TRUE(lib.progress().isEmpty());
    EXPECT_FALSE(lib.session().has_value());
    EXPECT_TRUE(lib.hidden().isEmpty());
    EXPECT_TRUE(lib.legacyRatings().isEmpty());
    EXPECT_FALSE(lib.favoritesMigrated());
    // The first start-up runs the one-time metadata separation, which finds nothing to move.
    EXPECT_TRUE(lib.metadataSeparated());
    EXPECT_EQ(lib.lastMerge(), 0);
    EXPECT_FALSE(lib.savesSuspended());
}

TEST_F(LibraryState, StoredNumbersOutsideTheChoicesLoadCorrected)
{
    struct Case {
        const char* key;
        QJsonValue stored;
        // Reads the setting back as a double, whatever its own type, so that one table can hold
        // whole numbers, fractions and an optional width. The expected values are whole numbers or
        // simple binary fractions such as 0.75 and 480.5, so comparing them with == is exact.
        std::function<double(const Library&)> loaded;
        double expected;
    };
    const auto speed = [](const Library& lib) { return lib.speed(); };
    const auto skip = [](const Library& lib) { return double(lib.skipSeconds()); };
    const auto limit = [](const Library& lib) { return double(lib.recentLimit()); };
    const auto width = [](const Library& lib) { return lib.playlistWidth(); };
    // An absent width turns into -1, which lies outside the range of 200 to 600 that the cases
    // expect. A width that was dropped instead of corrected therefore fails the comparison.
    const auto sidebar = [](const Library& lib) { return lib.librarySidebarWidth().value_or(-1); };
    const auto volume = [](const Library& lib) { return double(lib.volume()); };
    // Two kinds of correction are covered. Settings with fixed choices go back to their default,
    // not to the nearest choice: a speed of 3 loads as 1.0, and 20 skip seconds as 15. Settings
    // with a range are moved to its nearer end: a recentLimit of 50 loads as 20, and a
    // playlistWidth of 100 as 260. Values exactly on an end, such as 3 and 20, stay.
    const Case cases[] = {
        {"speed", 1.1, speed, 1.0},
        {"speed", 2, speed, 2.0},
        {"speed", 0.75, speed, 0.75},
        {"speed", 0.5, speed, 0.5},
        {"speed", 3, speed, 1.0},
        {"speed", QJsonValue::Null, speed, 1.0},
        {"skipSeconds", 20, skip, 15},
        {"skipSeconds", 60, skip, 60},
        {"skipSeconds", 5, skip, 5},
        {"skipSeconds", 0, skip, 15},
        {"recentLimit", 1, limit, 3},
        {"recentLimit", 50, limit, 20},
        {"recentLimit", 3, limit, 3},
        {"recentLimit", 20, limit, 20},
        {"recentLimit", 12, limit, 12},
        {"playlistWidth", 100, width, 260},
        {"playlistWidth", 2000, width, 900},
        {"playlistWidth", 480.5, width, 480.5},
        {"librarySidebarWidth", 100, sidebar, 200},
        {"librarySidebarWidth", 700, sidebar, 600},
        {"librarySidebarWidth", 333, sidebar, 333},
        // Volume is kept as stored, even outside 0 ... 100.
        {"volume", 250, volume, 250},
        {"volume", 0, volume, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + show(c.stored));
        const Loaded loaded = loadFields({{c.key, c.stored}});
        EXPECT_EQ(c.loaded(*loaded.library), c.expected);
    }
}

TEST_F(LibraryState, TextsThatMatchNoCaseFallBack)
{
    struct Case {
        QJsonObject stored;
        PlayOrder order;
        PlaylistStyle style;
        PlaylistSort sort;
        // Without a stored "sortDescending" the direction follows the sort: size and date start
        // descending, name and folder ascending. A stored value wins either way, as the cases with
        // size and false and with folder and true show. An unknown sort falls back to folder and
        // so to ascending.
        bool descending;
    };
    const Case cases[] = {
        {{}, PlayOrder::all, PlaylistStyle::list, PlaylistSort::folder, false},
        {{{"repeat", "shuffle"}, {"playlistStyle", "icons"}, {"playlistSort", "name"}},
         PlayOrder::shuffle,
         PlaylistStyle::icons,
         PlaylistSort::name,
         false},
        {{{"repeat", "once"}, {"playlistStyle", "list"}, {"playlistSort", "size"}},
         PlayOrder::once,
         PlaylistStyle::list,
         PlaylistSort::size,
         true},
        {{{"repeat", "one"}, {"playlistSort", "date"}},
         PlayOrder::one,
         PlaylistStyle::list,
         PlaylistSort::date,
         true},
        {{{"playlistSort", "size"}, {"sortDescending", false}},
         PlayOrder::all,
         PlaylistStyle::list,
         PlaylistSort::size,
         false},
        {{{"playlistSort", "folder"}, {"sortDescending", true}},
         PlayOrder::all,
         PlaylistStyle::list,
         PlaylistSort::folder,
         true},
        // Raw texts match exactly: other spellings are no case.
        {{{"repeat", "loop"}, {"playlistStyle", "grid"}, {"playlistSort", "Size"}},
         PlayOrder::all,
         PlaylistStyle::list,
         PlaylistSort::folder,
         false},
        {{{"repeat", "All"}, {"playlistStyle", "Icons"}, {"playlistSort", "random"}},
         PlayOrder::all,
         PlaylistStyle::list,
         PlaylistSort::folder,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.stored));
        const Loaded loaded = loadFields(c.stored);
        const Library& lib = *loaded.library;
        EXPECT_EQ(lib.order(), c.order);
        EXPECT_EQ(lib.playlistStyle(), c.style);
        EXPECT_EQ(lib.playlistSort(), c.sort);
        EXPECT_EQ(lib.sortDescending(), c.descending);
    }
}

// One value of the wrong form takes its default; every other value keeps what was stored, and in
// a list or map only the entries of the wrong form are left out.
TEST_F(LibraryState, AValueOfTheWrongShapeTakesItsDefaultAndEveryOtherValueStays)
{
    // Every value here is valid and most differ from the defaults, such as volume 40 against 100.
    // Each case then spoils one key on top of this, so a loader that gave up on the whole file
    // would show at once in the values that were not touched.
    const QJsonObject good{{"volume", 40},
                           {"speed", 1.5},
                           {"person", "Anna"},
                           {"recent", QJsonArray{"/home/u/v"}},
                           {"hidden", QJsonArray{"/home/u/v/a.mp4"}},
                           {"progress", QJsonObject{{"/home/u/v/a.mp4", 12}}},
                           {"progressSeen", QJsonObject{{"/home/u/v/a.mp4", 1.7e9}}}};
    const QJsonObject validScan{{"id", "s1"}, {"name", "Films"}, {"folders", QJsonArray{}},
                                {"ran", 0},   {"seen", 0},       {"groups", 0}};
    // Puts the incomplete scan in front of the whole one. A loader that stopped at the first bad
    // entry would lose the second scan as well, which the check on the scan list would reveal.
    auto scanWithout = [&](const char* key) {
        QJsonObject scan = validScan;
        scan.remove(key);
        return QJsonArray{scan, validScan};
    };
    struct Case {
        const char* what;
        QJsonObject fields;
        const char* removed = nullptr;
    };
    const Case cases[] = {
        {"speed as text", {{"speed", "1.5"}}},
        {"volume not whole", {{"volume", 40.5}}},
        {"flag as text", {{"askProfileAtStartup", "yes"}}},
        {"person a number", {{"person", 7}}},
        {"number in the hidden list", {{"hidden", QJsonArray{1, "/home/u/v/a.mp4"}}}},
        {"null in a text list", {{"profiles", QJsonArray{"Anna", QJsonValue::Null}}}},
        {"text position", {{"progress", QJsonObject{{"/home/u/v/a.mp4", 12}, {"/home/u/v/b.mp4", "12"}}}}},
        {"recent an object", {{"recent", QJsonObject{}}}},
        {"session without path", {{"session", QJsonObject{{"mode", "folder"}}}}},
        {"session stars as text",
         {{"session", QJsonObject{{"mode", "tag"}, {"path", "/a.mp4"}, {"stars", "3"}}}}},
        {"scan without groups", {{"scans", scanWithout("groups")}}},
        {"scan list holding a text", {{"scans", QJsonArray{"auto", validScan}}}},
        {"folder map holding a number", {{"discardFolders", QJsonObject{{"/", 1}}}}},
        {"per-profile list a text", {{"pinnedByProfile", QJsonObject{{"anna", "/home/u/v"}}}}},
        {"rating as text", {{"ratings", QJsonObject{{"/home/u/v/a.mp4", "4"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The good values go in first and the case's own afterwards, so a key present in both,
        // such as "hidden", ends up with the spoiled value.
        QJsonObject state = stateWith(good);
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
            state.insert(it.key(), it.value());
        if (c.removed)
            state.remove(c.removed);
        auto touched = [&](const char* key) {
            // qstrcmp accepts a null pointer and reports it as different from a text, so cases
            // that leave `removed` null need no check of their own; strcmp would be undefined
            // there.
            return c.fields.contains(key) || qstrcmp(c.removed, key) == 0;
        };
        const Loaded loaded = load(state);
        const Library& lib = *loaded.library;
        EXPECT_EQ(lib.volume(), touched("volume") ? 100 : 40);
        EXPECT_EQ(lib.speed(), touched("speed") ? 1.0 : 1.5);
        EXPECT_EQ(lib.person(), touched("person") ? loginUserName() : "Anna");
        // In the case where "recent" is an object there is no stored list left to compare with, so
        // this check is passed over and the other values are still looked at.
        if (!touched("recent")) {
            EXPECT_EQ(show(lib.recent()), show(QStringList{"/home/u/v"}));
        }
        // Needs no exception for the case that spoils this list: from [1, "/home/u/v/a.mp4"] only
        // the number is left out, so the same single path is expected throughout. The position
        // below works alike, where the text "12" for b.mp4 goes and the 12 for a.mp4 stays.
        EXPECT_EQ(showSorted(lib.hidden()), show(QStringList{"/home/u/v/a.mp4"}));
        EXPECT_EQ(lib.progress().value("/home/u/v/a.mp4"), 12);
        if (touched("scans")) {
            // Two scans are expected in both scan cases: the built-in one, added in front because
            // none was stored, and the valid one at index 1. The broken entry leaves no gap. The
            // size is asserted because at(1) on a shorter list would abort the whole run.
            ASSERT_EQ(lib.scans().size(), 2);
            EXPECT_EQ(lib.scans().at(1), DupeScan::fromJson(validScan));
        }
        // The file as it was is kept aside at once, and the user is told.
        EXPECT_EQ(unreadableCopies(*loaded.folder, "state.json").size(), 1);
        // Called through the pointer since `lib` is a const reference and taking the troubles
        // changes the library. Only one trouble may come out, even where a single list or map is
        // at fault.
        const QList<StorageTrouble> troubles = loaded.library->takeTroubles();
        ASSERT_EQ(troubles.size(), 1);
        EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::unreadable);
        EXPECT_EQ(troubles.first().keptCopy,
                  loaded.folder->file(unreadableCopies(*loaded.folder, "state.json").first()));
    }

    // A file with nothing wrong, or one written by hand without the lists it must hold, is not
    // copied and raises no trouble.
    for (const QJsonObject& fine : {stateWith(good), QJsonObject{{"person", "Anna"}}}) {
        const Loaded loaded = load(fine);
        EXPECT_EQ(loaded.library->person(), "Anna");
        EXPECT_TRUE(unreadableCopies(*loaded.folder, "state.json").isEmpty());
        EXPECT_TRUE(loaded.library->takeTroubles().isEmpty());
    }
}

// A file cut short keeps every value before the cut; a byte-order mark is no damage.
TEST_F(LibraryState, AFileCutShortKeepsWhatStandsBeforeTheCut)
{
    // The text stops inside the second path of "recent", with its quote, the list and the outer
    // object all left open. The members checked below, "hidden", "person" and "progress", are
    // complete by then.
    const QByteArray cut =
        R"({"hidden": ["/home/u/v/a.mp4"], "person": "Anna", "progress": {"/home/u/v/a.mp4": 12}, )"
        R"("progressSeen": {}, "recent": ["/home/u/v", "/home/u/w)";
    // Filled by hand because load() can only write well-formed JSON, and this file has to be
    // broken.
    Loaded loaded;
    writeAll(loaded.folder->file("state.json"), cut);
    loaded.library = std::make_unique<Library>(loaded.folder->path());
    EXPECT_EQ(showSorted(loaded.library->hidden()), show(QStringList{"/home/u/v/a.mp4"}));
    EXPECT_EQ(loaded.library->person(), "Anna");
    EXPECT_EQ(loaded.library->progress().value("/home/u/v/a.mp4"), 12);
    EXPECT_EQ(unreadableCopies(*loaded.folder, "state.json").size(), 1);

    // The same bytes a valid state would have, with the three bytes of the UTF-8 byte-order mark
    // in front. Both the values and the absence of a kept copy are checked, since a loader could
    // read the values and still count the mark as damage.
    Loaded marked;
    writeAll(marked.folder->file("state.json"),
             "\xEF\xBB\xBF" + QJsonDocument(stateWith({{"speed", 1.5}, {"person", "Anna"}})).toJson());
    marked.library = std::make_unique<Library>(marked.folder->path());
    EXPECT_EQ(marked.library->speed(), 1.5);
    EXPECT_EQ(marked.library->person(), "Anna");
    EXPECT_TRUE(unreadableCopies(*marked.folder, "state.json").isEmpty());
}

// A hidden set never falls back to empty while a kept-aside copy holds one: it comes back from
// the newest such copy, once (the user may unhide everything afterwards).
TEST_F(LibraryState, TheHiddenSetComesBackFromAKeptAsideCopyOnce)
{
    // Sets up two files that disagree: a state.json that is valid but has an empty hidden list,
    // and an older copy that still names a video. Nothing in state.json itself hints at a loss, so
    // the path can only come from the copy. The copy is damaged too, its speed being a text, and
    // its hidden list must still count.
    Loaded loaded;
    // What an earlier version left: the damaged file kept aside, and a file saved without it.
    writeAll(
        loaded.folder->file("state.json.unreadable-202401010000"),
        QJsonDocument(stateWith({{"hidden", QJsonArray{"/home/u/v/a.mp4"}}, {"speed", "fast"}})).toJson());
    writeJson(loaded.folder->file("state.json"), stateWith({{"hidden", QJsonArray{}}}));
    loaded.library = std::make_unique<Library>(loaded.folder->path());
    Library& lib = *loaded.library;
    EXPECT_EQ(showSorted(lib.hidden()), show(QStringList{"/home/u/v/a.mp4"}));
    const QList<StorageTrouble> troubles = lib.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    // The kind tells the user that something came back, as opposed to `unreadable`, which reports
    // a file that could not be read in full. Here state.json decodes without fault, so only the
    // first applies.
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::restored);

    // Saved with the hidden set; unhiding everything afterwards is not undone at the next start.
    lib.unhideVideos({"/home/u/v/a.mp4"});
    // The old library is destroyed before the next is built. Assigning a new one directly would
    // construct it while the old one was still alive on the same folder. The reference `lib` is
    // dangling from here on. The copy that names a.mp4 is still in the folder, so an empty set
    // shows that it is not used twice.
    loaded.library.reset();
    loaded.library = std::make_unique<Library>(loaded.folder->path());
    EXPECT_TRUE(loaded.library->hidden().isEmpty());

    // A file that is nothing but damage: the newest copy that can be read stands in for it.
    Loaded broken;
    // This copy has a fault of its own, a text as its volume, and still has to supply both the
    // hidden video and the profile name. A copy is usable when it can be read, not only when it is
    // perfect.
    writeJson(broken.folder->file("state.json.unreadable-202401010000"),
              stateWith({{"hidden", QJsonArray{"/home/u/v/b.mp4"}}, {"person", "Bea"}, {"volume", "x"}}));
    writeAll(broken.folder->file("state.json"), "\x00\x00\x00");
    broken.library = std::make_unique<Library>(broken.folder->path());
    EXPECT_EQ(showSorted(broken.library->hidden()), show(QStringList{"/home/u/v/b.mp4"}));
    EXPECT_EQ(broken.library->person(), "Bea");
}

TEST_F(LibraryState, NullsReadAsAbsentAndUnknownKeysAreIgnored)
{
    // None of these nulls may count as a value of the wrong form. The speed and the resume flag
    // take their defaults, the volume beside them stays at 55, and the session survives although
    // its "root" is null.
    const Loaded loaded = loadFields(
        {{"speed", QJsonValue::Null},
         {"resumeEnabled", QJsonValue::Null},
         {"volume", 55},
         {"comingLater", QJsonObject{{"x", QJsonArray{1, "two"}}}},
         {"session",
          QJsonObject{
              {"mode", "tag"}, {"path", "/home/u/v/a.mp4"}, {"root", QJsonValue::Null}, {"tag", "beach"}}}});
    const Library& lib = *loaded.library;
    EXPECT_EQ(lib.speed(), 1.0);
    EXPECT_TRUE(lib.resumeEnabled());
    EXPECT_EQ(lib.volume(), 55);
    ASSERT_TRUE(lib.session().has_value());
    // The fields stand in the order mode, root, path, tag, stars. The stored null for the root and
    // the absent stars both come out as nullopt, so the two can't be told apart after loading.
    EXPECT_EQ(*lib.session(), (Session{"tag", std::nullopt, "/home/u/v/a.mp4", "beach", std::nullopt}));
}

TEST_F(LibraryState, StoredFlagsAndListsLoad)
{
    // The switches from "watchDupes" to "resumeEnabled" are stored as the opposite of their
    // first-launch defaults. A key that the loader failed to read would show its default and fail
    // the check, with "watchDupes" as the deliberate exception.
    const Loaded loaded = loadFields({
        {"watchDupes", true},
        {"facesEnabled", false},
        {"classifyWhilePlaying", false},
        {"verifyDupes", false},
        {"askProfileAtStartup", false},
        {"thumbnails", false},
        {"resumeEnabled", false},
        // With no profile open the legacy ratings wait in memory, and without favorites.json the
        // favourites flag stays as stored.
        {"person", ""},
        {"favoritesMigrated", false},
        {"metadataSeparated", true},
        {"lastMerge", 1700000000.5},
        {"progress", QJsonObject{{"/home/u/v/a.mp4", 12.5}}},
        {"progressSeen", QJsonObject{{"/home/u/v/a.mp4", 1700000000}}},
        {"ratings", QJsonObject{{"/home/u/v/a.mp4", 4}, {"Media/b.mp4", 5}}},
        {"recentProfiles", QJsonArray{"Anna", "", "Bob"}},
        {"hiddenProfiles", QJsonArray{"bob", "bob", "cleo"}},
        {"hidden", QJsonArray{"Media/b.mp4", "/home/u/v/c.mp4"}},
        {"sparedDupes", QJsonArray{"x", "y"}},
        {"discardFolders", QJsonObject{{"/", "/home/u/discard"}}},
    });
    const Library& lib = *loaded.library;
    // Duplicate watching is off after every launch, whatever was stored.
    EXPECT_FALSE(lib.watchDupes());
    EXPECT_FALSE(lib.facesEnabled());
    EXPECT_FALSE(lib.classifyWhilePlaying());
    EXPECT_FALSE(lib.verifyDupes());
    EXPECT_FALSE(lib.askProfileAtStartup());
    EXPECT_FALSE(lib.showThumbnails());
    EXPECT_FALSE(lib.resumeEnabled());
    EXPECT_FALSE(lib.favoritesMigrated());
    EXPECT_TRUE(lib.metadataSeparated());
    EXPECT_EQ(lib.lastMerge(), 1700000000.5);
    EXPECT_EQ(lib.progress().value("/home/u/v/a.mp4"), 12.5);
    EXPECT_EQ(lib.progressSeen().value("/home/u/v/a.mp4"), 1700000000);
    EXPECT_EQ(lib.legacyRatings(), (QHash<QString, int>{{"/home/u/v/a.mp4", 4}, {"Media/b.mp4", 5}}));
    // The empty name is left out and the order of the others stays. The hidden profiles checked
    // next are a set, so the "bob" stored twice appears once.
    EXPECT_EQ(show(lib.recentProfiles()), show(QStringList{"Anna", "Bob"}));
    EXPECT_EQ(showSorted(lib.hiddenProfiles()), show(QStringList{"bob", "cleo"}));
    EXPECT_EQ(showSorted(lib.hidden()), show(QStringList{"/home/u/v/c.mp4", "Media/b.mp4"}));
    EXPECT_EQ(showSorted(lib.sparedDupes()), show(QStringList{"x", "y"}));
    EXPECT_EQ(lib.discardFolders(), (QHash<QString, QString>{{"/", "/home/u/discard"}}));
}

TEST_F(LibraryState, TheOpenProfileJoinsTheProfilesUnlessOneHasItsSlug)
{
    struct Case {
        QJsonObject stored;
        QString person;
        QStringList profiles;
    };
    // Profiles are matched by slug and not by spelling: "Anna Lee" gives "anna-lee", which the
    // list already has, so nothing is added and the stored spelling stays. "Bob" has no match and
    // goes to the end. A missing "person" is not the same as an empty one: it opens the login
    // user's profile, which then joins the list.
    const Case cases[] = {
        {{{"person", "Anna Lee"}, {"profiles", QJsonArray{"anna-lee"}}}, "Anna Lee", {"anna-lee"}},
        {{{"person", "Bob"}, {"profiles", QJsonArray{"Anna"}}}, "Bob", {"Anna", "Bob"}},
        {{{"person", "Bob"}}, "Bob", {"Bob"}},
        // The empty name means that no profile was open; it is kept and joins nothing.
        {{{"person", ""}, {"profiles", QJsonArray{"Anna"}}}, "", {"Anna"}},
        {{{"profiles", QJsonArray{"Anna"}}}, loginUserName(), {"Anna", loginUserName()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.stored));
        const Loaded loaded = loadFields(c.stored);
        EXPECT_EQ(loaded.library->person(), c.person);
        EXPECT_EQ(show(loaded.library->profiles()), show(c.profiles));
        // The slug is process-wide and belongs to the library loaded last, so it is read while
        // this case's library is alive. The empty name is handled apart because with no profile
        // open the slug has to be empty, whatever slugify would make of an empty text.
        EXPECT_EQ(currentProfileSlug(), c.person.isEmpty() ? QString() : slugify(c.person));
    }
}

TEST_F(LibraryState, DeviceIdIsRenewedOnlyForAFileFromAnotherMachine)
{
    struct Case {
        const char* what;
        QJsonObject stored;
        bool keepsDevice;
    };
    // Only a stored host that differs from this machine makes a usable id invalid. A file without
    // "deviceHost" keeps "abcd1234" and merely gains the host, while an empty or missing id is
    // replaced whatever the host.
    const Case cases[] = {
        {"another machine", {{"deviceHost", "someothermachine"}, {"device", "abcd1234"}}, false},
        {"no deviceHost", {{"device", "abcd1234"}}, true},
        {"this machine", {{"deviceHost", hostIdentifier()}, {"device", "abcd1234"}}, true},
        {"empty device", {{"device", ""}}, false},
        {"no device", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadFields(c.stored);
        Library& lib = *loaded.library;
        if (c.keepsDevice) {
            EXPECT_EQ(lib.device(), "abcd1234");
        } else {
            // Both checks are needed: the old id would pass the test of the form, and an empty id
            // would pass the test of being different.
            EXPECT_NE(lib.device(), "abcd1234");
            EXPECT_TRUE(isDeviceId(lib.device())) << lib.device().toStdString();
        }
        EXPECT_EQ(lib.deviceHost(), hostIdentifier());
        // Changing the speed writes the complete state, which brings the device and host settled
        // during loading into the file for the two checks that follow.
        lib.setSpeed(1.25);
        EXPECT_EQ(loaded.saved().value("deviceHost").toString(), hostIdentifier());
        EXPECT_EQ(loaded.saved().value("device").toString(), lib.device());
    }
}

TEST_F(LibraryState, LegacyFolderListsMoveUnderTheSlugOfTheOpenProfile)
{
    // Stores only the two old lists, without any per-profile map. The open profile "Anna Lee" has
    // the slug "anna-lee", and both lists are expected under that key after loading.
    const Loaded loaded = loadFields({
        {"person", "Anna Lee"},
        // The one-time steps are done, so nothing is saved while loading.
        {"favoritesMigrated", true},
        {"metadataSeparated", true},
        {"recent", QJsonArray{"/home/u/a", "/home/u/b", "/home/u/c"}},
        {"pinned", QJsonArray{"/home/u/b", "/home/u/d"}},
    });
    Library& lib = *loaded.library;
    // A folder in both lists stays only pinned.
    EXPECT_EQ(show(lib.pinned()), show(QStringList{"/home/u/b", "/home/u/d"}));
    EXPECT_EQ(show(lib.recent()), show(QStringList{"/home/u/a", "/home/u/c"}));
    EXPECT_EQ(show(lib.pinnedByProfile().value("anna-lee")), show(QStringList{"/home/u/b", "/home/u/d"}));
    // Right after loading, the map still holds the list as it was moved, with /home/u/b in it,
    // although recent() above already leaves that folder out. The overlap disappears from the
    // map's stored form at the next save.
    EXPECT_EQ(show(lib.recentByProfile().value("anna-lee")),
              show(QStringList{"/home/u/a", "/home/u/b", "/home/u/c"}));

    lib.setSpeed(0.5);
    const QJsonObject saved = loaded.saved();
    EXPECT_EQ(show(saved.value("pinnedByProfile")),
              show(QJsonObject{{"anna-lee", QJsonArray{"/home/u/b", "/home/u/d"}}}));
    // What is written is the list without the pinned folders: a, b and c less the pinned b and d
    // leaves a and c. The plain "recent" and "pinned" keys are still written beside the maps, with
    // the open profile's lists.
    EXPECT_EQ(show(saved.value("recentByProfile")),
              show(QJsonObject{{"anna-lee", QJsonArray{"/home/u/a", "/home/u/c"}}}));
    EXPECT_EQ(show(saved.value("recent")), show(QJsonArray{"/home/u/a", "/home/u/c"}));
    EXPECT_EQ(show(saved.value("pinned")), show(QJsonArray{"/home/u/b", "/home/u/d"}));
}

TEST_F(LibraryState, PerProfileFolderListsWinOverTheLegacyLists)
{
    const Loaded loaded = loadFields({
        {"person", "Anna"},
        {"recent", QJsonArray{"/old/recent"}},
        {"pinned", QJsonArray{"/old/pinned"}},
        {"pinnedByProfile",
         QJsonObject{{"anna", QJsonArray{"/anna/pinned"}}, {"bob", QJsonArray{"/bob/pinned"}}}},
        {"recentByProfile", QJsonObject{{"anna", QJsonArray{"/anna/recent", "/anna/pinned"}}}},
    });
    const Library& lib = *loaded.library;
    // The old lists are ignored outright and not merged: neither /old/pinned nor /old/recent
    // appears anywhere. The rule that a pinned folder isn't also recent holds here as well, so
    // /anna/pinned drops out of the recent list below.
    EXPECT_EQ(show(lib.pinned()), show(QStringList{"/anna/pinned"}));
    EXPECT_EQ(show(lib.recent()), show(QStringList{"/anna/recent"}));
    // The lists of a profile that isn't open must survive loading, or the next save would erase
    // them.
    EXPECT_EQ(show(lib.pinnedByProfile().value("bob")), show(QStringList{"/bob/pinned"}));
}

TEST_F(LibraryState, ScansDropEmptyIdsAndAlwaysHoldTheBuiltInScan)
{
    auto scan = [](const char* id, const char* name) {
        return QJsonObject{{"id", id},  {"name", name}, {"folders", QJsonArray{"/home/u/v"}},
                           {"ran", 10}, {"seen", 3},    {"groups", 1}};
    };
    struct Case {
        const char* what;
        QJsonObject stored;
        QStringList ids;
        QString scanId;
    };
    // A missing built-in scan is added in front, while a stored one keeps its place, as in "s1",
    // "auto". The choice is checked against the list after the clean-up: "gone" names no scan and
    // the empty id was just dropped, so both fall back to "auto".
    const Case cases[] = {
        {"no scans", {}, {"auto"}, "auto"},
        {"known scan chosen",
         {{"scans", QJsonArray{scan("s1", "Films")}}, {"scan", "s1"}},
         {"auto", "s1"},
         "s1"},
        {"unknown scan chosen",
         {{"scans", QJsonArray{scan("s1", "Films")}}, {"scan", "gone"}},
         {"auto", "s1"},
         "auto"},
        {"empty id dropped",
         {{"scans", QJsonArray{scan("", "Nameless"), scan("s1", "Films")}}, {"scan", ""}},
         {"auto", "s1"},
         "auto"},
        {"stored built-in kept in place",
         {{"scans", QJsonArray{scan("s1", "Films"), scan("auto", "Everything")}}, {"scan", "auto"}},
         {"s1", "auto"},
         "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadFields(c.stored);
        QStringList ids;
        for (const DupeScan& s : loaded.library->scans())
            ids.append(s.id);
        EXPECT_EQ(show(ids), show(c.ids));
        EXPECT_EQ(loaded.library->scanId(), std::optional<QString>(c.scanId));
    }

    // A stored scan keeps all its fields.
    const Loaded loaded = loadFields({{"scans", QJsonArray{scan("auto", "Everything")}}});
    // One entry and not two: the stored scan with the id "auto" counts as the built-in one, and
    // its own name "Everything" isn't replaced by "Auto Scan".
    ASSERT_EQ(loaded.library->scans().size(), 1);
    EXPECT_EQ(loaded.library->scans().first(), (DupeScan{"auto", "Everything", {"/home/u/v"}, 10, 3, 1}));
}

TEST_F(LibraryState, ASaveWritesEveryKeyExceptRatings)
{
    // A profile is open here, so the old rating of 4 has somewhere to go and becomes the tag "4
    // Stars". With the name empty, as in the test of stored flags above, the ratings would wait in
    // memory instead.
    const Loaded loaded = loadFields({{"ratings", QJsonObject{{"/home/u/v/a.mp4", 4}}},
                                      {"person", "Anna"},
                                      {"favoritesMigrated", true},
                                      {"metadataSeparated", true}});
    Library& lib = *loaded.library;
    // The legacy ratings became rating tags at start-up.
    EXPECT_TRUE(lib.legacyRatings().isEmpty());
    EXPECT_EQ(show(lib.getTags("/home/u/v/a.mp4")), show(QStringList{"4 Stars"}));
    lib.setSpeed(1.25);

    const QJsonObject saved = loaded.saved();
    // The complete list of keys is compared, both sides sorted. A new setting that is saved
    // without being added to the expected list fails this test, and so does one that is dropped by
    // accident.
    QStringList keys = saved.keys();
    keys.sort();
    // "session" and "librarySidebarWidth" are none here, so they are left out too.
    QStringList expected{"recent",
                         "progress",
                         "progressSeen",
                         "repeat",
                         "speed",
                         "favoritesMigrated",
                         "person",
                         "pinned",
                         "pinnedByProfile",
                         "recentByProfile",
                         "profiles",
                         "recentProfiles",
                         "hiddenProfiles",
                         "askProfileAtStartup",
                         "deviceHost",
                         "device",
                         "lastMerge",
                         "thumbnails",
                         "playlistStyle",
                         "playlistWidth",
                         "playlistSort",
                         "sortDescending",
                         "volume",
                         "discardFolders",
                         "watchDupes",
                         "facesEnabled",
                         "classifyWhilePlaying",
                         "verifyDupes",
                         "sparedDupes",
                         "hidden",
                         "scans",
                         "scan",
                         "skipSeconds",
                         "resumeEnabled",
                         "recentLimit",
                         "metadataSeparated"};
    expected.sort();
    EXPECT_EQ(show(keys), show(expected));

    EXPECT_EQ(saved.value("repeat").toString(), "all");
    EXPECT_EQ(saved.value("speed").toDouble(), 1.25);
    EXPECT_EQ(saved.value("skipSeconds").toInt(), 15);
    EXPECT_EQ(saved.value("recentLimit").toInt(), 8);
    EXPECT_EQ(saved.value("person").toString(), "Anna");
    EXPECT_EQ(saved.value("playlistStyle").toString(), "list");
    EXPECT_EQ(saved.value("playlistSort").toString(), "folder");
    EXPECT_EQ(saved.value("playlistWidth").toDouble(), 320);
    EXPECT_EQ(saved.value("scan").toString(), "auto");
    EXPECT_EQ(saved.value("thumbnails").toBool(), true);
    EXPECT_EQ(saved.value("favoritesMigrated").toBool(), true);
    EXPECT_EQ(show(saved.value("scans")), show(QJsonArray{QJsonObject{{"id", "auto"},
                                                                      {"name", "Auto Scan"},
                                                                      {"folders", QJsonArray{}},
                                                                      {"ran", 0},
                                                                      {"seen", 0},
                                                                      {"groups", 0}}}));
    // Empty per-profile lists are left out of the maps.
    EXPECT_EQ(show(saved.value("pinnedByProfile")), show(QJsonObject{}));
    EXPECT_EQ(show(saved.value("recentByProfile")), show(QJsonObject{}));

    // The file is pretty-printed with its keys sorted.
    const QString text = QString::fromUtf8(readAll(loaded.folder->file("state.json")));
    EXPECT_TRUE(text.contains("\n"));
    // indexOf gives -1 for a key that is missing, which could let these comparisons pass. The
    // comparison of all keys above covers that, since it fails when one of the four is absent.
    EXPECT_LT(text.indexOf("\"askProfileAtStartup\""), text.indexOf("\"classifyWhilePlaying\""));
    EXPECT_LT(text.indexOf("\"volume\""), text.indexOf("\"watchDupes\""));
}

TEST_F(LibraryState, SetsAreWrittenAsSortedListsAndOptionalFieldsWhenPresent)
{
    const Loaded loaded = loadFields({
        {"hidden", QJsonArray{"/home/u/z.mp4", "Media/a.mp4", "/home/u/a.mp4"}},
        {"hiddenProfiles", QJsonArray{"zed", "amy", "max"}},
        {"sparedDupes", QJsonArray{"c", "a", "b"}},
        {"librarySidebarWidth", 250},
        {"discardFolders", QJsonObject{{"/", "/home/u/discard"}, {"/media/u/Disk", ""}}},
        {"session", QJsonObject{{"mode", "favorites"}, {"path", "/home/u/v/a.mp4"}, {"stars", 4}}},
    });
    // Verifying is on by default, so this is a real change, and it writes the whole state. The
    // lists above were stored out of order so that the sorting on writing can be seen.
    loaded.library->setVerifyDupes(false);
    const QJsonObject saved = loaded.saved();
    EXPECT_EQ(show(saved.value("hidden")), show(QJsonArray{"/home/u/a.mp4", "/home/u/z.mp4", "Media/a.mp4"}));
    EXPECT_EQ(show(saved.value("hiddenProfiles")), show(QJsonArray{"amy", "max", "zed"}));
    EXPECT_EQ(show(saved.value("sparedDupes")), show(QJsonArray{"a", "b", "c"}));
    EXPECT_EQ(saved.value("librarySidebarWidth").toDouble(), 250);
    // A volume whose discard folder is the empty text is left out.
    EXPECT_EQ(show(saved.value("discardFolders")), show(QJsonObject{{"/", "/home/u/discard"}}));
    EXPECT_EQ(show(saved.value("session")),
              show(QJsonObject{{"mode", "favorites"}, {"path", "/home/u/v/a.mp4"}, {"stars", 4}}));
    // The fallback is true, the opposite of what is expected, so a key missing from the file fails
    // here instead of reading as false.
    EXPECT_EQ(saved.value("verifyDupes").toBool(true), false);

    // Fields that are none are left out.
    loaded.library->setSession(std::nullopt);
    loaded.library->setLibrarySidebarWidth(std::nullopt);
    loaded.library->setScanId(std::nullopt);
    // Comes last because the session and the sidebar's width don't reach the file by themselves.
    // This setting is written at once and takes the cleared fields along.
    loaded.library->setVerifyDupes(true);
    const QJsonObject cleared = loaded.saved();
    EXPECT_FALSE(cleared.contains("session"));
    EXPECT_FALSE(cleared.contains("librarySidebarWidth"));
    EXPECT_FALSE(cleared.contains("scan"));
}

TEST_F(LibraryState, RecentFoldersAreWrittenUpToTheLimit)
{
    const Loaded loaded = loadFields({
        {"person", "Anna"},
        {"recentLimit", 3},
        {"recentByProfile",
         QJsonObject{{"anna", QJsonArray{"/f/1", "/f/2", "/f/3", "/f/4", "/f/5"}}, {"bob", QJsonArray{}}}},
    });
    Library& lib = *loaded.library;
    // The limit of 3 isn't applied on loading: all five folders stay in memory, and only the
    // written lists are shortened, keeping the first three. Bob's empty list is left out of the
    // saved map altogether.
    EXPECT_EQ(lib.recent().size(), 5);
    lib.setResumeEnabled(false);
    const QJsonObject saved = loaded.saved();
    EXPECT_EQ(show(saved.value("recent")), show(QJsonArray{"/f/1", "/f/2", "/f/3"}));
    EXPECT_EQ(show(saved.value("recentByProfile")),
              show(QJsonObject{{"anna", QJsonArray{"/f/1", "/f/2", "/f/3"}}}));
}

TEST_F(LibraryState, ResumePositionsAreCappedAt500DroppingTheOldest)
{
    // Tries both sides of the limit. With 500 positions nothing may be dropped; with 501 exactly
    // one goes. The times run from 1000 for 0.mp4 to 1499 for 499.mp4, so the entry without a
    // time, counted as 0, is older than all of them, and 0.mp4 must still be there with its 0.5.
    for (const int count : {500, 501}) {
        SCOPED_TRACE(count);
        const Loaded loaded = load(std::nullopt);
        Library& lib = *loaded.library;
        QHash<QString, double> progress;
        QHash<QString, double> seen;
        for (int i = 0; i < 500; ++i) {
            const QString path = QString("/home/u/v/%1.mp4").arg(i);
            progress.insert(path, i + 0.5);
            seen.insert(path, 1000 + i);
        }
        // A position without a time counts as seen at 0: the oldest of all.
        if (count == 501)
            progress.insert("/home/u/v/never.mp4", 7);
        lib.setProgress(progress);
        lib.setProgressSeen(seen);
        // The positions and their times are set first, then one setting that saves at once, so
        // that a single write sees both maps complete.
        lib.setSpeed(1.5);

        const QJsonObject saved = loaded.saved();
        const QJsonObject savedProgress = saved.value("progress").toObject();
        EXPECT_EQ(savedProgress.size(), 500);
        EXPECT_FALSE(savedProgress.contains("/home/u/v/never.mp4"));
        EXPECT_EQ(savedProgress.value("/home/u/v/0.mp4").toDouble(), 0.5);
        EXPECT_EQ(saved.value("progressSeen").toObject().size(), 500);
        // The dropped position still works until the program ends.
        EXPECT_EQ(lib.progress().size(), count);
    }

    // With a time on every position, the one seen longest ago goes.
    const Loaded loaded = load(std::nullopt);
    Library& lib = *loaded.library;
    QHash<QString, double> progress;
    QHash<QString, double> seen;
    for (int i = 0; i < 501; ++i) {
        const QString path = QString("/home/u/v/%1.mp4").arg(i);
        progress.insert(path, 1);
        // The times fall as the number rises: 0.mp4 has 5000, 499.mp4 has 4501 and 500.mp4 has
        // 4500. The last one inserted is thus the oldest, so the choice has to come from the times
        // and not from the order of insertion or the names.
        seen.insert(path, 5000 - i);
    }
    lib.setProgress(progress);
    lib.setProgressSeen(seen);
    lib.setSkipSeconds(30);
    const QJsonObject saved = loaded.saved();
    EXPECT_FALSE(saved.value("progress").toObject().contains("/home/u/v/500.mp4"));
    EXPECT_TRUE(saved.value("progress").toObject().contains("/home/u/v/499.mp4"));
    // The save trims the two maps differently in memory: the time of the dropped video is gone,
    // while its position remains usable for the rest of the run, as the next line checks.
    EXPECT_FALSE(lib.progressSeen().contains("/home/u/v/500.mp4"));
    EXPECT_TRUE(lib.progress().contains("/home/u/v/500.mp4"));
}

TEST_F(LibraryState, SavedSettingsAreWrittenAtOnceOthersWaitForTheNextSave)
{
    struct Case {
        const char* key;
        std::function<void(Library&)> change;
        QJsonValue written;
    };
    // Each setting gets a value other than its default, and each case starts with a fresh library.
    // With one library for all of them, a setting that didn't save by itself could pass because a
    // later change had written it.
    const Case atOnce[] = {
        {"repeat", [](Library& l) { l.setOrder(PlayOrder::shuffle); }, "shuffle"},
        {"speed", [](Library& l) { l.setSpeed(0.75); }, 0.75},
        {"skipSeconds", [](Library& l) { l.setSkipSeconds(60); }, 60},
        {"resumeEnabled", [](Library& l) { l.setResumeEnabled(false); }, false},
        {"recentLimit", [](Library& l) { l.setRecentLimit(12); }, 12},
        {"askProfileAtStartup", [](Library& l) { l.setAskProfileAtStartup(false); }, false},
        {"thumbnails", [](Library& l) { l.setShowThumbnails(false); }, false},
        {"playlistStyle", [](Library& l) { l.setPlaylistStyle(PlaylistStyle::icons); }, "icons"},
        {"playlistSort", [](Library& l) { l.setPlaylistSort(PlaylistSort::date); }, "date"},
        {"sortDescending", [](Library& l) { l.setSortDescending(true); }, true},
        {"watchDupes", [](Library& l) { l.setWatchDupes(true); }, true},
        {"facesEnabled", [](Library& l) { l.setFacesEnabled(false); }, false},
        {"classifyWhilePlaying", [](Library& l) { l.setClassifyWhilePlaying(false); }, false},
        {"verifyDupes", [](Library& l) { l.setVerifyDupes(false); }, false},
        {"person", [](Library& l) { l.setPerson("Bob"); }, "Bob"},
    };
    for (const Case& c : atOnce) {
        SCOPED_TRACE(c.key);
        // With both one-time steps marked as done, loading saves nothing, so the file holds only
        // the three required keys and these two flags. Whatever value is found under the case's
        // key was written by the change itself.
        const Loaded loaded = loadFields({{"favoritesMigrated", true}, {"metadataSeparated", true}});
        c.change(*loaded.library);
        EXPECT_EQ(show(loaded.saved().value(c.key)), show(c.written));
    }

    // These changes only mark what the next save will contain. Each is checked twice: first that
    // the file's bytes are still the same, then that a speed change, which does save, takes the
    // value along.
    const Case later[] = {
        {"volume", [](Library& l) { l.setVolume(40); }, 40},
        {"playlistWidth", [](Library& l) { l.setPlaylistWidth(400); }, 400},
        {"librarySidebarWidth", [](Library& l) { l.setLibrarySidebarWidth(300.0); }, 300},
        {"lastMerge", [](Library& l) { l.setLastMerge(123); }, 123},
        {"device", [](Library& l) { l.setDevice("0000aaaa"); }, "0000aaaa"},
        {"pinned", [](Library& l) { l.setPinned({"/home/u/p"}); }, QJsonArray{"/home/u/p"}},
        {"session",
         [](Library& l) {
             // The tag and the stars are nullopt, so the written session has only the three
             // members "mode", "root" and "path". Were they written as null, the comparison of the
             // texts would fail.
             l.setSession(Session{"folder", "/home/u/v", "/home/u/v/a.mp4", std::nullopt, std::nullopt});
         },
         QJsonObject{{"mode", "folder"}, {"root", "/home/u/v"}, {"path", "/home/u/v/a.mp4"}}},
    };
    for (const Case& c : later) {
        SCOPED_TRACE(c.key);
        const Loaded loaded = loadFields({{"favoritesMigrated", true}, {"metadataSeparated", true}});
        // Taken after loading and before the change, so the comparison covers the change alone.
        const QByteArray before = readAll(loaded.folder->file("state.json"));
        c.change(*loaded.library);
        EXPECT_EQ(readAll(loaded.folder->file("state.json")), before);
        loaded.library->setSpeed(2.0);
        EXPECT_EQ(show(loaded.saved().value(c.key)), show(c.written));
    }
}

// A number JSON cannot hold (a resume position of a stream without a length, a width from a
// drag that went wrong) made every later save of state.json in that run fail. It is kept out, or
// left out of the file, and the saves go on.
TEST_F(LibraryState, ANumberJSONCannotHoldNeverStopsTheSaves)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void(Library&)> change;
    };
    // Covers NaN and both infinities, through a resume position, two settings with a range, a
    // speed with fixed choices and a plain stored time. Each goes through its own setter, so each
    // of those ways in has to cope by itself or leave it to the save.
    const Case cases[] = {
        {"an endless resume position", [&](Library& l) { l.saveProgress("/home/u/v/live.mp4", inf, 0); }},
        {"a speed", [&](Library& l) { l.setSpeed(nan); }},
        {"the playlist's width", [&](Library& l) { l.setPlaylistWidth(nan); }},
        {"the sidebar's width", [&](Library& l) { l.setLibrarySidebarWidth(-inf); }},
        {"the last merge", [&](Library& l) { l.setLastMerge(nan); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadFields({{"favoritesMigrated", true}, {"metadataSeparated", true}});
        Library& library = *loaded.library;
        c.change(library);
        // An ordinary position, 30 of 100 seconds, follows the bad value. The check on the keys
        // below then shows two things at once: this one was saved and the endless one for live.mp4
        // was not.
        library.saveProgress("/home/u/v/a.mp4", 30, 100);
        library.setVolume(40);
        library.setSpeed(1.5);
        const QJsonObject saved = loaded.saved();
        EXPECT_EQ(saved.value("speed").toDouble(), 1.5);
        EXPECT_EQ(saved.value("volume").toInt(), 40);
        EXPECT_EQ(saved.value("progress").toObject().keys(), QStringList{"/home/u/v/a.mp4"});
        // Qt writes a number that is not finite as null. The word must therefore not occur
        // anywhere in the file, which shows that the value was left out and not turned into
        // something else.
        EXPECT_FALSE(readAll(loaded.folder->file("state.json")).contains("null"));
        // Loops over the troubles instead of checking for an empty list, so that a failure prints
        // the title and detail of each one.
        for (const StorageTrouble& trouble : library.takeTroubles())
            ADD_FAILURE() << trouble.title().toStdString() << ": " << trouble.detail().toStdString();
    }
}

TEST_F(LibraryState, LoadingWritesNothingEvenWhenItCorrectsValues)
{
    // Every corrected value would change the file if a save during loading went through.
    const QJsonObject state = stateWith({{"speed", 1.1},
                                         {"skipSeconds", 20},
                                         {"recentLimit", 50},
                                         {"watchDupes", true},
                                         {"playlistStyle", "grid"},
                                         {"person", "Anna"},
                                         {"favoritesMigrated", true},
                                         {"metadataSeparated", true}});
    TempFolder folder;
    // Written in the compact form on purpose. A save writes indented text, so even one that
    // changed no value would alter the bytes and be noticed.
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    writeAll(folder.file("state.json"), bytes);
    Library lib(folder.path());
    EXPECT_FALSE(lib.savesSuspended());
    EXPECT_EQ(readAll(folder.file("state.json")), bytes);
}

TEST_F(LibraryState, ASavedFileLoadsBackTheSameSettings)
{
    TempFolder folder;
    {
        writeJson(folder.file("state.json"), stateWith({{"person", "Anna"}}));
        Library lib(folder.path());
        // The volume, the widths, the session and the pinned folders are set before the play order
        // and the sort, which save at once. In the reverse order the values that wait for a save
        // could still be missing from the file when the block ends.
        lib.setVolume(35);
        lib.setPlaylistWidth(500);
        lib.setLibrarySidebarWidth(250.0);
        lib.setSession(Session{"tag", std::nullopt, "/Volumes/Media/a.mp4", "beach", 3});
        lib.setPinned({"/home/u/p"});
        lib.setRecent({"/home/u/r", "/home/u/s"});
        lib.setOrder(PlayOrder::once);
        lib.setPlaylistSort(PlaylistSort::name);
        lib.setSortDescending(true);
    }
    // Built after the block has closed, so the first library is gone and everything this one knows
    // comes from the file.
    Library lib(folder.path());
    EXPECT_EQ(lib.person(), "Anna");
    EXPECT_EQ(lib.volume(), 35);
    EXPECT_EQ(lib.playlistWidth(), 500);
    EXPECT_EQ(lib.librarySidebarWidth(), std::optional<double>(250));
    EXPECT_EQ(lib.session(),
              (std::optional<Session>(Session{"tag", std::nullopt, "/Volumes/Media/a.mp4", "beach", 3})));
    EXPECT_EQ(show(lib.pinned()), show(QStringList{"/home/u/p"}));
    EXPECT_EQ(show(lib.recent()), show(QStringList{"/home/u/r", "/home/u/s"}));
    EXPECT_EQ(lib.order(), PlayOrder::once);
    EXPECT_EQ(lib.playlistSort(), PlaylistSort::name);
    EXPECT_TRUE(lib.sortDescending());
}

TEST_F(LibraryState, ChangingTheOpenProfileRenewsItsContextAndSaves)
{
    const Loaded loaded = loadFields({{"person", "Anna"}});
    Library& lib = *loaded.library;
    // The context is an identifier that has to change whenever the open profile does, closing it
    // included. That lets work begun for one profile be told from work for the next, which is why
    // it is compared after each of the two changes.
    const QUuid before = lib.profileContext();

    lib.setPerson("");
    EXPECT_EQ(currentProfileSlug(), QString());
    EXPECT_NE(lib.profileContext(), before);
    EXPECT_FALSE(lib.isPublishing());
    // The empty name is written too.
    ASSERT_TRUE(loaded.saved().contains("person"));
    // The fallback "x" separates a stored empty text from a value of another type, which would
    // read as "x". The difference matters on the next start, where a missing name opens the login
    // user's profile and an empty one opens none.
    EXPECT_EQ(loaded.saved().value("person").toString("x"), "");

    const QUuid second = lib.profileContext();
    lib.setPerson("Bob Marley");
    EXPECT_EQ(currentProfileSlug(), "bob-marley");
    EXPECT_NE(lib.profileContext(), second);
    EXPECT_EQ(loaded.saved().value("person").toString(), "Bob Marley");
}

// A profile name too long for a folder name lost every later edit without a word; two spellings
// of one name were two profiles.
TEST_F(LibraryState, EveryProfileNameGetsAFolderItsEditsReach)
{
    // The first name has 300 characters but takes 600 bytes in UTF-8, above the 255 that common
    // file systems allow for one name, so counting characters with a plain Latin name in mind
    // would not be enough. The second is 1,048,576 letters long and goes beyond the limit for
    // whole paths too.
    for (const QString& name : {QString("\u00E4").repeated(300), QString("n").repeated(1 << 20)}) {
        const Loaded loaded = loadFields({{"person", name}});
        Library& lib = *loaded.library;
        ASSERT_TRUE(lib.profileOpen());
        EXPECT_EQ(lib.addTag("beach", {"/home/u/v/a.mp4"}), 1);
        // Tags are saved in the background, so the file can be read only after this wait. Without
        // it the check below would depend on timing.
        lib.waitForSaves();
        // Asks ProfileBundle for the folder, since the name on disk can't be the profile's own at
        // this length.
        const QString tags = ProfileBundle::bundlePath(name, loaded.folder->path()) + "/tags.json";
        EXPECT_TRUE(readObject(tags).contains("/home/u/v/a.mp4"));
        EXPECT_TRUE(lib.takeTroubles().isEmpty());
    }

    // The same name in two Unicode forms: an "e" followed by a combining accent, and the single
    // accented letter. They look alike but differ as strings, and must end up as one profile under
    // the spelling already in the list.
    const Loaded loaded = loadFields({{"person", "Jose\u0301"}, {"profiles", QJsonArray{"Jos\u00E9"}}});
    EXPECT_EQ(show(loaded.library->profiles()), show(QStringList{"Jos\u00E9"}));
}

TEST_F(LibraryState, AnUndecodableFileIsKeptAsideBeforeAnythingReplacesIt)
{
    // Two kinds of damage: a text that breaks off inside an object, and complete JSON with a value
    // of the wrong type. Both have to be kept aside, because a save would write the second without
    // its odd value just as it would lose the rest of the first.
    for (const QByteArray& bad :
         {QByteArray("{\"recent\": [], \"progress\": {"),
          QByteArray("{\"recent\": [], \"progress\": {}, \"progressSeen\": {}, \"speed\": \"1.5\"}")}) {
        SCOPED_TRACE(bad.toStdString());
        TempFolder folder;
        writeAll(folder.file("state.json"), bad);
        Library lib(folder.path());
        // Loading replaces nothing, and keeps the file aside at once.
        EXPECT_EQ(readAll(folder.file("state.json")), bad);
        const QStringList copies = unreadableCopies(folder, "state.json");
        // Asserted and not merely expected, as first() below must not be called on an empty list.
        ASSERT_EQ(copies.size(), 1) << show(folder.entries());
        EXPECT_EQ(readAll(folder.file(copies.first())), bad);

        lib.setSpeed(0.5);
        // The names are compared and not just counted: the first save that replaces the damaged
        // file must neither add a copy nor exchange the one made while loading.
        EXPECT_EQ(unreadableCopies(folder, "state.json"), copies);
        EXPECT_EQ(readObject(folder.file("state.json")).value("speed").toDouble(), 0.5);
    }

    // A file that stays damaged over several starts is kept once.
    TempFolder folder;
    writeAll(folder.file("state.json"), "{");
    // Two temporaries, each built and destroyed within its own statement, stand for two starts in
    // a row. A second copy made within the same minute would be counted too, since the helper's
    // pattern accepts a counter after the time.
    Library(folder.path());
    Library(folder.path());
    EXPECT_EQ(unreadableCopies(folder, "state.json").size(), 1);

    // A missing file is simply written.
    TempFolder fresh;
    Library lib(fresh.path());
    lib.setSpeed(0.5);
    EXPECT_TRUE(unreadableCopies(fresh, "state.json").isEmpty());
    EXPECT_EQ(readObject(fresh.file("state.json")).value("speed").toDouble(), 0.5);
}

} // namespace

// Earlier versions kept a profile named without a letter or digit in the nameless profile's
// folder "unknown". Such a profile opens with its tags and folder lists when that folder is surely
// its own, and is told when the folder stays as it is because another profile had it too.
TEST_F(LibraryState, AProfileKeepsTheFolderAnEarlierVersionMadeForIt)
{
    // Lays out the old arrangement before any library exists: a folder "unknown" whose manifest
    // names the profile "...", its tags, and pinned folders stored under the same old slug. Only
    // the list of profiles varies, and that alone decides whose folder it is.
    const auto prepare = [](const QStringList& profiles) {
        Loaded loaded;
        ProfileBundle::Manifest manifest;
        manifest.name = "...";
        manifest.slug = "unknown";
        const QString former = loaded.folder->file("profiles/unknown.brcprofile");
        writeJson(former + "/profile.json", manifest.toJson());
        writeAll(former + "/tags.json", R"({"/home/u/v/a.mp4": ["beach"]})");
        writeJson(loaded.folder->file("state.json"),
                  stateWith({{"person", "..."},
                             {"profiles", QJsonArray::fromStringList(profiles)},
                             {"pinnedByProfile", QJsonObject{{"unknown", QJsonArray{"/home/u/v"}}}}}));
        // Built last because the constructor is where the folder is taken over or left, so every
        // file must be in place by now.
        loaded.library = std::make_unique<Library>(loaded.folder->path());
        return loaded;
    };
    {
        SCOPED_TRACE("its own");
        const Loaded loaded = prepare({"...", "Anna"});
        Library& lib = *loaded.library;
        EXPECT_EQ(show(lib.getTags("/home/u/v/a.mp4")), show(QStringList{"beach"}));
        EXPECT_EQ(show(lib.pinned()), show(QStringList{"/home/u/v"}));
        EXPECT_TRUE(lib.takeTroubles().isEmpty());
        // Read before the test has changed anything: the start itself has moved the pinned folders
        // from the key "unknown" to the profile's present slug and saved that.
        EXPECT_EQ(show(loaded.saved().value("pinnedByProfile")),
                  show(QJsonObject{{slugify("..."), QJsonArray{"/home/u/v"}}}));
        EXPECT_EQ(lib.addTag("sea", {"/home/u/v/a.mp4"}), 1);
        lib.waitForSaves();
        const QString tags = ProfileBundle::bundlePath("...", loaded.folder->path()) + "/tags.json";
        // The old tag and the new one stand together in the profile's present folder, so later
        // edits go on from the tags taken over. The old folder must be gone by then: it was moved,
        // not copied.
        EXPECT_EQ(show(readObject(tags).value("/home/u/v/a.mp4")), show(QJsonArray{"beach", "sea"}));
        EXPECT_FALSE(QFileInfo::exists(loaded.folder->file("profiles/unknown.brcprofile")));
    }
    {
        SCOPED_TRACE("shared with the nameless profile");
        // The empty name in the list stands for the nameless profile, which had the same folder.
        // The tags in it could belong to either, so "..." opens without them although the manifest
        // carries its name.
        const Loaded loaded = prepare({"", "..."});
        Library& lib = *loaded.library;
        EXPECT_TRUE(lib.getTags("/home/u/v/a.mp4").isEmpty());
        const QList<StorageTrouble> troubles = lib.takeTroubles();
        ASSERT_EQ(troubles.size(), 1);
        EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::leftAlone);
        EXPECT_EQ(troubles.first().title(), "“unknown.brcprofile” was left as it is");
        // The tag file is still where it was, so leaving the folder alone loses nothing; the
        // trouble checked above names it for the user.
        EXPECT_TRUE(QFileInfo::exists(loaded.folder->file("profiles/unknown.brcprofile/tags.json")));
    }
}
