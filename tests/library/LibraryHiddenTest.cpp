// The hidden set of the library: hiding and unhiding videos and what reaches state.json, the
// tag counts that leave hidden videos out, the count of hidden videos under a folder, the
// resume offer, and the password lock the library owns.

#include "TestSupport.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QJsonArray>
#include <memory>

using namespace brc;
using namespace brc::test;

namespace {

// Hides and unhides videos in a Library and follows the effect on the stored set, the tag counts,
// the folder counts and the resume offer. Videos are hidden by key, so a path under /Volumes loses
// that prefix: /Volumes/NAS/c.mov is stored as NAS/c.mov. Each test that needs a Library creates
// it in its own body, after SetUp has emptied the mount table, and signal counters show when a
// change is announced. The last test covers the lock on hidden.json, whose changes the library
// passes on as its own signal.
QStringList storedHidden(const TempFolder& folder)
{
    QStringList list;
    for (const QJsonValue& value : readObject(folder.file("state.json")).value("hidden").toArray())
        list.append(value.toString());
    list.sort();
    return list;
}

// A QSet has no fixed order, so both sides of a comparison are sorted first.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Keeps the machine's own mounts out of the video keys: only "/Volumes/…" paths are on volumes.
class LibraryHidden : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the replacement, or TearDown would restore the empty table instead of
        // the original.
        m_savedTable = mountTable();
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
    }
    void TearDown() override { setMountTable(m_savedTable); }

    TempFolder folder;

private:
    std::shared_ptr<MountTable> m_savedTable;
};

} // namespace

TEST_F(LibraryHidden, HidingCountsOnlyNewKeysAndSavesAtOnce)
{
    Library library(folder.path());
    int announced = 0;
    QObject::connect(&library, &Library::hiddenChanged, [&] { ++announced; });
    const QString a = "/home/u/v/a.mov";
    const QString b = "/home/u/v/b.mov";

    // a is listed twice but counts once. The result is the number of keys newly hidden, not the
    // number of paths passed.
    EXPECT_EQ(library.hideVideos({a, b, a}), 2);
    EXPECT_EQ(library.hideVideos({a}), 0);
    EXPECT_EQ(library.hideVideos({a, "/Volumes/NAS/c.mov"}), 1);
    // Three calls but two signals: the one that hid nothing new stays silent. A call announces
    // once, however many videos it hides.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(sorted(library.hidden()), (QStringList{"/home/u/v/a.mov", "/home/u/v/b.mov", "NAS/c.mov"}));
    // Read without waiting for anything, so the save must be finished when hideVideos returns.
    EXPECT_EQ(storedHidden(folder), sorted(library.hidden()));

    // c and b are removed, the repeated b counts once and the video that was never hidden counts
    // for nothing, which makes 2.
    EXPECT_EQ(library.unhideVideos({"/Volumes/NAS/c.mov", "/home/u/v/never.mov", b, b}), 2);
    EXPECT_EQ(library.unhideVideos({b}), 0);
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(sorted(library.hidden()), QStringList{"/home/u/v/a.mov"});
    EXPECT_EQ(storedHidden(folder), QStringList{"/home/u/v/a.mov"});

    // A second library on the same folder starts from state.json, which shows that the hidden set
    // survives a restart.
    Library reopened(folder.path());
    EXPECT_EQ(sorted(reopened.hidden()), QStringList{"/home/u/v/a.mov"});
}

TEST_F(LibraryHidden, ChangingNothingWritesNothing)
{
    Library library(folder.path());
    ASSERT_EQ(library.hideVideos({"/home/u/v/a.mov"}), 1);
    // The removal must succeed, which also proves that the first hide wrote the file.
    ASSERT_TRUE(QFile::remove(folder.file("state.json")));

    // Three ways to change nothing: hiding a hidden video, unhiding a visible one and passing an
    // empty list.
    EXPECT_EQ(library.hideVideos({"/home/u/v/a.mov"}), 0);
    EXPECT_EQ(library.unhideVideos({"/home/u/v/b.mov"}), 0);
    EXPECT_EQ(library.hideVideos({}), 0);
    EXPECT_FALSE(QFile::exists(folder.file("state.json")));
}

TEST_F(LibraryHidden, HiddenVideosCountForNoTag)
{
    Library library(folder.path());
    library.setTags({"Beach", "Summer"}, "/home/u/v/a.mov");
    library.setTags({"Beach"}, "/Volumes/NAS/b.mov");
    // Called once before the first look at the counts. The later hides and unhides must update
    // them without another call.
    library.recountTags();
    ASSERT_EQ(library.tagCounts().value("Beach"), 2);

    library.hideVideos({"/Volumes/NAS/b.mov"});
    EXPECT_EQ(library.tagCounts().value("Beach"), 1);
    library.hideVideos({"/home/u/v/a.mov"});
    // A tag whose videos are all hidden has no entry at all, rather than a count of 0.
    EXPECT_TRUE(library.tagCounts().isEmpty());

    library.unhideVideos({"/home/u/v/a.mov", "/Volumes/NAS/b.mov"});
    EXPECT_EQ(library.tagCounts().value("Beach"), 2);
    EXPECT_EQ(library.tagCounts().value("Summer"), 1);
}

TEST_F(LibraryHidden, CountsHiddenKeysInAFolderAndBelowIt)
{
    const QSet<QString> hidden{"NAS/Films",        "NAS/Films/x.mov", "NAS/Films/deep/y.mov",
                               "NAS/Films2/y.mov", "/home/u/v/a.mov", "/home/u/va.mov"};
    struct Case {
        QString folder;
        int count;
    };
    // NAS/Films matches its own key and the two below it, which makes 3. With a trailing slash
    // only the two below count. The match stops at whole path parts, so Films2 isn't under Films,
    // va.mov isn't under v, and Film finds nothing. /Volumes/NAS takes in all four NAS keys, and
    // an empty folder gives 0 instead of everything.
    const Case cases[] = {
        {"/Volumes/NAS/Films", 3},
        {"/Volumes/NAS/Films/", 2},
        {"/Volumes/NAS/Films/deep", 1},
        {"/Volumes/NAS", 4},
        {"/Volumes/NAS/Film", 0},
        {"/home/u/v", 1},
        {"/home/u", 2},
        {"/home/u/v/a.mov", 1},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countHiddenUnder(c.folder, hidden), c.count) << c.folder.toStdString();
    EXPECT_EQ(countHiddenUnder("/Volumes/NAS/Films", {}), 0);
}

TEST_F(LibraryHidden, OffersNoResumeForTheHiddenListOrAHiddenVideo)
{
    Library library(folder.path());
    library.hideVideos({"/Volumes/NAS/secret.mov"});
    auto session = [](const QString& mode, const QString& path) {
        return std::optional<Session>(Session{mode, std::nullopt, path, std::nullopt, std::nullopt});
    };
    struct Case {
        const char* name;
        std::optional<Session> session;
        std::optional<QString> offered;
    };
    // The mode "hidden" is refused even for a video that isn't hidden, and a hidden video is
    // refused even when the session was in a folder. open.mov shows that another video on the same
    // volume is still offered.
    const Case cases[] = {
        {"no session", std::nullopt, std::nullopt},
        {"no path", session("folder", ""), std::nullopt},
        {"hidden list", session("hidden", "/home/u/v/a.mov"), std::nullopt},
        {"hidden video", session("folder", "/Volumes/NAS/secret.mov"), std::nullopt},
        {"folder", session("folder", "/home/u/v/a.mov"), "/home/u/v/a.mov"},
        {"tag", session("tag", "/Volumes/NAS/open.mov"), "/Volumes/NAS/open.mov"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library.getResumePath(c.session), c.offered) << c.name;
}

TEST_F(LibraryHidden, OwnsALockOnItsSupportFolderAndAnnouncesItsChanges)
{
    // Written before the library is created, so its lock finds the file. Version 2 is reported as
    // too new, yet the lock still says there is a password.
    writeAll(folder.file("hidden.json"), R"({"version":2,"iterations":200000,"salt":"eHh4","hash":"eHh4"})");
    Library library(folder.path());
    ASSERT_NE(library.lock(), nullptr);
    EXPECT_EQ(library.lock()->file(), folder.file("hidden.json"));
    EXPECT_TRUE(library.lock()->hasPassword());
    EXPECT_EQ(library.lock()->trouble(), HiddenLock::Trouble::tooNew(2));

    int announced = 0;
    QObject::connect(&library, &Library::lockChanged, [&] { ++announced; });
    // Unlocking is one change and gives one signal. The removal below adds three more, hence 4 at
    // the end.
    library.lock()->setUnlocked(true);
    EXPECT_EQ(announced, 1);

    std::optional<HiddenLock::Outcome> removed;
    library.lock()->removePassword({}, [&](const HiddenLock::Outcome& outcome) { removed = outcome; });
    // The outcome arrives through the callback, so the test waits for it before looking at the
    // result or the signal count.
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    EXPECT_TRUE(*removed);
    EXPECT_EQ(announced, 4); // no password, no trouble, locked
}
