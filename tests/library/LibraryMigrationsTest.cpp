// The one-time start-up migrations of an older support folder: metadata separation, the
// favourites list and the legacy ratings.

#include "LibraryHarness.h"
#include "library/MetadataSplit.h"
#include "library/Support.h"
#include "library/TextFormat.h"

using namespace brc;
using namespace brc::test;

namespace {

// These local paths serve as store keys unchanged, while a path under /Volumes loses that prefix:
// "/Volumes/Media/a.mp4" is filed as "Media/a.mp4".
const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");
const QString x = QStringLiteral("/home/u/v/x.mp4");
const QString y = QStringLiteral("/home/u/v/y.mp4");

using Readings = QHash<QString, QStringList>;

// The migrations run while a library starts, so each test puts the old files on disk first and
// only then calls open() or start().
class LibraryMigrations : public LibraryHarness {
protected:
    void writeFavorites(const QJsonArray& paths)
    {
        writeAll(support("favorites.json"), QJsonDocument(paths).toJson());
    }
    // A state.json from before the migrations.
    QJsonObject legacy(const QJsonObject& extra = {})
    {
        // Both flags are written out as false on purpose. A state file that cannot tell them
        // counts as already migrated, as the damaged files further down show, and then no step
        // would run.
        QJsonObject state{{"favoritesMigrated", false}, {"metadataSeparated", false}};
        // Entries of extra go in last and replace a flag of the same name, so
        // legacy({{"metadataSeparated", true}}) leaves only the favourites step to run.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            state.insert(it.key(), it.value());
        return state;
    }
};

} // namespace

TEST_F(LibraryMigrations, ALegacySupportFolderMigratesOnceWithDatedBackups)
{
    // The second favourite has no tags yet, so the migration has to create its entry as well as
    // turn the path into a key.
    writeFavorites({b, "/Volumes/Media/a.mp4"});
    writeTags({{b, {"2024", "dog", "3 stars"}}, {c, {"Canon"}}});
    writeTags({{x, {"HD", "cat"}}}, "bob");
    const QByteArray favorites = readAll(support("favorites.json"));
    // The four ratings cover the ways out: 3 meets the "3 stars" that b already has, 5 becomes
    // Favorite on c, and 0 and 6 lie outside 1 to 5 and are dropped, so x and y get no entry in
    // Anna's store.
    Library& lib = open({}, legacy({{"ratings", QJsonObject{{b, 3}, {c, 5}, {x, 0}, {y, 6}}}}));

    // For b, "2024" moves to the readings, rating 3 adds nothing and the favourites list appends
    // Favorite. For c, "Canon" moves out and leaves no tags, then rating 5 brings Favorite.
    const TagStore expected{
        {b, {"dog", "3 stars", "Favorite"}}, {"Media/a.mp4", {"Favorite"}}, {c, {"Favorite"}}};
    EXPECT_EQ(show(lib.tags()), show(expected));
    EXPECT_EQ(show(storedTags()), show(expected));
    EXPECT_EQ(show(lib.facts().byKey), show(Readings{{b, {"2024"}}, {c, {"Canon"}}}));
    EXPECT_EQ(show(storedReadings()), show(lib.facts().byKey));
    // Bob's file is separated too although Anna's profile is the open one, but the favourites and
    // ratings go to Anna alone.
    EXPECT_EQ(show(storedTags("bob")), show(TagStore{{x, {"cat"}}}));
    EXPECT_EQ(show(storedReadings("bob")), show(Readings{{x, {"HD"}}}));

    // The backups hold the tag files as they were before the separation.
    const QStringList annaBackups = backupsOf(bundleFile("tags.json"));
    // The size is asserted, not just expected, because first() on an empty list is not allowed.
    ASSERT_EQ(annaBackups.size(), 1);
    EXPECT_EQ(show(decodeTagStore(readAll(bundleFile(annaBackups.first()))).value_or(TagStore{})),
              show(TagStore{{b, {"2024", "dog", "3 stars"}}, {c, {"Canon"}}}));
    const QStringList bobBackups = backupsOf(bundleFile("tags.json", "bob"));
    ASSERT_EQ(bobBackups.size(), 1);
    EXPECT_EQ(show(decodeTagStore(readAll(bundleFile(bobBackups.first(), "bob"))).value_or(TagStore{})),
              show(TagStore{{x, {"HD", "cat"}}}));

    EXPECT_TRUE(lib.metadataSeparated());
    EXPECT_TRUE(lib.favoritesMigrated());
    EXPECT_TRUE(lib.legacyRatings().isEmpty());
    const QJsonObject state = savedState();
    EXPECT_TRUE(state.value("metadataSeparated").toBool());
    EXPECT_TRUE(state.value("favoritesMigrated").toBool());
    // Once turned into tags the ratings leave the state file, so a later start finds nothing to
    // apply again.
    EXPECT_FALSE(state.contains("ratings"));
    // The legacy input is never deleted.
    EXPECT_EQ(readAll(support("favorites.json")), favorites);
    ASSERT_TRUE(lib.separationReport().has_value());
    // The report adds up both profiles: "2024", "Canon" and "HD" moved, from the videos b, c and
    // x.
    EXPECT_EQ(lib.separationReport()->moved, 3);
    EXPECT_EQ(lib.separationReport()->videos, 3);

    // A second start-up changes nothing, even after the user took a migrated tag off.
    lib.removeTag("Favorite", {b});
    // favorites.json still lists b, so only the saved flag keeps Favorite from coming back here.
    Library& again = start();
    EXPECT_EQ(show(again.getTags(b)), show({"dog", "3 stars"}));
    EXPECT_EQ(backupsOf(bundleFile("tags.json")).size(), 1);
    EXPECT_EQ(backupsOf(bundleFile("tags.json", "bob")).size(), 1);
}

TEST_F(LibraryMigrations, FavoritesWaitForAStartUpWithAProfileOpen)
{
    writeFavorites({b});
    writeTags({{c, {"dog"}}});
    // The empty person leaves no profile open at the next start.
    writeState("", legacy());
    Library& closed = start();
    ASSERT_FALSE(closed.profileOpen());
    // Nothing could take the tags, so the migration has not run.
    EXPECT_FALSE(closed.favoritesMigrated());
    closed.setSpeed(1.5);
    // The default of true makes a missing flag fail too: the save must write an explicit false, or
    // the next start would take the favourites as done.
    EXPECT_FALSE(savedState().value("favoritesMigrated").toBool(true));

    closed.setPerson("Anna");
    Library& opened = start();
    ASSERT_TRUE(opened.profileOpen());
    EXPECT_TRUE(opened.favoritesMigrated());
    EXPECT_EQ(show(opened.tags()), show(TagStore{{c, {"dog"}}, {b, {"Favorite"}}}));
    EXPECT_TRUE(savedState().value("favoritesMigrated").toBool());
}

TEST_F(LibraryMigrations, WithoutAFavoritesFileTheCheckRepeats)
{
    // A missing favorites.json leaves the flag false, so a file that turns up later is still taken
    // in. Nothing was added, so the tags are not dirty either.
    Library& lib = open({{b, {"dog"}}}, legacy({{"metadataSeparated", true}}));
    EXPECT_FALSE(lib.favoritesMigrated());
    EXPECT_FALSE(lib.tagsDirty());

    writeFavorites({b});
    Library& again = start();
    EXPECT_TRUE(again.favoritesMigrated());
    EXPECT_EQ(show(again.getTags(b)), show({"dog", "Favorite"}));
}

TEST_F(LibraryMigrations, AFavoriteInAnyCaseIsNotAddedTwiceAndNothingIsSaved)
{
    writeFavorites({b});
    writeTags({{b, {"FAVORITE"}}});
    const QByteArray tags = readAll(bundleFile("tags.json"));
    // With the separation marked as done, no other step has a reason to rewrite tags.json, so the
    // byte comparison below tests the favourites step alone.
    writeState("Anna", legacy({{"metadataSeparated", true}}));
    Library& lib = start();
    EXPECT_TRUE(lib.favoritesMigrated());
    EXPECT_EQ(readAll(bundleFile("tags.json")), tags);
    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_TRUE(savedState().value("favoritesMigrated").toBool());
}

TEST_F(LibraryMigrations, AnUnreadableFavoritesFileCountsAsEmpty)
{
    // The number 3 spoils the whole list: even the valid path before it gets no tag. Unlike a
    // missing file, this one still sets the flag, so it is not tried again.
    writeAll(support("favorites.json"), "[\"/home/u/v/b.mp4\", 3]");
    Library& lib = open({{b, {"dog"}}}, legacy({{"metadataSeparated", true}}));
    EXPECT_TRUE(lib.favoritesMigrated());
    EXPECT_EQ(show(lib.getTags(b)), show({"dog"}));
    EXPECT_TRUE(savedState().value("favoritesMigrated").toBool());
}

TEST_F(LibraryMigrations, LegacyRatingsBecomeRatingTags)
{
    struct Case {
        int rating;
        QStringList before;
        QStringList after;
    };
    // Ratings outside 1 to 5 change nothing. 1 to 4 append a star tag, singular for 1, unless one
    // is there in any case ("3 stars" stays as spelled), and 5 becomes Favorite instead of a star
    // tag.
    const Case cases[] = {
        {0, {"dog"}, {"dog"}},
        {6, {"dog"}, {"dog"}},
        {-1, {}, {}},
        {1, {}, {"1 Star"}},
        {2, {"dog"}, {"dog", "2 Stars"}},
        {3, {"3 stars"}, {"3 stars"}},
        {4, {"Favorite"}, {"Favorite", "4 Stars"}},
        {5, {"dog"}, {"dog", "Favorite"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.rating);
        library.reset(); // the last case's library, with its last save, is gone before the file changes
        TagStore store;
        // With no tags before, b gets no entry at all, so a rating must also work on a video the
        // store does not know.
        if (!cs.before.isEmpty())
            store.insert(b, cs.before);
        // Written even when empty, so that the tags of the case before do not carry over. The
        // empty store given to open() below leaves this file in place.
        writeTags(store);
        Library& lib = open({}, {{"ratings", QJsonObject{{b, cs.rating}}}});
        EXPECT_EQ(show(lib.getTags(b)), show(cs.after));
        EXPECT_TRUE(lib.legacyRatings().isEmpty());
        EXPECT_FALSE(savedState().contains("ratings"));
    }
}

TEST_F(LibraryMigrations, LegacyRatingsWaitInTheStateForAProfile)
{
    writeState("", {{"ratings", QJsonObject{{b, 4}}}});
    Library& closed = start();
    ASSERT_FALSE(closed.profileOpen());
    EXPECT_EQ(closed.legacyRatings().value(b), 4);
    // This save happens with no profile open and must write the waiting rating back, or it would
    // be lost before anyone could receive it.
    closed.setSpeed(1.5);
    EXPECT_EQ(savedState().value("ratings").toObject().value(b).toInt(), 4);

    closed.setPerson("Anna");
    Library& opened = start();
    EXPECT_EQ(show(opened.getTags(b)), show({"4 Stars"}));
    EXPECT_TRUE(opened.legacyRatings().isEmpty());
    EXPECT_FALSE(savedState().contains("ratings"));
}

// A state.json that no longer tells its one-time flags runs no one-time step again, and the
// first save carries the flags over: a step that ran never undoes what the user did since.
TEST_F(LibraryMigrations, AStateFileThatLostItsFlagsRunsNoOneTimeStepAgain)
{
    // The first two cannot be parsed. The third can, but its flags are a string and a number
    // instead of booleans, which counts as not telling them.
    for (const QByteArray& damaged :
         {QByteArray("{\"recent\": ["), QByteArray("not json"),
          QByteArray("{\"recent\": [], \"progress\": {}, \"progressSeen\": {}, "
                     "\"favoritesMigrated\": \"yes\", \"metadataSeparated\": 1}")}) {
        SCOPED_TRACE(damaged.toStdString());
        library.reset();
        // Each round starts from an empty folder, since a copy kept aside in an earlier round
        // could tell the flags that this one must lack.
        QDir(folder().path()).removeRecursively();
        QDir().mkpath(folder().path());
        writeFavorites({b});
        // The damaged state names no person, so the library opens the profile of the login user,
        // and the tags have to be in that bundle.
        writeTags({{b, {"2024"}}}, slugify(loginUserName()));
        writeAll(support("state.json"), damaged);
        Library& lib = start();
        ASSERT_TRUE(lib.profileOpen());
        EXPECT_TRUE(lib.metadataSeparated());
        EXPECT_TRUE(lib.favoritesMigrated());
        // Either step would show here: the separation would take "2024" away, and the favourites
        // step would add Favorite.
        EXPECT_EQ(show(lib.getTags(b)), show({"2024"}));
        // Starting alone leaves the damaged file as it is; only the save caused by setSpeed below
        // replaces it.
        EXPECT_EQ(readAll(support("state.json")), damaged);

        lib.setSpeed(1.5);
        EXPECT_TRUE(savedState().value("favoritesMigrated").toBool());
        EXPECT_TRUE(savedState().value("metadataSeparated").toBool());
        Library& again = start();
        EXPECT_EQ(show(again.getTags(b)), show({"2024"}));
    }
}

// What the damaged file no longer tells, the newest kept-aside copy that still tells it decides.
TEST_F(LibraryMigrations, AKeptAsideCopyTellsTheFlagsTheFileLost)
{
    writeFavorites({b});
    writeTags({{b, {"dog"}}}, slugify(loginUserName()));
    // The copy is readable and says favoritesMigrated is false, which outweighs the rule that lost
    // flags count as done. Its speed has the wrong type, and that must not keep the flag from
    // being read.
    writeAll(
        support("state.json.unreadable-202401010000"),
        R"({"recent": [], "progress": {}, "progressSeen": {}, "favoritesMigrated": false, "speed": "x"})");
    writeAll(support("state.json"), "{\"recent\": [");
    Library& lib = start();
    EXPECT_TRUE(lib.favoritesMigrated());
    EXPECT_EQ(show(lib.getTags(b)), show({"dog", "Favorite"}));
}
