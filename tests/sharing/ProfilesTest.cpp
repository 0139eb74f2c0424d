// The profile operations: creating, switching, loading, closing and opening profiles, the recent
// list, copies, new names, the nameless profile, deletion and the device name, on this computer
// and on the shares.

#include "SharingHarness.h"
#include "library/Notifications.h"
#include "library/ProfileBundle.h"

#include <QFileInfo>
#include <QJsonDocument>

using namespace brc;
using namespace brc::test;

namespace {

class ProfileOps : public SharingHarness {
protected:
    void SetUp() override
    {
        SharingHarness::SetUp();
        QObject::connect(&Notifications::instance(), &Notifications::profileChanged, &m_context,
                         [this](const QString& slug) { announced.append(slug); });
    }
    QString bundleFile(const Device& d, const QString& profile, const QString& file) const
    {
        return ProfileBundle::bundlePath(profile, d.support.path()) + "/" + file;
    }
    TagStore storedTags(const Device& d, const QString& profile) const
    {
        d.library->waitForSaves();
        return decodeTagStore(readAll(bundleFile(d, profile, "tags.json")))
            .value_or(TagStore{{"(none)", {}}});
    }

    QStringList announced;

private:
    QObject m_context;
};

} // namespace

TEST_F(ProfileOps, ANewProfileStartsEmptyAndTheOldOneKeepsItsFiles)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    a.library->setHeading(QString("Place"), {"Beach"});
    a.library->setPinned({"/videos/pinned"});
    a.library->setRecent({"/videos/recent"});
    a.profiles->newProfile("ben"); // same slug as nothing else

    Library& lib = *a.library;
    EXPECT_EQ(lib.person(), "ben");
    EXPECT_TRUE(lib.profileOpen());
    EXPECT_EQ(show(lib.profiles()), show({"Anna", "ben"}));
    EXPECT_TRUE(lib.tags().isEmpty());
    EXPECT_TRUE(lib.groups().isEmpty());
    EXPECT_TRUE(lib.pinned().isEmpty() && lib.recent().isEmpty());
    EXPECT_EQ(readObject(bundleFile(a, "ben", "headings.json")), QJsonObject{});
    EXPECT_TRUE(ProfileBundle::readManifest("ben", a.support.path()).has_value());
    EXPECT_EQ(show(storedTags(a, "Anna")), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_EQ(readObject(bundleFile(a, "Anna", "headings.json")), (QJsonObject{{"beach", "Place"}}));
    EXPECT_EQ(lib.pinnedByProfile().value("anna"), QStringList{"/videos/pinned"});
    EXPECT_EQ(lib.recentByProfile().value("anna"), QStringList{"/videos/recent"});
    EXPECT_EQ(show(lib.recentProfiles()), show({"ben"}));
    EXPECT_EQ(show(announced), show({"ben"}));
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());

    // A name whose slug is taken changes nothing.
    a.profiles->newProfile("  ANNA ");
    EXPECT_EQ(lib.person(), "ben");
    EXPECT_EQ(show(lib.profiles()), show({"Anna", "ben"}));

    // Back: everything returns.
    a.profiles->switchProfile("Anna", false);
    EXPECT_EQ(show(lib.tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_EQ(lib.groups().value("beach"), "Place");
    EXPECT_EQ(lib.pinned(), QStringList{"/videos/pinned"});
    EXPECT_EQ(lib.recent(), QStringList{"/videos/recent"});
    EXPECT_EQ(show(lib.recentProfiles()), show({"Anna", "ben"}));
}

TEST_F(ProfileOps, SwitchingToTheOpenProfileDoesNothingAndNeverEmptiesIt)
{
    Device a("studio", {});
    a.tag("Media/a.mov", {"Beach"});
    const QUuid context = a.library->profileContext();
    a.profiles->switchProfile("anna", false);
    a.profiles->switchProfile("  ANNA! ", false);
    EXPECT_EQ(a.library->profileContext(), context);
    // Starting the open profile over would have emptied its own files.
    a.profiles->switchProfile("Anna", true);
    EXPECT_EQ(a.library->profileContext(), context);
    EXPECT_EQ(show(a.library->tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_EQ(show(storedTags(a, "Anna")), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(ProfileOps, ClosingEmptiesTheTaggingStateAndLoadingBringsItBack)
{
    Device a("studio", {});
    a.tag("Media/a.mov", {"Beach"});
    a.library->setRecentLimit(3);
    a.library->setPinned({"/p"});
    a.library->setRecent({"/r1", "/p", "/r2", "/r3", "/r4"});
    a.library->removeTag("Beach", {pathFromVideoKey("Media/a.mov")});
    a.tag("Media/a.mov", {"Beach"});
    ASSERT_TRUE(a.library->undoable().has_value());

    a.profiles->closeProfile();
    Library& lib = *a.library;
    EXPECT_FALSE(lib.profileOpen());
    EXPECT_EQ(lib.person(), "");
    EXPECT_TRUE(lib.tags().isEmpty() && lib.groups().isEmpty() && lib.facts().byKey.isEmpty());
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_FALSE(QFileInfo::exists(a.support.file("tags.previous.json")));
    EXPECT_EQ(lib.lastPublishedAt(), 0);
    EXPECT_TRUE(lib.publishedClean());
    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_EQ(lib.recentByProfile().value("anna").size(), 3);
    EXPECT_EQ(show(announced), show({""}));

    a.profiles->loadProfile("Anna");
    EXPECT_TRUE(lib.profileOpen());
    EXPECT_EQ(show(lib.tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_EQ(lib.pinned(), QStringList{"/p"});
    EXPECT_EQ(show(lib.recent()), show({"/r1", "/r2"}));
    EXPECT_EQ(show(announced), show({"", "anna"}));
}

TEST_F(ProfileOps, TheRecentListHoldsTenNamesOnePerSlugNewestFirst)
{
    Device a("studio", {});
    for (int i = 0; i < 12; ++i)
        a.profiles->noteRecentProfile(QString("P%1").arg(i));
    a.profiles->noteRecentProfile("p3");
    const QStringList recent = a.library->recentProfiles();
    EXPECT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.first(), "p3");
    EXPECT_EQ(recent.count("P3") + recent.count("p3"), 1);
    a.profiles->noteRecentProfile("  ");
    EXPECT_EQ(a.library->recentProfiles(), recent);
}

TEST_F(ProfileOps, OpeningCatchesUpFromTheSharesWhenTheProfileHasNoTags)
{
    Device a("studio", {share("Media")});
    writeTagsFile(tagsFile("Media", "alpha", "Ben"), {{"a.mov", {"Beach"}}, {"gone.mov", {}}}, 1000);
    writeTagsFile(tagsFile("Media", "zeta", "Ben"), {{"b.mov", {"Dog"}}}, 1000);
    a.open("Ben");
    EXPECT_TRUE(a.profiles->isOpenProfile("BEN"));
    EXPECT_EQ(show(a.library->tags()), show(TagStore{{"Media/a.mov", {"Beach"}}, {"Media/b.mov", {"Dog"}}}));
    // The profile's folder on the share holds this device's file now.
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio", "Ben"))),
              show(TagStore{{"a.mov", {"Beach"}}, {"b.mov", {"Dog"}}}));
    EXPECT_TRUE(a.library->publishedClean());
}

TEST_F(ProfileOps, ProfilesFoundOnTheSharesLeaveOutLocalAndHiddenOnes)
{
    Device a("studio", {}, "Anna", QJsonObject{{"hiddenProfiles", QJsonArray{"old"}}});
    QList<SharePerson> people;
    for (const char* name : {"zoe", "anna", "old", "Bert", "carl"})
        people.append(SharePerson{name, {"Media"}, 1, {}, 0});
    EXPECT_EQ(show(a.profiles->profilesFoundOnShares(people)), show({"Bert", "carl", "zoe"}));
}

TEST_F(ProfileOps, TheNamelessProfileIsTheFolderOfUnknownUnlessANamedOneOwnsIt)
{
    Device a("studio", {}, "Anna", QJsonObject{{"profiles", QJsonArray{"Anna", ""}}});
    EXPECT_FALSE(a.profiles->unknownSlugTaken());
    a.tag("Media/x.mov", {"X"});
    a.profiles->switchProfile("Anna", false);
    writeAll(bundleFile(a, "", "tags.json"), R"({"Media/n.mov": ["Nameless"]})");
    EXPECT_TRUE(a.profiles->nameProfile("Nora"));
    EXPECT_EQ(show(a.library->profiles()), show({"Anna", "Nora"}));
    EXPECT_EQ(show(storedTags(a, "Nora")), show(TagStore{{"Media/n.mov", {"Nameless"}}}));
    EXPECT_EQ(ProfileBundle::readManifest("Nora", a.support.path())->slug, "nora");
    EXPECT_FALSE(a.profiles->nameProfile("Other")); // no nameless profile any more

    Device b("laptop", {}, "Anna", QJsonObject{{"profiles", QJsonArray{"Anna", "", "UNKNOWN"}}});
    EXPECT_TRUE(b.profiles->unknownSlugTaken());
    EXPECT_FALSE(b.profiles->nameProfile("Nora"));
    // Deleting the blank row keeps the folder, which belongs to the named profile.
    writeAll(bundleFile(b, "UNKNOWN", "tags.json"), R"({"Media/u.mov": ["U"]})");
    std::optional<FolderRemoval> removal;
    b.profiles->deleteProfile("", [&](const FolderRemoval& r) { removal = r; });
    ASSERT_TRUE(waitUntil([&] { return removal.has_value(); }));
    EXPECT_EQ(*removal, FolderRemoval{});
    EXPECT_EQ(show(b.library->profiles()), show({"Anna", "UNKNOWN"}));
    EXPECT_TRUE(QFileInfo::exists(bundleFile(b, "UNKNOWN", "tags.json")));
}

// Duplicating wrote the headings of the open profile over the copy's, and with no profile open
// the copy's tags (read from the shares) were never written.
TEST_F(ProfileOps, ACopyTakesItsSourcesTagsHeadingsAndFiles)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    a.library->setHeading(QString("Place"), {"Beach"});
    a.profiles->newProfile("Ben");
    a.tag("Media/b.mov", {"Dog"});
    a.library->setHeading(QString("Pets"), {"Dog"});
    writeAll(bundleFile(a, "Ben", "marks.json"), "{}");
    a.profiles->switchProfile("Anna", false);
    a.tag("Media/x.mov", {"X"});
    a.library->removeTag("X", {pathFromVideoKey("Media/x.mov")});
    ASSERT_TRUE(a.library->undoable().has_value());

    bool answer = false, answered = false;
    a.profiles->duplicateProfile("Ben", "Ben Copy", [&](bool ok) { answer = ok, answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(answer);
    EXPECT_EQ(a.library->person(), "Ben Copy");
    EXPECT_EQ(show(a.library->tags()), show(TagStore{{"Media/b.mov", {"Dog"}}}));
    EXPECT_EQ(a.library->groups(), (TextMap{{"dog", "Pets"}}));
    EXPECT_EQ(readObject(bundleFile(a, "Ben Copy", "headings.json")), (QJsonObject{{"dog", "Pets"}}));
    EXPECT_TRUE(QFileInfo::exists(bundleFile(a, "Ben Copy", "marks.json")));
    EXPECT_EQ(ProfileBundle::readManifest("Ben Copy", a.support.path())->slug, "ben-copy");
    EXPECT_EQ(show(storedTags(a, "Ben")), show(TagStore{{"Media/b.mov", {"Dog"}}}));
    // Anna's undo would put Anna's tags into the copy.
    EXPECT_FALSE(a.library->undoable().has_value());

    // A taken or blank name answers false.
    answered = false;
    a.profiles->duplicateProfile("Anna", " ben-COPY ", [&](bool ok) { answer = ok, answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(answer);

    // With no profile open, a profile known only from the shares.
    writeTagsFile(tagsFile("Media", "zeta", "Carla"), {{"c.mov", {"Snow"}}}, 1000);
    a.profiles->closeProfile();
    answered = false;
    a.profiles->duplicateProfile("Carla", "Carla Too", [&](bool ok) { answer = ok, answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(a.library->profileOpen());
    EXPECT_EQ(show(storedTags(a, "Carla Too")), show(TagStore{{"Media/c.mov", {"Snow"}}}));
}

TEST_F(ProfileOps, RenamingMovesTheFolderHereAndOnEveryVolume)
{
    Device a("studio", {share("Media"), share("Archive"), share("Disk", false)});
    a.tag("Media/a.mov", {"Beach"});
    a.library->setPinned({"/p"});
    a.publish();
    writeTagsFile(tagsFile("Media", "zeta"), {{"a.mov", {"Beach"}}}, 1000);
    QDir().mkpath(onShare("Disk", ".Brindlecast/anna"));
    QDir().mkpath(onShare("Archive", ".Brindlecast/anna"));
    QDir().mkpath(onShare("Archive", ".Brindlecast/anna-b"));
    a.collect();

    EXPECT_FALSE(a.profiles->renameProfile("ANNA"));
    EXPECT_FALSE(a.profiles->renameProfile("   "));
    ASSERT_TRUE(a.profiles->renameProfile("Anna B"));
    Library& lib = *a.library;
    EXPECT_EQ(lib.person(), "Anna B");
    EXPECT_EQ(show(lib.profiles()), show({"Anna B"}));
    EXPECT_FALSE(QFileInfo::exists(ProfileBundle::bundlePath("Anna", a.support.path())));
    EXPECT_EQ(show(storedTags(a, "Anna B")), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    EXPECT_EQ(ProfileBundle::readManifest("Anna B", a.support.path())->name, "Anna B");
    EXPECT_EQ(show(announced), show({"anna-b"}));

    std::optional<QStringList> moved;
    a.profiles->renameProfileOnShares("Anna", "Anna B", [&](const QStringList& m) { moved = m; });
    ASSERT_TRUE(waitUntil([&] { return moved.has_value(); }));
    EXPECT_EQ(show(*moved), show({"Disk", "Media"}));
    EXPECT_TRUE(QFileInfo::exists(tagsFile("Media", "zeta", "Anna B")));
    // The marks moved with the folder: the other device's file is not news.
    lib.setTags({"Sunset"}, pathFromVideoKey("Media/a.mov"));
    EXPECT_EQ(a.collect().applied, 0);
    a.library->saveState();
    EXPECT_EQ(lib.pinned(), QStringList{"/p"});
    EXPECT_EQ(lib.pinnedByProfile().value("anna-b"), QStringList{"/p"});
}

// Renaming took the old folder's tags.json away and left the tags to be written into the renamed
// folder by the writer thread: a kill before that write landed, or a write that failed (a full
// disk), left the profile with no tags at its next start. The file moves with the folder and the
// save replaces it whole; when a folder of the new name was there already (the old one stays
// where it is), the old tags.json goes only once the tags are written into the new one.
TEST_F(ProfileOps, RenamingKeepsTheTagsFileUntilTheTagsAreWrittenUnderTheNewName)
{
    struct Case {
        const char* name;
        bool leftover; // a folder of the new name was there already
        bool full;     // every write of tags.json fails
    };
    for (const Case c : {Case{"the write fails", false, true}, Case{"a folder was there", true, false},
                         Case{"a folder was there and the write fails", true, true}}) {
        SCOPED_TRACE(c.name);
        Device a("studio", {share("Media")});
        a.tag("Media/a.mov", {"Beach"});
        a.library->waitForSaves();
        if (c.leftover)
            QDir().mkpath(ProfileBundle::bundlePath("Anna B", a.support.path()));
        {
            std::optional<FailingTagsWrites> full;
            if (c.full)
                full.emplace(a.support.path());
            ASSERT_TRUE(a.profiles->renameProfile("Anna B"));
            a.library->waitForSaves();
            EXPECT_EQ(a.library->tagsSaveFailed(), c.full);
        }
        const bool kept = c.leftover && c.full; // the only copy of the tags on the disk
        EXPECT_EQ(QFileInfo::exists(bundleFile(a, "Anna", "tags.json")), kept);
        if (kept)
            continue;
        a.start();
        EXPECT_EQ(a.library->person(), "Anna B");
        EXPECT_EQ(show(a.library->tags()), show(TagStore{{"Media/a.mov", {"Beach"}}}));
    }
}

TEST_F(ProfileOps, DeletingRemovesTheProfileHereAndOnEveryVolumeAndHidesItsName)
{
    Device a("studio", {share("Media"), share("Archive")});
    a.profiles->newProfile("Ben");
    a.tag("Media/b.mov", {"Dog"});
    a.publish();
    QDir().mkpath(onShare("Archive", ".Brindlecast/ben"));
    a.profiles->switchProfile("Anna", false);

    std::optional<FolderRemoval> removal;
    a.profiles->deleteProfile("anna", [&](const FolderRemoval& r) { removal = r; });
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->refusals, (QList<std::pair<QString, QString>>{{"", "it is the profile in force"}}));

    auto marksOnDisk = [&] {
        return QJsonDocument::fromJson(readAll(a.support.file(ShareMarks::fileName)))["profiles"].toObject();
    };
    ASSERT_TRUE(marksOnDisk().contains("ben"));

    removal.reset();
    a.profiles->deleteProfile("Ben", [&](const FolderRemoval& r) { removal = r; });
    ASSERT_TRUE(waitUntil([&] { return removal.has_value(); }));
    // What this device knew of the profile's shares goes with it, on disk too.
    EXPECT_FALSE(marksOnDisk().contains("ben"));
    EXPECT_EQ(show(removal->removed), show({"Archive", "Media"}));
    EXPECT_TRUE(removal->refusals.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ProfileBundle::bundlePath("Ben", a.support.path())));
    EXPECT_FALSE(QFileInfo::exists(onShare("Media", ".Brindlecast/ben")));
    EXPECT_EQ(show(a.library->profiles()), show({"Anna"}));
    EXPECT_TRUE(a.library->hiddenProfiles().contains("ben"));
    EXPECT_FALSE(a.library->recentProfiles().contains("Ben"));
}

TEST_F(ProfileOps, TheDeviceNameIsStoredAsItsSlugAndOddNamesChangeNothing)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    a.publish();
    for (const char* odd : {"", "  ", "a/b", ".", "..", "studio"})
        a.profiles->setDeviceName(odd);
    EXPECT_EQ(a.library->device(), "studio");
    EXPECT_TRUE(a.library->publishedClean());

    a.profiles->setDeviceName(" Studio Mac ");
    EXPECT_EQ(a.library->device(), "studio-mac");
    EXPECT_FALSE(a.library->publishedClean());
    EXPECT_TRUE(a.library->tagsDirty());
    EXPECT_EQ(ProfileBundle::readManifest("Anna", a.support.path())->device, "studio-mac");
    EXPECT_EQ(a.exchange->shareTagsPath(), ".Brindlecast/anna/tags-studio-mac.json");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tagsFile("Media", "studio-mac")); }));
    EXPECT_FALSE(QFileInfo::exists(tagsFile("Media", "studio")));
}

TEST_F(ProfileOps, ThePeopleOnTheSharesAreCountedByFileAndVideo)
{
    Device a("studio", {share("Media"), share("Archive"), share("Disk", false)});
    writeTagsFile(tagsFile("Archive", "one", "family-trips"), {{"a.mov", {"X"}}}, 1000);
    writeTagsFile(tagsFile("Archive", "two", "family-trips"), {{"b.mov", {}}}, 3000);
    writeTagsFile(tagsFile("Media", "one", "family-trips"), {{"a.mov", {"X"}}}, 2000);
    writeAll(tagsFile("Media", "two", "family-trips"), "not json");
    setModified(tagsFile("Media", "two", "family-trips"), 4000);
    QDir().mkpath(onShare("Media", ".Brindlecast/empty-folder"));
    writeTagsFile(onShare("Media", ".Brindlecast/.hidden/tags-x.json"), {{"h.mov", {"H"}}}, 1000);
    writeTagsFile(tagsFile("Disk", "one", "local-only"), {{"d.mov", {"D"}}}, 1000);

    std::optional<QList<SharePerson>> people;
    a.exchange->sharedPeople([&](const QList<SharePerson>& p) { people = p; });
    ASSERT_TRUE(waitUntil([&] { return people.has_value(); }));
    ASSERT_EQ(people->size(), 1);
    const SharePerson& person = people->first();
    EXPECT_EQ(person.name, "family-trips");
    EXPECT_EQ(show(person.shares), show({"Archive", "Media"}));
    EXPECT_EQ(person.devices, 4);
    EXPECT_EQ(person.changed, 4000);
    QStringList videos(person.videos.begin(), person.videos.end());
    videos.sort();
    EXPECT_EQ(show(videos), show({"Archive/a.mov", "Archive/b.mov", "Media/a.mov"}));
}

// The orphan search answered with the keys of the profile it started on, and clearing them then
// took those keys off whichever profile was open by the time the files were checked.
TEST_F(ProfileOps, TheOrphanSearchOfAProfileNoLongerOpenChangesNothing)
{
    Device a("studio", {});
    const QString gone = "/nowhere/at/all/clip.mp4";
    a.tag(gone, {"Old"});
    a.profiles->newProfile("Ben");
    a.tag(gone, {"Kept"});
    a.profiles->switchProfile("Anna", false);

    std::optional<int> removed;
    a.library->clearOrphanedTags([&](int n) { removed = n; });
    a.profiles->switchProfile("Ben", false);
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    EXPECT_EQ(*removed, 0);
    EXPECT_EQ(a.library->tags().value(gone), QStringList{"Kept"});

    std::optional<QStringList> orphaned;
    a.library->findOrphanedTags([&](const QStringList& tags) { orphaned = tags; });
    a.profiles->switchProfile("Anna", false);
    ASSERT_TRUE(waitUntil([&] { return orphaned.has_value(); }));
    EXPECT_TRUE(orphaned->isEmpty());
}

// Naming the nameless profile while it was open moved its folder away while the library went on
// saving into the folder of "unknown", so the named profile never saw those tags.
TEST_F(ProfileOps, NamingTheOpenNamelessProfileKeepsItsTagsTogether)
{
    Device a("studio", {}, " ", QJsonObject{{"profiles", QJsonArray{" "}}});
    ASSERT_TRUE(a.library->profileOpen());
    a.tag("Media/n.mov", {"Before"});
    ASSERT_TRUE(a.profiles->nameProfile("Nora"));
    EXPECT_EQ(a.library->person(), "Nora");
    a.tag("Media/m.mov", {"After"});
    EXPECT_EQ(show(storedTags(a, "Nora")),
              show(TagStore{{"Media/n.mov", {"Before"}}, {"Media/m.mov", {"After"}}}));
    EXPECT_FALSE(QFileInfo::exists(bundleFile(a, "", "tags.json")));
    EXPECT_EQ(show(announced), show({"nora"}));
}

// With no profile open the nameless profile counted as the open one, so its copy got the live
// tags (none) in place of its own.
TEST_F(ProfileOps, ACopyOfTheNamelessProfileMadeWithNoneOpenKeepsItsTags)
{
    Device a("studio", {share("Media")}, "", QJsonObject{{"profiles", QJsonArray{""}}});
    ASSERT_FALSE(a.library->profileOpen());
    writeAll(bundleFile(a, "", "tags.json"), R"({"Media/n.mov": ["Nameless"]})");
    std::optional<bool> copied;
    a.profiles->duplicateProfile("", "Copy", [&](bool ok) { copied = ok; });
    ASSERT_TRUE(waitUntil([&] { return copied.has_value(); }));
    EXPECT_TRUE(*copied);
    EXPECT_EQ(show(storedTags(a, "Copy")), show(TagStore{{"Media/n.mov", {"Nameless"}}}));
    EXPECT_TRUE(a.library->profileOpen());

    // A source whose tags are only on the shares: the copy writes them into its own folder.
    writeTagsFile(onShare("Media", ".Brindlecast/far/tags-zeta.json"), {{"f.mov", {"Far"}}}, 1000);
    copied.reset();
    a.profiles->closeProfile();
    a.profiles->duplicateProfile("Far", "Far Copy", [&](bool ok) { copied = ok; });
    ASSERT_TRUE(waitUntil([&] { return copied.has_value(); }));
    EXPECT_TRUE(*copied);
    EXPECT_EQ(a.library->person(), "Far Copy");
    EXPECT_EQ(show(storedTags(a, "Far Copy")), show(TagStore{{"Media/f.mov", {"Far"}}}));
}

// A new profile whose folder is left from before (its name lost from the list) started empty over
// that folder's tags.
TEST_F(ProfileOps, ANewProfileKeepsTheTagsOfAFolderLeftUnderItsName)
{
    Device a("studio", {});
    writeAll(bundleFile(a, "Ben", "tags.json"), R"({"Media/b.mov": ["Old"]})");
    a.profiles->newProfile("Ben");
    EXPECT_TRUE(a.library->tags().isEmpty());
    const QStringList backups =
        QDir(ProfileBundle::bundlePath("Ben", a.support.path())).entryList({"tags.json.bak.*"}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(show(decodeTagStore(readAll(bundleFile(a, "Ben", backups.first()))).value_or(TagStore{})),
              show(TagStore{{"Media/b.mov", {"Old"}}}));
}
