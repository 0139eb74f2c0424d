/*
 * Tests the library sidebar at three depths: functions that turn plain values into labels and
 * menus, a model that builds rows over a library, and the sidebar in a running player window
 * driven by mouse and keys. The model and window tests write their JSON files first and then start
 * the library or the program on them. Row ids tie these two parts together: an id such as
 * "loose:sunset" names a row in the model, and the window's item for it is called
 * "sidebarRow:loose:sunset". Results are read from the rows, from the player or from the saved
 * files, with a wait where the work finishes later.
 */
#include "ui/player/LibrarySidebar.h"

#include "TestSupport.h"
#include "WindowHarness.h"
#include "app/BrindlecastApp.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "library/HiddenLock.h"
#include "library/Library.h"
#include "library/LibraryHarness.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "playback/PlaybackController.h"
#include "ui/player/LibrarySidebarModel.h"

#include <QCoreApplication>
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <algorithm>

using namespace brc;
using namespace brc::test;
namespace Sidebar = brc::LibrarySidebar;

namespace {

// The quotes keep a missing value apart from a text that happens to read none: the first prints as
// none, the second as "none".
std::string show(const std::optional<QString>& text)
{
    return text ? "\"" + text->toStdString() + "\"" : "none";
}

// A menu as one line per entry: "—" for a divider, "(off)" after a disabled entry, "▸" after a
// submenu, "(inert)" after a line that cannot be chosen.
QStringList describe(const QList<Sidebar::MenuEntry>& menu)
{
    // Comparing these lines checks the order, wording and state of a menu together. The ids behind
    // the entries are not part of them; the window tests cover some of those by clicking.
    QStringList lines;
    for (const Sidebar::MenuEntry& entry : menu) {
        // The enabled flag shows up for plain items alone, so a disabled submenu would read like
        // an enabled one here.
        switch (entry.kind) {
        case Sidebar::MenuEntry::Kind::separator:
            lines.append("—");
            break;
        case Sidebar::MenuEntry::Kind::submenu:
            lines.append(entry.text + " ▸");
            break;
        case Sidebar::MenuEntry::Kind::inert:
            lines.append(entry.text + " (inert)");
            break;
        case Sidebar::MenuEntry::Kind::item:
            lines.append(entry.enabled ? entry.text : entry.text + " (off)");
            break;
        }
    }
    return lines;
}

} // namespace

// ---- the rules, as pure functions

TEST(LibrarySidebarRules, RowLabelsShowAPictureBeforeAnIconAndMarkTheCurrentRow)
{
    // The expected values are the image source, whether it is a picture, whether the row is
    // current, and the text. The first case offers both a picture and an icon, and the picture
    // wins. An icon name such as "tag-outline" becomes "qrc:/icons/tag-outline.svg"; with neither,
    // the source stays empty.
    struct Case {
        QString picture, icon;
        bool current;
        Sidebar::RowLabel expected;
    } cases[] = {
        {"file:///faces/ab/abc.jpg", "account", false, {"file:///faces/ab/abc.jpg", true, false, "Anna (3)"}},
        {"", "tag-outline", true, {"qrc:/icons/tag-outline.svg", false, true, "Anna (3)"}},
        {"", "", false, {"", false, false, "Anna (3)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sidebar::rowLabel(c.picture, c.icon, c.current, "Anna (3)"), c.expected)
            << c.picture.toStdString() << " / " << c.icon.toStdString();
}

TEST(LibrarySidebarRules, FolderRowsCountTheVisibleVideosOnceCounted)
{
    // Holiday has 10 videos found and four hidden keys that count: a, b, "day 2/c" and the folder
    // itself, so 6 remain. "Holiday 2" merely begins with the same letters, so its hidden video
    // must not be taken off. Few has 1 found and 2 hidden, which stops at 0 instead of going to
    // -1.
    const QHash<QString, int> counts{{"/v/Holiday", 10}, {"/v/Few", 1}, {"/v/Empty", 0}};
    const QSet<QString> hidden{"/v/Holiday/a.mp4", "/v/Holiday/b.mp4",   "/v/Holiday/day 2/c.mp4",
                               "/v/Holiday",       "/v/Holiday 2/d.mp4", "/v/Few/x.mp4",
                               "/v/Few/y.mp4"};
    struct Case {
        QString folder;
        std::optional<int> count;
        QString title;
    } cases[] = {
        {"/v/Holiday", 6, "Holiday (6)"}, // the folder's own key counts, a sibling's does not
        {"/v/Few", 0, "Few (0)"},         // more hidden than found
        {"/v/Empty", 0, "Empty (0)"},
        {"/v/New", std::nullopt, "New"}, // not counted yet
    };
    for (const Case& c : cases) {
        // The result is passed on to folderTitle() as it is, so a folder without a count gets a
        // bare title while a count of zero still prints "(0)".
        const auto count = Sidebar::folderCount(counts, c.folder, hidden);
        EXPECT_EQ(count, c.count) << c.folder.toStdString();
        EXPECT_EQ(Sidebar::folderTitle(c.folder, count), c.title);
    }
}

TEST(LibrarySidebarRules, GroupsCarryTheIconOfTheirExactName)
{
    // "place" differs from "Place" in case alone and gets the general tag icon, the same one an
    // unknown name such as "Pets" gets.
    const std::pair<QString, QString> cases[] = {
        {"Place", "earth"},   {"place", "tag-outline"},       {"Person", "account"},   {"Event", "creation"},
        {"Date", "calendar"}, {"Camera & Quality", "camera"}, {"Pets", "tag-outline"},
    };
    for (const auto& [name, icon] : cases)
        EXPECT_EQ(Sidebar::headingIcon(name), icon) << name.toStdString();
}

TEST(LibrarySidebarRules, OpenGroupsAreKeptAsSortedLines)
{
    // The open groups live in one string with a key on each line. The second argument of
    // groupKey() puts "fact:" in front, so a heading and a group of readings with the same name
    // keep separate states.
    QString raw;
    raw = Sidebar::withGroupOpen(raw, Sidebar::groupKey("Place", false), true);
    raw = Sidebar::withGroupOpen(raw, Sidebar::groupKey("Date", true), true);
    EXPECT_EQ(raw, "Place\nfact:Date");
    EXPECT_EQ(Sidebar::withGroupOpen(raw, "Place", false), "fact:Date");
    // Opening a group that is open already changes nothing, so a key does not appear twice.
    EXPECT_EQ(Sidebar::withGroupOpen(raw, "Place", true), raw);
    // Code-point order puts upper case first; empty lines are ignored when read.
    EXPECT_EQ(Sidebar::withGroupOpen("zoo", "Zebra", true), "Zebra\nzoo");
    EXPECT_EQ(Sidebar::openGroupKeys("\nPlace\n\nfact:Date\n"), (QStringList{"Place", "fact:Date"}));
}

TEST(LibrarySidebarRules, TagsStandUnderTheirHeadingsOrInTheTagsBlock)
{
    // The tags keep their own spelling, while the headings are filed under lower-case names:
    // "Lisbon" is found through "lisbon" and "Zebra" through "zebra".
    const QStringList plain{"alps", "beach", "dog", "Lisbon", "sunset", "Zebra"};
    const QHash<QString, QString> groups{
        {"beach", "Place"}, {"lisbon", "Place"}, {"alps", "Place"}, {"zebra", "animals"}, {"dog", "animals"}};
    // "Place" comes before "animals" because headings stand in code-point order, where capitals
    // sort first. Within a heading the tags go by letter whatever their case, so Lisbon follows
    // beach.
    const QList<Sidebar::HeadingGroup> expected{{"Place", {"alps", "beach", "Lisbon"}},
                                                {"animals", {"dog", "Zebra"}}};
    EXPECT_EQ(Sidebar::headingGroups(plain, groups, {}), expected);
    EXPECT_EQ(Sidebar::ungroupedTags(plain, groups, {}), QStringList{"sunset"});

    // Once sunset has a heading too, no tag is left for the loose list. With no headings at all it
    // is the groups that come back empty.
    QHash<QString, QString> all = groups;
    all.insert("sunset", "Sky");
    EXPECT_TRUE(Sidebar::ungroupedTags(plain, all, {}).isEmpty());
    EXPECT_TRUE(Sidebar::headingGroups(plain, {}, {}).isEmpty());
}

TEST(LibrarySidebarRules, TagsNamingAPersonStandInNeitherPlace)
{
    // The capitals are mixed on purpose: "BOB" has to be matched by the heading entry "bob" and by
    // the person "Bob", and it still shows as "BOB" where it is listed.
    const QStringList plain{"Anna", "beach", "BOB", "dog", "sunset", "Zoe"};
    const QHash<QString, QString> groups{{"beach", "Place"}, {"bob", "Person"}, {"dog", "animals"}};
    struct Case {
        QStringList people;
        QList<Sidebar::HeadingGroup> headings;
        QStringList loose;
    } cases[] = {
        // Nobody known: every tag where its heading puts it.
        {{}, {{"Person", {"BOB"}}, {"Place", {"beach"}}, {"animals", {"dog"}}}, {"Anna", "sunset", "Zoe"}},
        // People match their tags ignoring case, filed under a heading or not.
        {{"anna", "Bob"}, {{"Place", {"beach"}}, {"animals", {"dog"}}}, {"sunset", "Zoe"}},
        // A person whose name is no tag changes nothing; a heading left empty goes.
        {{"Carl", "DOG"}, {{"Person", {"BOB"}}, {"Place", {"beach"}}}, {"Anna", "sunset", "Zoe"}},
        // Everyone a person: no groups and no Tags block.
        {{"anna", "beach", "bob", "dog", "sunset", "zoe"}, {}, {}},
    };
    for (const Case& c : cases) {
        // The names are put in lower case once and then used by both functions, so headings and
        // loose tags leave out the same people. Two spellings of one name become a single entry,
        // as the last check shows with Anna.
        const QSet<QString> names = Sidebar::personNames(c.people);
        EXPECT_EQ(Sidebar::headingGroups(plain, groups, names), c.headings)
            << c.people.join(',').toStdString();
        EXPECT_EQ(Sidebar::ungroupedTags(plain, groups, names), c.loose) << c.people.join(',').toStdString();
        // Without any heading the loose list is filtered all the same.
        QStringList unfiled = plain;
        // The expected list is worked out separately here, by taking the people out of the full
        // tag list. The loop walks plain and removes from the copy, so the list being walked does
        // not change.
        for (const QString& tag : plain)
            if (names.contains(tag.toLower()))
                unfiled.removeAll(tag);
        EXPECT_EQ(Sidebar::ungroupedTags(plain, {}, names), unfiled);
    }
    EXPECT_EQ(Sidebar::personNames({"Anna", "ANNA", "Bob"}), (QSet<QString>{"anna", "bob"}));
}

TEST(LibrarySidebarRules, StarRowsShowRatingsThatHaveVideos)
{
    // The sum is 4 + 1 + 2 = 7. The 9 videos under "3 stars" stay out of it, and for the same
    // reason the table below expects no row for a rating of 3.
    const QHash<QString, int> counts{{"Favorite", 4}, {"2 Stars", 1}, {"1 Star", 2}, {"3 stars", 9}};
    // Labels are looked up as written: "3 stars" is not the three-star label.
    EXPECT_EQ(Sidebar::starsCount(counts), 7);
    // A row carries the tag it plays, its title and its tip. Five stars are kept under the tag
    // "Favorite" and the lower ratings under names such as "2 Stars". Ratings 0 and 6 lie just
    // outside the range and give no row, as does a rating without videos.
    struct Case {
        int rating;
        std::optional<Sidebar::StarRow> row;
    } cases[] = {
        {5, Sidebar::StarRow{"Favorite", "★★★★★ (4)", "Play every video rated 5 stars"}},
        {4, std::nullopt},
        {3, std::nullopt},
        {2, Sidebar::StarRow{"2 Stars", "★★ (1)", "Play every video rated 2 stars"}},
        {1, Sidebar::StarRow{"1 Star", "★ (2)", "Play every video rated 1 stars"}},
        {0, std::nullopt},
        {6, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sidebar::starRow(c.rating, counts), c.row) << c.rating;
}

TEST(LibrarySidebarRules, SectionHeadersDimAndDisableWhenEmpty)
{
    // The last two expected values are enabled and dimmed, and they flip together. A count of 0
    // gives a header that is disabled and dimmed and shows no number; a count of 3 gives "Recent
    // (3)", enabled. The open state changes just the tip and the chevron.
    struct Case {
        Sidebar::Header header;
        Sidebar::Header expected;
    } cases[] = {
        {Sidebar::sectionHeader("Pinned", 0, true), {"Pinned", "Hide pinned", "chevron-down", false, true}},
        {Sidebar::sectionHeader("Pinned", 0, false), {"Pinned", "Show pinned", "chevron-right", false, true}},
        {Sidebar::sectionHeader("Recent", 3, false),
         {"Recent (3)", "Show recent", "chevron-right", true, false}},
        {Sidebar::groupHeader("Camera & Quality", 2, true),
         {"Camera & Quality (2)", "Hide camera & quality", "chevron-down", true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.header, c.expected) << c.expected.text.toStdString();
}

TEST(LibrarySidebarRules, ResumeOffersTheSessionVideoUnlessItIsLoaded)
{
    // The session video is offered when nothing is loaded or when another video is. It is withheld
    // when there is no session, and when the loaded video is that same one.
    struct Case {
        std::optional<QString> resume, current, expected;
    } cases[] = {
        {std::nullopt, "/v/a.mp4", std::nullopt},
        {"/v/a.mp4", std::nullopt, "/v/a.mp4"},
        {"/v/a.mp4", "/v/a.mp4", std::nullopt},
        {"/v/a.mp4", "/v/b.mp4", "/v/a.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sidebar::resumeTarget(c.resume, c.current), c.expected)
            << show(c.resume) << " while " << show(c.current) << " plays";
}

TEST(LibrarySidebarRules, ADroppedTextMustBeAWholeNumber)
{
    // The two long numbers are the ends of the 64-bit range, and the one after the upper end is
    // refused instead of wrapping round. A sign alone, a leading space or a byte that cannot be
    // text makes the whole drop invalid. Negative numbers do parse; whether an index fits the list
    // is settled later, by the drop itself.
    const std::pair<QByteArray, std::optional<qint64>> cases[] = {
        {"2", 2},
        {"+3", 3},
        {"-1", -1},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 2", std::nullopt},
        {"1.5", std::nullopt},
        {"two", std::nullopt},
        {"\xff\x31", std::nullopt},
    };
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(Sidebar::parseDropIndex(data), expected) << data.toStdString();
}

TEST(LibrarySidebarRules, TheCurrentRowFollowsThePlaylist)
{
    using Sidebar::isCurrentName;
    // Tag, reading and person rows match exactly; star rows ignore case.
    EXPECT_TRUE(isCurrentName(PlayMode::tag, QString("beach"), "beach", Qt::CaseSensitive));
    // The caller picks the case rule. Star rows pass CaseInsensitive, so a playlist started from a
    // tag spelled "favorite" still marks the Favorite row.
    EXPECT_FALSE(isCurrentName(PlayMode::tag, QString("Beach"), "beach", Qt::CaseSensitive));
    EXPECT_TRUE(isCurrentName(PlayMode::tag, QString("favorite"), "Favorite", Qt::CaseInsensitive));
    // The name alone is not enough: a folder playlist that happens to carry the same name must not
    // mark a tag row.
    EXPECT_FALSE(isCurrentName(PlayMode::folder, QString("beach"), "beach", Qt::CaseSensitive));
    EXPECT_FALSE(isCurrentName(PlayMode::tag, std::nullopt, "beach", Qt::CaseInsensitive));

    EXPECT_TRUE(Sidebar::isCurrentFolder(PlayMode::folder, QString("/v/Trips"), "/v/Trips"));
    // Folder paths are compared with their case, and a tag playlist whose name looks like the path
    // does not match either.
    EXPECT_FALSE(Sidebar::isCurrentFolder(PlayMode::folder, QString("/v/Trips"), "/v/trips"));
    EXPECT_FALSE(Sidebar::isCurrentFolder(PlayMode::tag, QString("/v/Trips"), "/v/Trips"));
}

TEST(LibrarySidebarRules, FolderMenusOfferPinOrUnpin)
{
    // The second argument of folderMenu() tells whether the row stands in the Pinned section.
    // Together with the pinned list it decides the last entry: Unpin on a pinned row, Pin on a
    // recent row that is not pinned yet, and neither on a recent row that is.
    const QStringList pinned{"/v/Garden"};
    EXPECT_EQ(describe(Sidebar::folderMenu("/v/Trips", false, pinned)),
              (QStringList{"Train Tags in This Folder…", "Tag from Metadata…", "Tag All Videos…",
                           "Find Missing Files in This Folder…", "Pin"}));
    // Recent and pinned at once: no "Pin" in the recent row's menu.
    EXPECT_EQ(describe(Sidebar::folderMenu("/v/Garden", false, pinned)),
              (QStringList{"Train Tags in This Folder…", "Tag from Metadata…", "Tag All Videos…",
                           "Find Missing Files in This Folder…"}));
    EXPECT_EQ(describe(Sidebar::folderMenu("/v/Garden", true, pinned)),
              (QStringList{"Train Tags in This Folder…", "Tag from Metadata…", "Tag All Videos…",
                           "Find Missing Files in This Folder…", "Unpin"}));
}

TEST(LibrarySidebarRules, TagAndReadingMenus)
{
    EXPECT_EQ(describe(Sidebar::tagMenu("beach", {}, {})),
              (QStringList{"Play “beach”", "—", "Train Tags from “beach”", "Gather into Folder…", "—",
                           "Rename “beach”…", "File under ▸", "Remove Tag from Videos…"}));
    // A person's menu has no Rename and no File under, and its last entry speaks of a name instead
    // of a tag. The window test for people looks for that wording to tell the two menus apart.
    EXPECT_EQ(describe(Sidebar::personMenu("Anna")),
              (QStringList{"Play “Anna”", "—", "Train Tags from “Anna”", "Gather into Folder…", "—",
                           "Remove Name from Videos…"}));
    // A reading comes from the file itself, so its menu has nothing that would edit it. The last
    // line explains this and cannot be chosen.
    EXPECT_EQ(describe(Sidebar::readingMenu("2021")),
              (QStringList{"Play “2021”", "—", "Gather into Folder…", "—",
                           "Read from the file — not a tag (inert)"}));
}

TEST(LibrarySidebarRules, TrainingFromANameTakesTheVideosCarryingItInAnyCase)
{
    const QHash<QString, QStringList> tags{
        {"/v/a.mp4", {"Anna", "beach"}}, {"/v/b.mp4", {"ANNA"}}, {"/v/c.mp4", {"beach"}}, {"/v/d.mp4", {}}};
    // The function walks a QHash, which has no fixed order, so the result is sorted before it is
    // compared.
    QStringList anna = Sidebar::videosCarrying(tags, "anna");
    anna.sort();
    EXPECT_EQ(anna, (QStringList{"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_TRUE(Sidebar::videosCarrying(tags, "Zoe").isEmpty());
    EXPECT_EQ(Sidebar::trainingLabel("Anna"), "for “Anna”");
}

TEST(LibrarySidebarRules, FileUnderOffersTheOtherHeadings)
{
    // "Beach" finds its heading through the lower-case entry "beach". The heading it has now is
    // switched off, and "Nothing" is offered because there is something to take away. With no
    // headings there is nothing to divide, so the divider goes too.
    const QStringList headings{"Pets", "Place"};
    const QHash<QString, QString> groups{{"beach", "Place"}};
    struct Case {
        QString tag;
        QStringList headings;
        QStringList expected;
    } cases[] = {
        {"sunset", headings, {"Pets", "Place", "—", "New Heading…"}},
        {"Beach", headings, {"Pets", "Place (off)", "—", "New Heading…", "Nothing"}},
        {"sunset", {}, {"New Heading…"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(Sidebar::fileUnderMenu(c.tag, c.headings, groups)), c.expected)
            << c.tag.toStdString();
}

TEST(LibrarySidebarRules, ANewHeadingIsTheAnswerWithoutSpacesAndTabsAround)
{
    EXPECT_EQ(Sidebar::newHeadingQuestion("beach"), "What kind of thing is “beach”? (Place, Person, Event…)");
    // Only the ends are trimmed, so "Road trip" keeps its inner space. An answer that is empty or
    // nothing but spaces and tabs gives no heading.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"  Place\t", "Place"}, {"Road trip", "Road trip"}, {"", std::nullopt}, {" \t ", std::nullopt}};
    for (const auto& [answer, heading] : cases)
        EXPECT_EQ(Sidebar::headingFromAnswer(answer), heading) << answer.toStdString();
}

// ---- the model over a library

namespace {

// The model is tested without a window: its rows are compared by id, title and tip. The library's
// files come from the harness, and the open states of sections and groups go through QSettings.
class LibrarySidebarModelTest : public LibraryHarness {
protected:
    void SetUp() override
    {
        LibraryHarness::SetUp();
        // The open states go to a settings file of this test alone.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    }

    // Anna's library: beach under Place, sunset and rose under no heading, two ratings, one
    // reading, a pinned and a recent folder and a session to resume.
    Library& openFixture()
    {
        // The files are all written before start(), so the library begins with them. Tests that
        // need an empty library write their own state and do not call this.
        writeState(
            "Anna",
            {{"pinned", QJsonArray{"/v/Garden"}},
             {"recent", QJsonArray{"/v/Trips"}},
             {"session", QJsonObject{{"mode", "folder"}, {"root", "/v/Trips"}, {"path", "/v/Trips/a.mp4"}}}});
        writeTags({{"/v/Trips/a.mp4", {"beach", "Favorite"}},
                   {"/v/Trips/b.mp4", {"beach", "sunset", "2 Stars"}},
                   {"/v/Garden/c.mp4", {"rose"}}});
        writeAll(bundleFile("headings.json"), R"({"beach": "Place"})");
        writeReadingsFile({{"/v/Garden/c.mp4", {"2021"}}});
        return start();
    }

    static QStringList ids(const LibrarySidebarModel& model)
    {
        QStringList list;
        for (const auto& row : model.rows())
            list.append(row.id);
        return list;
    }
    // The result refers to a row inside the model's own list, so read it at once and do not keep
    // it across a change that rebuilds the rows.
    static const LibrarySidebarModel::Row& row(const LibrarySidebarModel& model, const QString& id)
    {
        // A row that is missing gives -1. The test fails at that point but carries on with an
        // empty row, so the list is not read at a negative index. The empty row is static because
        // a reference to it is returned.
        const int i = model.indexOfRow(id);
        EXPECT_GE(i, 0) << id.toStdString();
        static const LibrarySidebarModel::Row none;
        return i < 0 ? none : model.rows()[i];
    }
    // QSettings objects for the same organisation and application share their values within a
    // process, so this sees what the model has just stored without waiting for the file to be
    // written.
    QVariant setting(const char* key) const
    {
        return QSettings("Brindlecast", "Brindlecast").value(QLatin1String(key));
    }

    // QSettings::setPath() applies to the whole process and does not affect QSettings objects that
    // exist already, so it must run before a model is made.
    TempFolder settingsFolder;
};

} // namespace

TEST_F(LibrarySidebarModelTest, RowsFollowTheLibraryAndTheOpenStatesLastAcrossRestarts)
{
    Library& lib = openFixture();
    {
        // The model lives in a block of its own, so it is gone before the second one is made
        // below. What the second one shows can then come only from the stored settings.
        LibrarySidebarModel model(lib, nullptr, nullptr);
        // At first the sections are open and the groups are closed. So the pinned and recent
        // folders are listed, while beach and 2021 are hidden inside "group:Place" and
        // "group:fact:Date".
        EXPECT_EQ(ids(model),
                  (QStringList{"openFolder", "resume", "section:pinned", "pinned:/v/Garden", "section:recent",
                               "recent:/v/Trips", "section:stars", "star:Favorite", "star:2 Stars",
                               "group:Place", "tagsBlock", "loose:rose", "loose:sunset", "group:fact:Date"}));
        EXPECT_EQ(row(model, "resume").title, "Resume a.mp4");
        EXPECT_EQ(row(model, "resume").tip, "/v/Trips/a.mp4");
        EXPECT_EQ(row(model, "section:stars").title, "Stars (2)");
        // A group header counts its tags, while a tag row counts videos. Place holds the single
        // tag beach and reads "Place (1)"; beach itself is on two videos and reads "beach (2)".
        EXPECT_EQ(row(model, "group:Place").title, "Place (1)");
        EXPECT_EQ(row(model, "loose:sunset").title, "sunset (1)");

        // Opening a group lists its tags with the group's icon and their counts.
        model.activate(model.indexOfRow("group:Place"));
        model.activate(model.indexOfRow("group:fact:Date"));
        // The row id joins the group's key and the tag with a line break, so the same tag text
        // under a heading and among readings still gives two different ids.
        EXPECT_EQ(row(model, "tag:Place\nbeach").title, "beach (2)");
        EXPECT_EQ(row(model, "tag:Place\nbeach").icon, "qrc:/icons/earth.svg");
        EXPECT_EQ(row(model, "reading:fact:Date\n2021").icon, "qrc:/icons/calendar.svg");
        EXPECT_EQ(setting(LibrarySidebarModel::openHeadingsKey).toString(), "Place\nfact:Date");

        // Closing Recent hides its row.
        model.activate(model.indexOfRow("section:recent"));
        EXPECT_EQ(model.indexOfRow("recent:/v/Trips"), -1);
        EXPECT_EQ(row(model, "section:recent").tip, "Show recent");

        // Filing the last loose tags under headings takes the Tags block away.
        lib.setHeading(QString("Garden"), {"rose", "sunset"});
        // Calling rebuild() brings the rows up to date at once, so the checks need no turn of the
        // event loop.
        model.rebuild();
        EXPECT_EQ(model.indexOfRow("tagsBlock"), -1);
        EXPECT_NE(model.indexOfRow("group:Garden"), -1);
    }
    // A sidebar shown anew (or after a restart) reads the same states.
    LibrarySidebarModel again(lib, nullptr, nullptr);
    // Recent was closed and Place was opened in the first model, and both states must be back
    // without a click.
    EXPECT_EQ(again.indexOfRow("recent:/v/Trips"), -1);
    EXPECT_NE(again.indexOfRow("tag:Place\nbeach"), -1);
    EXPECT_EQ(setting(LibrarySidebarModel::recentOpenKey).toBool(), false);
}

// A tag typed in the tag panel is set, then saved, which takes the counts anew: the rows show the
// new count before the event loop runs again, and so in the frame drawn next, turn after turn.
TEST_F(LibrarySidebarModelTest, ATagEditShowsItsNewCountBeforeTheNextFrame)
{
    Library& lib = openFixture();
    LibrarySidebarModel model(lib, nullptr, nullptr);
    ASSERT_EQ(row(model, "loose:sunset").title, "sunset (1)");
    // Sunset starts on b alone. Adding it to a makes 2, and adding it to c further down makes 3.
    // No events are processed between a save and its check, so an update that is put off to the
    // event loop would fail.
    lib.setTags({"beach", "Favorite", "sunset"}, "/v/Trips/a.mp4");
    lib.saveTags();
    EXPECT_EQ(row(model, "loose:sunset").title, "sunset (2)");
    // Emptying the event queue puts the second edit in a fresh turn. An update that works once and
    // then stays blocked would pass the first check and fail the second.
    QCoreApplication::processEvents();
    lib.setTags({"rose", "sunset"}, "/v/Garden/c.mp4");
    lib.saveTags();
    EXPECT_EQ(row(model, "loose:sunset").title, "sunset (3)");
}

TEST_F(LibrarySidebarModelTest, EmptySectionsShowWhatFillsThem)
{
    // Nothing but the state is written, so there are no tags and no readings. The groups and the
    // Tags block are left out entirely, while the three sections stay, each with a note in place
    // of its rows.
    writeState("Anna");
    LibrarySidebarModel model(start(), nullptr, nullptr);
    EXPECT_EQ(ids(model), (QStringList{"openFolder", "section:pinned", "empty:pinned", "section:recent",
                                       "empty:recent", "section:stars", "empty:stars"}));
    EXPECT_EQ(row(model, "empty:pinned").title, "Right-click a recent folder to pin it here.");
    EXPECT_EQ(row(model, "empty:recent").title, "Folders you open show up here.");
    EXPECT_EQ(row(model, "empty:stars").title, "Rate a video 1–5 stars and it shows up here.");
    // An empty section's header cannot be clicked, so its open state stays.
    EXPECT_FALSE(row(model, "section:pinned").enabled);
    // The model itself has to ignore a disabled row, not just the window. An invalid setting means
    // that nothing was written, which is different from a stored false.
    model.activate(model.indexOfRow("section:pinned"));
    EXPECT_FALSE(setting(LibrarySidebarModel::pinnedOpenKey).isValid());
}

TEST_F(LibrarySidebarModelTest, PinnedFoldersMoveToTheRowTheyAreDroppedOn)
{
    Library& lib = openFixture();
    LibrarySidebarModel model(lib, nullptr, nullptr);
    const QStringList abc{"/v/A", "/v/B", "/v/C"};
    // The text is the index of the dragged folder, and the target is the index it has afterwards.
    // Dragging "0" onto 2 takes A out of A, B, C and puts it in at 2, which gives B, C, A.
    // Dragging "2" onto 0 gives C, A, B.
    const struct {
        QString text;
        int target;
        QStringList expected;
        bool saved;
    } drops[] = {
        {"0", 2, {"/v/B", "/v/C", "/v/A"}, true},
        {"2", 0, {"/v/C", "/v/A", "/v/B"}, true},
        {"0", 1, {"/v/B", "/v/A", "/v/C"}, true},
        {"1", 1, abc, true},  // onto itself: nothing moves, the state is still saved
        {"3", 0, abc, true},  // outside the list
        {"-1", 0, abc, true}, // outside the list
        {"x", 1, abc, false}, // not a number: nothing happens
    };
    for (const auto& drop : drops) {
        lib.setPinned(abc);
        // The file is removed after the list is reset, so it can be there again only if the drop
        // itself saved it.
        QFile::remove(support("state.json"));
        model.dropOnPinned(drop.text, drop.target);
        EXPECT_EQ(lib.pinned(), drop.expected) << drop.text.toStdString() << " on " << drop.target;
        EXPECT_EQ(QFile::exists(support("state.json")), drop.saved) << drop.text.toStdString();
        if (drop.saved) {
            EXPECT_EQ(savedState().value("pinned").toVariant().toStringList(), drop.expected);
        }
    }
}

TEST_F(LibrarySidebarModelTest, TheWidthFollowsTheHandleAndIsSavedWhenTheDragEnds)
{
    Library& lib = openFixture();
    LibrarySidebarModel model(lib, nullptr, nullptr);
    EXPECT_EQ(model.width(), 250);
    QFile::remove(support("state.json"));
    // Offsets count from the width at the start of the drag. 250 + 300 is 550; the next offset of
    // 500 gives 250 + 500 = 750, which is held at the upper limit of 600. Adding up the offsets
    // would go wrong at every move of the pointer.
    model.dragWidth(300);
    EXPECT_EQ(model.width(), 550);
    model.dragWidth(500); // measured from where the drag began
    EXPECT_EQ(model.width(), 600);
    // Nothing may be written while the handle still moves. The save belongs to endWidthDrag().
    EXPECT_FALSE(QFile::exists(support("state.json")));
    model.endWidthDrag();
    EXPECT_EQ(savedState().value("librarySidebarWidth").toDouble(), 600);

    // The finished drag left the width at 600, and this one starts from there: 600 - 500 is 100,
    // which is held at the lower limit of 200.
    model.dragWidth(-500);
    EXPECT_EQ(model.width(), 200);
    model.endWidthDrag();
    EXPECT_EQ(savedState().value("librarySidebarWidth").toDouble(), 200);
}

TEST_F(LibrarySidebarModelTest, AFolderShowsItsVisibleVideosOnceCounted)
{
    Library& lib = openFixture();
    const QString holiday = folder().file("Holiday");
    QStringList videos;
    // Even numbers go into the folder itself and odd ones into "day 2", so the count has to look
    // into subfolders. The files are empty, which is enough for counting.
    for (int i = 0; i < 10; ++i) {
        videos.append(holiday + QString("/%1/clip %2.mp4").arg(i % 2 ? "day 2" : "").arg(i));
        writeAll(videos.last(), "");
    }
    writeAll(holiday + "/notes.txt", "");
    // The first four are hidden, two of them directly in the folder and two in "day 2". That
    // leaves 10 - 4 = 6, and notes.txt must not add to it.
    lib.hideVideos(videos.mid(0, 4));
    lib.pinFolder(holiday);

    LibrarySidebarModel model(lib, nullptr, nullptr);
    // The rows come at once; the count follows from the worker thread.
    EXPECT_EQ(row(model, "pinned:" + holiday).title, "Holiday");
    // The row is looked up again on each poll, because its title changes once the count arrives.
    ASSERT_TRUE(waitUntil([&] { return row(model, "pinned:" + holiday).title == "Holiday (6)"; }));
}

TEST_F(LibrarySidebarModelTest, UnpinTakesEveryCopyOfTheFolderOut)
{
    Library& lib = openFixture();
    LibrarySidebarModel model(lib, nullptr, nullptr);
    // A folder listed twice is set up on purpose. Removing just the first match would leave one
    // copy of /v/A behind.
    lib.setPinned({"/v/A", "/v/B", "/v/A"});
    model.trigger("unpin", "/v/A", {});
    EXPECT_EQ(lib.pinned(), QStringList{"/v/B"});
    EXPECT_EQ(lib.recent(), QStringList{"/v/Trips"});
    EXPECT_EQ(savedState().value("pinned").toVariant().toStringList(), QStringList{"/v/B"});
}

// ---- the sidebar in the player window

namespace {

// Anna's library of three short clips: Trips holds a (beach, Favorite) and b (beach, sunset),
// Garden holds c (rose, read as 2021). Garden is pinned, Trips recent; beach is filed under
// Place.
class LibrarySidebarWindowTest : public ::testing::Test {
protected:
    // The clip is made once for the whole group of tests, since encoding is slow next to copying a
    // file. ffmpeg has to be on the path: QProcess::execute() returns a negative number when it
    // cannot start the program, and the check catches that too.
    static void SetUpTestSuite()
    {
        clip = new TempFolder;
        const int code = QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                      "testsrc=size=160x90:rate=25:duration=3", "-c:v",
                                                      "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                      "yuv420p", clip->file("clip.mp4")});
        ASSERT_EQ(code, 0) << "ffmpeg could not make the fixture clip";
    }
    static void TearDownTestSuite()
    {
        delete clip;
        clip = nullptr;
    }

    void SetUp() override
    {
        // The settings path must be set before the program starts, so that the open states of
        // earlier tests or of a real installation are not read.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        trips = videos.file("Trips");
        garden = videos.file("Garden");
        for (const QString& path : {a(), b(), c()}) {
            // QFile::copy() does not create folders, so the target folder is made first. Each test
            // has its own copies, because gathering moves the files.
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(QFile::copy(clip->file("clip.mp4"), path));
        }
        writeAll(support.file("state.json"), QJsonDocument(QJsonObject{{"person", "Anna"},
                                                                       {"favoritesMigrated", true},
                                                                       {"metadataSeparated", true},
                                                                       {"askProfileAtStartup", false},
                                                                       {"progress", QJsonObject{}},
                                                                       {"progressSeen", QJsonObject{}},
                                                                       {"pinned", QJsonArray{garden}},
                                                                       {"recent", QJsonArray{trips}}})
                                                 .toJson());
        // The tags are keyed by the full path of the copies made above, so the paths must be set
        // before this runs. All the JSON files have to be in place before the program is created
        // on the folder.
        writeAll(bundle("tags.json"), QJsonDocument(QJsonObject{{a(), QJsonArray{"beach", "Favorite"}},
                                                                {b(), QJsonArray{"beach", "sunset"}},
                                                                {c(), QJsonArray{"rose"}}})
                                          .toJson());
        writeAll(bundle("headings.json"), R"({"beach": "Place"})");
        writeAll(bundle("readings.json"),
                 QJsonDocument(QJsonObject{{"facts", QJsonObject{{c(), QJsonArray{"2021"}}}}}).toJson());

        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        window->show();
        window->requestActivate();
        // Key presses need an active window. The fixed size matters as well: a list makes items
        // just for the rows in view or near it, so the height decides which rows the tests can
        // find.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(resizeWindow(window, {1200, 1000}));
    }
    // The program goes first, while the folders it works on still exist. The window pointer comes
    // from the program and must not be used after this.
    void TearDown() override { program.reset(); }

    QString a() const { return trips + "/a.mp4"; }
    QString b() const { return trips + "/b.mp4"; }
    QString c() const { return garden + "/c.mp4"; }
    QString bundle(const QString& name) const { return support.file("profiles/anna.brcprofile/" + name); }

    // Every item on show, through the visual tree: list delegates and menu items are not
    // QObject children of the window.
    QList<QQuickItem*> itemsOnShow()
    {
        // The tree is walked with a stack instead of recursion, so the items come in no useful
        // order; sort them where the position matters. A hidden item is skipped with everything
        // inside it.
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeLast();
            if (!next->isVisible())
                continue;
            found.append(next);
            pending.append(next->childItems());
        }
        return found;
    }
    // The item on show with that object name, or none.
    QQuickItem* find(const QString& name)
    {
        for (QQuickItem* candidate : itemsOnShow())
            if (candidate->objectName() == name)
                return candidate;
        return nullptr;
    }
    QQuickItem* item(const QString& name)
    {
        // This waits for the item to appear and reports a failure when it does not, but then
        // returns null. Use find() to check that something is absent, since this would wait for
        // the full time.
        QQuickItem* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = find(name)) != nullptr; })) << name.toStdString();
        return found;
    }
    // A visible menu item by its text (the items that open submenus have no name of their own).
    QQuickItem* menuItemTitled(const QString& text)
    {
        QQuickItem* found = nullptr;
        waitUntil([&] {
            // The assignment inside the return keeps the item that matched and ends the wait in
            // one step. The text is compared in full, so the dots or quotes of a title must be
            // given as well.
            for (QQuickItem* candidate : itemsOnShow())
                if (candidate->inherits("QQuickMenuItem") && candidate->property("text").toString() == text)
                    return (found = candidate) != nullptr;
            return false;
        });
        EXPECT_NE(found, nullptr) << text.toStdString();
        return found;
    }
    // The item with that name once it stays put: rows slide or are made anew when the list
    // changes, and a menu lays its items out after it opens.
    QQuickItem* settled(const QString& name)
    {
        // A QPointer turns null when its item is deleted, so a row that was made anew is not taken
        // for the old one.
        QPointer<QQuickItem> last;
        QPointF lastPosition;
        int still = 0;
        const bool found = waitUntil([&] {
            QQuickItem* now = find(name);
            const QPointF position = now ? now->mapToScene({0, 0}) : QPointF();
            // The item must be the same and in the same place three times running after it was
            // first seen, with 10 ms between looks. A move or a replacement starts the count at
            // zero. Scene coordinates are used, so scrolling the list counts as a move too.
            still = now && now == last && position == lastPosition ? still + 1 : 0;
            last = now;
            lastPosition = position;
            QTest::qWait(10);
            return still >= 3;
        });
        EXPECT_TRUE(found) << name.toStdString();
        return found ? last.data() : nullptr;
    }
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(target, nullptr);
        // A row's label sits below the gap that separates it from the row above.
        const double gap = target->property("gap").isValid() ? target->property("gap").toDouble() : 0;
        // In a row 40 high with a gap of 10, the label fills 10 to 40, and (40 + 10) / 2 = 25 is
        // its middle. An item without a gap is clicked in its centre.
        clickItem(window, target, button, {}, QPointF(target->width() / 2, (target->height() + gap) / 2));
    }
    void clickRow(const QString& id, Qt::MouseButton button = Qt::LeftButton)
    {
        click(settled("sidebarRow:" + id), button);
    }
    bool menuOnShow()
    {
        for (QQuickItem* candidate : itemsOnShow())
            if (candidate->inherits("QQuickMenuItem"))
                return true;
        return false;
    }
    // Clicks a menu item once its menu has opened and laid it out.
    void clickMenuItem(const QString& name)
    {
        QQuickItem* entry = item(name);
        ASSERT_NE(entry, nullptr);
        // The menu's "opened" turns true only when its opening animation has ended. The item is
        // then looked up again through settled(), because the menu may still lay it out.
        QPointer<QObject> menu = entry->property("menu").value<QObject*>();
        ASSERT_TRUE(waitUntil([&] { return menu && menu->property("opened").toBool(); }));
        click(settled(name));
    }
    // Right-clicks a row and chooses an item of its menu (through a submenu when one is named).
    void choose(const QString& rowId, const QString& entry, const QString& submenu = {})
    {
        // A menu left from an earlier step would offer items with the same names, so it must be
        // gone before the next one opens.
        ASSERT_TRUE(waitUntil([&] { return !menuOnShow(); }));
        clickRow(rowId, Qt::RightButton);
        if (!submenu.isEmpty()) {
            // A submenu opens when the pointer rests on its item.
            QQuickItem* opener = menuItemTitled(submenu);
            ASSERT_NE(opener, nullptr);
            QTest::mouseMove(window,
                             opener->mapToScene({opener->width() / 2, opener->height() / 2}).toPoint());
        }
        clickMenuItem("sidebarMenu:" + entry);
    }
    // Answers the question an action asked, after checking what it asks.
    void answer(const QString& message, const QString& text)
    {
        // The serial names the question being answered. The wait for the dialog to go keeps a
        // following step from finding this question still open.
        DialogRequests* dialogs = program->app().dialogs();
        ASSERT_TRUE(waitUntil([&] { return dialogs->kind() == "alert"; }));
        EXPECT_EQ(dialogs->message(), message);
        dialogs->confirm(dialogs->serial(), text);
        ASSERT_TRUE(waitUntil([&] { return dialogs->kind().isEmpty(); }));
    }
    PlaybackController& player() { return *program->app().player(); }
    bool loaded(PlayMode mode, const QStringList& playlist)
    {
        // A scan still under way does not count, even if the playlist happens to match already.
        // The order of the videos is compared too.
        return !player().scanning() && player().mode() == mode && player().playlist() == playlist;
    }
    // This reads what is on disk at the moment, so callers poll it after an edit until the change
    // shows.
    QJsonObject headings() { return readObject(bundle("headings.json")); }
    QJsonObject tags()
    {
        // Pending saves are finished first, so the file holds the edits made so far. An action
        // that has not made its edit yet still needs a wait around this.
        program->app().library()->waitForSaves();
        return readObject(bundle("tags.json"));
    }
    QStringList savedList(const char* key)
    {
        return readObject(support.file("state.json")).value(key).toVariant().toStringList();
    }

    static inline TempFolder* clip = nullptr;
    TempFolder settingsFolder;
    TempFolder support;
    TempFolder videos;
    QString trips, garden;
    // Declared after the folders, the program is destroyed before them even if TearDown does not
    // run.
    std::unique_ptr<BrindlecastApp> program;
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_F(LibrarySidebarWindowTest, RowsPlayTheirFoldersAndNames)
{
    clickRow("pinned:" + garden);
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::folder, {c()}); }));
    EXPECT_EQ(player().root(), garden);
    // The row is fetched by name on each poll, since the list may replace its item when the rows
    // change.
    ASSERT_TRUE(waitUntil([&] { return item("sidebarRow:pinned:" + garden)->property("current").toBool(); }));

    clickRow("recent:" + trips);
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::folder, {a(), b()}); }));
    EXPECT_EQ(player().root(), trips);
    ASSERT_TRUE(
        waitUntil([&] { return !item("sidebarRow:pinned:" + garden)->property("current").toBool(); }));

    // The group starts closed, and the row for beach exists only once it has been opened.
    clickRow("group:Place");
    clickRow("tag:Place\nbeach");
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {a(), b()}); }));
    EXPECT_EQ(player().tagName(), "beach");

    // A rating is a tag like any other to the player, so a star row plays in tag mode under the
    // name "Favorite".
    clickRow("star:Favorite");
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {a()}); }));
    EXPECT_EQ(player().tagName(), "Favorite");

    clickRow("group:fact:Date");
    clickRow("reading:fact:Date\n2021");
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {c()}); }));
    EXPECT_EQ(player().tagName(), "2021");
    EXPECT_EQ(QSettings("Brindlecast", "Brindlecast").value("sidebarOpenHeadings").toString(),
              "Place\nfact:Date");

    // The session follows the video that plays, so Resume shows only once nothing is loaded.
    clickRow("loose:sunset");
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {b()}); }));
    EXPECT_EQ(find("sidebarRow:resume"), nullptr);
    // Rows come and go only once the pointer that clicked has moved on.
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
    // An empty folder leaves nothing loaded, while the session still points at b, the last video
    // that played. That is the state in which Resume has something to offer.
    QDir().mkpath(videos.file("Empty"));
    player().openFolder(videos.file("Empty"));
    ASSERT_TRUE(waitUntil([&] { return !player().scanning() && player().playlist().isEmpty(); }));
    EXPECT_EQ(item("sidebarRow:resume")->property("title").toString(), "Resume b.mp4");
    clickRow("resume");
    // Resume brings back the kind of playlist as well as the video: tag mode with b alone, not the
    // folder b lies in.
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {b()}) && player().currentPathText() == b(); }));
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return find("sidebarRow:resume") == nullptr; }));

    // Rows that came while others moved all end fully drawn (the recent list reorders as it plays).
    clickRow("recent:" + trips);
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::folder, {a(), b()}); }));
    const auto faded = [&] {
        QStringList names;
        for (QQuickItem* row : itemsOnShow())
            if (row->objectName().startsWith("sidebarRow:") && row->opacity() != 1.0)
                names.append(row->objectName());
        return names;
    };
    // The result of the wait is not used. The check after it prints the names of the rows that
    // stayed faded, which says more than a timeout.
    waitUntil([&] { return faded().isEmpty(); }, 5000);
    EXPECT_EQ(faded(), QStringList());
}

// Rows of every kind stand one below the other, each drawn in full, once the list is first filled
// (the recent folder's count and the People block come in after it) and again after dozens of
// rows arrive at once, as when a large library comes in: then most are made between frames.
TEST_F(LibrarySidebarWindowTest, EveryKindOfRowStandsBelowTheOneAboveAfterTheListFills)
{
    const QString face = "ab" + QString(62, u'0');
    writeAll(bundle("faces.json"), QJsonDocument(QJsonObject{{"rose", QJsonArray{face}}}).toJson());
    bool reloaded = false;
    // The reload reports through a callback that writes to a local variable, so the test waits for
    // it before going on. The person added here is what makes the People block appear.
    program->people().faceStore()->reload([&] { reloaded = true; });
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    program->app().library()->setPinned({}); // the Pinned section shows its note

    QQuickItem* list = item("librarySidebarList");
    ASSERT_NE(list, nullptr);
    // The list's rows are children of its inner content item, not of the list itself, and their y
    // positions are measured there.
    auto* rows = list->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(rows, nullptr);
    // The rows on show from top to bottom, as "name: what is wrong" for each one out of place,
    // and the kinds of row among them.
    QSet<QString> kinds;
    // This returns an empty list when the rows are as they should be. It also fills kinds anew on
    // each call, so kinds describes the rows seen by the latest call.
    const auto misplaced = [&](const QStringList& expected) {
        QList<QQuickItem*> shown;
        for (QQuickItem* row : rows->childItems())
            if (row->isVisible() && row->objectName().startsWith("sidebarRow:"))
                shown.append(row);
        // Child items come in the order they were made, not the order on screen, so they are
        // sorted by y before neighbours are compared.
        std::sort(shown.begin(), shown.end(), [](QQuickItem* x, QQuickItem* y) { return x->y() < y->y(); });
        QStringList wrong;
        kinds.clear();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QQuickItem* row = shown[i];
            kinds.insert(row->property("kind").toString());
            QQuickItem* content = nullptr;
            for (QQuickItem* child : row->childItems())
                if (child->inherits("QQuickLoader"))
                    content = child;
            // A row is its gap plus its content: a gap of 10 over content of 24 must give a height
            // of 34, and the next row must start where this one ends. Half a pixel is allowed for
            // rounding. Each row reports just the first thing found wrong.
            const double gap = row->property("gap").toDouble();
            if (!content || !content->property("item").value<QObject*>())
                wrong.append(row->objectName() + ": not made");
            else if (std::abs(row->height() - gap - content->height()) > 0.5)
                wrong.append(row->objectName() + ": height " + QString::number(row->height()));
            else if (i > 0 && std::abs(shown[i - 1]->y() + shown[i - 1]->height() - row->y()) > 0.5)
                wrong.append(row->objectName() + ": at " + QString::number(row->y()) + " below " +
                             shown[i - 1]->objectName() + " ending at " +
                             QString::number(shown[i - 1]->y() + shown[i - 1]->height()));
            else if (row->opacity() != 1.0)
                wrong.append(row->objectName() + ": faded");
        }
        for (const QString& name : expected)
            if (!std::any_of(shown.begin(), shown.end(),
                             [&](QQuickItem* row) { return row->objectName() == name; }))
                wrong.append(name + ": not shown");
        return wrong;
    };
    // The names are chosen so that each kind of row is required, among them the note of the empty
    // Pinned section and the People rows that come in late.
    const QStringList first{"sidebarRow:openFolder",      "sidebarRow:empty:pinned",
                            "sidebarRow:recent:" + trips, "sidebarRow:loose:sunset",
                            "sidebarRow:peopleBlock",     "sidebarRow:person:rose",
                            "sidebarRow:addPerson"};
    waitUntil([&] { return misplaced(first).isEmpty(); }, 5000);
    EXPECT_EQ(misplaced(first).join("; ").toStdString(), "");
    EXPECT_EQ(kinds, (QSet<QString>{"openFolder", "header", "note", "row", "title"}));

    // The numbers are padded to two digits, so the names run from "arrived 00" to "arrived 39" in
    // sorted order. The loop does not return to the event loop, so the 40 rows come in together.
    for (int i = 0; i < 40; ++i)
        program->app().library()->addTag(QString("arrived %1").arg(i, 2, 10, QLatin1Char('0')), {a()});
    const QStringList after =
        first + QStringList{"sidebarRow:loose:arrived 00", "sidebarRow:loose:arrived 39"};
    waitUntil([&] { return misplaced(after).isEmpty(); }, 5000);
    EXPECT_EQ(misplaced(after).join("; ").toStdString(), "");
}

TEST_F(LibrarySidebarWindowTest, FolderMenusPinUnpinAndTagEveryVideo)
{
    choose("recent:" + trips, "pin");
    // Pinning puts the folder in front of Garden and takes it out of the recent list. The saved
    // state is read at once, without a wait, so the action has to save before it returns.
    EXPECT_EQ(savedList("pinned"), (QStringList{trips, garden}));
    EXPECT_EQ(savedList("recent"), QStringList{});

    choose("pinned:" + trips, "unpin");
    EXPECT_EQ(savedList("pinned"), QStringList{garden});
    // The row must be gone before the next right-click, since the rows below it move up as it
    // leaves.
    ASSERT_TRUE(waitUntil([&] { return find("sidebarRow:pinned:" + trips) == nullptr; }));

    choose("pinned:" + garden, "tagAll");
    answer("Tag every video in “Garden”", "garden");
    // The new tag is added behind the one c has already, so "rose" must still be there.
    ASSERT_TRUE(waitUntil([&] { return tags().value(c()).toArray() == QJsonArray{"rose", "garden"}; }));
    program->app().dismissNotice();

    // The moved-files search over this folder alone, with its panel open.
    choose("pinned:" + garden, "findMissing");
    MovedScan* scan = program->duplicates().movedScan();
    // The search is limited by a folder, not by a list of files, so the root is set and the paths
    // are absent.
    EXPECT_EQ(scan->scopeRoot(), garden);
    EXPECT_FALSE(scan->scopePaths().has_value());
    EXPECT_TRUE(program->duplicates().movedExpanded());
    ASSERT_TRUE(waitUntil([&] { return scan->phaseName() == "done"; }));
    EXPECT_FALSE(scan->hasResults()); // nothing under it has gone
}

TEST_F(LibrarySidebarWindowTest, TagMenusFileRenameGatherAndTakeOff)
{
    choose("loose:sunset", "fileUnder:Place", "File under");
    ASSERT_TRUE(waitUntil([&] { return headings().value("sunset") == "Place"; }));

    clickRow("group:Place");
    choose("tag:Place\nsunset", "newHeading", "File under");
    // The answer has spaces and a tab around it, and the file must hold plain "Weather".
    answer("New heading", "  Weather\t");
    ASSERT_TRUE(waitUntil([&] { return headings().value("sunset") == "Weather"; }));

    // A heading that has just been created starts as a closed group, so it is opened before its
    // tag can be reached.
    clickRow("group:Weather");
    choose("tag:Weather\nsunset", "noHeading", "File under");
    // Taking the heading away removes sunset's entry from the file and must leave beach's alone.
    ASSERT_TRUE(waitUntil([&] { return !headings().contains("sunset"); }));
    EXPECT_EQ(headings().value("beach"), "Place");

    choose("loose:rose", "rename");
    answer("Rename tag", "roses");
    ASSERT_TRUE(waitUntil([&] { return tags().value(c()).toArray() == QJsonArray{"roses"}; }));

    choose("loose:sunset", "takeOff");
    // This question needs no text, so the answer is empty. Sunset is on b alone, hence 1 video.
    answer("Take “sunset” off 1 video?", {});
    ASSERT_TRUE(waitUntil([&] { return tags().value(b()).toArray() == QJsonArray{"beach"}; }));

    // The Place group is still open from the earlier click, so beach can be reached directly.
    choose("tag:Place\nbeach", "gather");
    answer("Gather 2 videos into “beach”?", {});
    ASSERT_TRUE(waitUntil(
        [&] { return QFile::exists(trips + "/beach/a.mp4") && QFile::exists(trips + "/beach/b.mp4"); }));
    // Gathering moves the files: the old path is gone, and the tags have to be filed under the new
    // path with the rating kept.
    EXPECT_FALSE(QFile::exists(a()));
    EXPECT_EQ(tags().value(trips + "/beach/a.mp4").toArray(), (QJsonArray{"beach", "Favorite"}));
    program->app().dismissNotice();

    // A reading's menu plays its value.
    clickRow("group:fact:Date");
    choose("reading:fact:Date\n2021", "play");
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {c()}); }));
}

TEST_F(LibrarySidebarWindowTest, TheLibraryHidesOnlyWhileSomethingIsLoaded)
{
    AppModel& app = program->app();
    QQuickItem* hide = item("sidebarHideButton");
    // With nothing loaded there would be nothing to show in the sidebar's place, so its hide
    // button is off.
    EXPECT_FALSE(hide->isEnabled());
    // With nothing loaded the sidebar stays even when the library is switched off.
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    // The setting and what is on show are two things here: the key switches the setting off, yet
    // the sidebar stays. The toggle then switches it back on before a folder is loaded.
    EXPECT_FALSE(app.showLibrary());
    EXPECT_NE(find("librarySidebar"), nullptr);
    click(item("libraryToggle"));
    EXPECT_TRUE(app.showLibrary());

    clickRow("pinned:" + garden);
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::folder, {c()}); }));
    ASSERT_TRUE(waitUntil([&] { return hide->isEnabled(); }));
    click(hide);
    EXPECT_FALSE(app.showLibrary());
    // The setting changes at once, but the sidebar leaves the window a little later, so its
    // absence is waited for.
    ASSERT_TRUE(waitUntil([&] { return find("librarySidebar") == nullptr; }));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(app.showLibrary());
    ASSERT_TRUE(waitUntil([&] { return find("librarySidebar") != nullptr; }));
    click(item("libraryToggle"));
    EXPECT_FALSE(app.showLibrary());
}

TEST_F(LibrarySidebarWindowTest, PeopleRowsShowTheirFacesAndAreReachedByKeys)
{
    // rose has a face picture; Zed's picture file is no image; "rose" is a tag of c.
    const QString face = "ab" + QString(62, u'0');
    const QString broken = "cd" + QString(62, u'1');
    QDir().mkpath(support.file("faces/ab"));
    QDir().mkpath(support.file("faces/cd"));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(support.file("faces/ab/" + face + ".jpg")));
    // The file exists under the right name but cannot be decoded. The row must then report no
    // picture, so checking that the file is there would not be enough.
    writeAll(support.file("faces/cd/" + broken + ".jpg"), "not a picture");
    writeAll(bundle("faces.json"),
             QJsonDocument(QJsonObject{{"rose", QJsonArray{face}}, {"Zed", QJsonArray{broken}}}).toJson());
    FaceStore* faces = program->people().faceStore();
    bool reloaded = false;
    faces->reload([&] { reloaded = true; });
    // Waiting for the callback alone would not show that both people were read. The names come
    // sorted ignoring case, with rose before Zed.
    ASSERT_TRUE(waitUntil([&] { return reloaded && faces->names() == QStringList({"rose", "Zed"}); }));

    QQuickItem* rose = settled("sidebarRow:person:rose");
    ASSERT_NE(rose, nullptr);
    // The number counts the videos tagged with the name, and only c carries rose.
    EXPECT_EQ(rose->property("title").toString(), "rose (1)");
    EXPECT_TRUE(rose->property("picture").toBool());
    EXPECT_TRUE(settled("sidebarRow:person:Zed") != nullptr);
    EXPECT_FALSE(item("sidebarRow:person:Zed")->property("picture").toBool());
    // A person's name is no loose tag.
    EXPECT_EQ(find("sidebarRow:loose:rose"), nullptr);
    EXPECT_NE(find("sidebarRow:loose:sunset"), nullptr);

    // A face seen only in a hidden video shows no picture while the hidden list is locked.
    faces->recordPeopleSeen({face}, c());
    program->app().library()->hideVideos({c()});
    // The check that follows depends on the lock being shut; with the hidden list unlocked the
    // picture could rightly stay.
    ASSERT_FALSE(program->app().library()->lock()->isUnlocked());
    ASSERT_TRUE(waitUntil([&] { return !item("sidebarRow:person:rose")->property("picture").toBool(); }));
    program->app().library()->unhideVideos({c()});
    ASSERT_TRUE(waitUntil([&] { return item("sidebarRow:person:rose")->property("picture").toBool(); }));

    // Keys: into the list, down to Rose, Return plays her videos, the Menu key opens her menu.
    QQuickItem* list = item("librarySidebarList");
    // The number of presses is limited, so a list that cannot be reached fails the assertion below
    // instead of looping for ever.
    for (int presses = 0; presses < 10 && !list->hasActiveFocus(); ++presses)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    auto model = qobject_cast<LibrarySidebarModel*>(list->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    // The row's index comes from the model the list itself shows, so the test does not depend on
    // how many rows stand above it.
    const int roseRow = model->indexOfRow("person:rose");
    for (int presses = 0; presses < 40 && list->property("currentIndex").toInt() != roseRow; ++presses)
        QTest::keyClick(window, Qt::Key_Down);
    ASSERT_EQ(list->property("currentIndex").toInt(), roseRow);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return loaded(PlayMode::tag, {c()}); }));
    EXPECT_EQ(player().tagName(), "rose");
    // The keys stay with the list while it plays.
    EXPECT_TRUE(list->hasActiveFocus());

    QTest::keyClick(window, Qt::Key_Menu);
    ASSERT_NE(menuItemTitled("Train Tags from “rose”"), nullptr);
    ASSERT_NE(menuItemTitled("Remove Name from Videos…"), nullptr);
    clickMenuItem("sidebarMenu:takeOff");
    answer("Take “rose” off 1 video?", {});
    ASSERT_TRUE(waitUntil([&] { return tags().value(c()).toArray().isEmpty(); }));
    // The row stays with a count of 0, because people come from faces.json and not from the tags
    // that were taken off.
    EXPECT_TRUE(waitUntil(
        [&] { return item("sidebarRow:person:rose")->property("title").toString() == "rose (0)"; }));

    // Escape hands the keys back to the player.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(list->hasActiveFocus());
}
