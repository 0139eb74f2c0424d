// The word tables and the pure tests that sort tags and readings into kinds.

#include "library/TagKinds.h"

#include <gtest/gtest.h>

using namespace brc;

namespace {

// Lists are compared as one text, so order counts as well as content, and a failure prints both
// lists in full.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

std::string showSections(const QList<ReadingSection>& sections)
{
    QStringList rows;
    for (const ReadingSection& section : sections)
        rows.append(section.title + ": [" + section.values.join(", ") + "]");
    return rows.join("; ").toStdString();
}

// A QSet iterates in no fixed order, so its words are sorted before they are compared with a
// written-out list.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

TEST(TagKinds, TheConstantWordTables)
{
    EXPECT_EQ(show(sorted(qualityWords())),
              show({"1080p", "480p", "4k", "720p", "hd", "landscape", "portrait", "sd", "slow motion",
                    "slow-mo", "time-lapse", "timelapse"}));
    EXPECT_EQ(show(sorted(cameraWords())),
              show({"canon", "dji", "fujifilm", "gopro", "insta360", "ipad", "iphone", "leica", "nikon",
                    "olympus", "panasonic", "pixel", "ray-ban", "samsung", "sony"}));
    // The size catches a word added or dropped that the six samples below would miss.
    EXPECT_EQ(eventWords().size(), 22);
    for (const char* word : {"birthday", "new year", "whale watching", "home repair", "mahjong", "ndp"})
        EXPECT_TRUE(eventWords().contains(word)) << word;
    // Compared without sorting, so the order of the suffixes is checked too.
    EXPECT_EQ(show(placeSuffixes()),
              show({"beach", "park", "lake", "falls", "island", "mountain", "mountains", "bay", "harbour",
                    "harbor", "city", "airport", "hotel", "restaurant", "temple", "museum", "zoo"}));
}

TEST(TagKinds, ThePlatformTables)
{
    for (const char* name : {"japan", "france", "usa", "us", "uk", "uae", "holland", "korea"})
        EXPECT_TRUE(countryNames().contains(name)) << name;
    // Area codes are not regions.
    EXPECT_FALSE(countryNames().contains("world"));
    EXPECT_FALSE(countryNames().contains("latin america"));
    for (const char* city : {"new york", "tokyo", "london", "los angeles"})
        EXPECT_TRUE(timeZoneCities().contains(city)) << city;
    // Time zone ids look like America/New_York: the city part belongs in the table, the area
    // before the slash does not.
    EXPECT_FALSE(timeZoneCities().contains("america"));
}

TEST(TagKinds, DateLikeTags)
{
    struct Case {
        const char* tag;
        bool dateLike;
    };
    // A bare year counts from 1900 to 2100, both included, with spaces or tabs around it, but not
    // with a newline after it. The month must be a full English name, in any case, before the year
    // and parted from it by spaces. The year after a month is read as a number, so "02024" and
    // "+2024" pass there.
    const Case cases[] = {
        {"2024", true},
        {" 2024 ", true},
        {"\t1900\t", true},
        {"2100", true},
        {"1899", false},
        {"2101", false},
        {"20240", false},
        {"+999", false},
        {"May 2024", true},
        {"may 2024", true},
        {"DECEMBER 1999", true},
        {"May  2024", true},
        {"May 02024", true},
        {"May +2024", true},
        {"2024 May", false},
        {"Mai 2024", false},
        {"May 2024 trip", false},
        {"Sept 2024", false},
        {"May 1850", false},
        {"May\t2024", false},
        {"Summer 2024", false},
        {"2024 trip", false},
        {"", false},
        {"2024\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDateLikeTag(c.tag), c.dateLike) << "‘" << c.tag << "’";
}

TEST(TagKinds, YearsAndMonthsInText)
{
    struct YearCase {
        const char* text;
        std::optional<int> year;
    };
    // The year must stand as a word of its own: a hyphen ends a word, while a letter, a digit or
    // an underscore beside it does not. The first year found wins. 2100 is refused here although
    // isDateLikeTag takes it, which is why such a date can end up without a year when readings are
    // sorted.
    const YearCase years[] = {
        {"Trip 2024-05", 2024}, {"2024", 2024},          {"IMG_2024", std::nullopt}, {"20245", std::nullopt},
        {"1850", std::nullopt}, {"1999 and 2005", 1999}, {"May 2100", std::nullopt}, {"x2024", std::nullopt},
    };
    for (const YearCase& c : years)
        EXPECT_EQ(yearInText(c.text), c.year) << "‘" << c.text << "’";

    struct MonthCase {
        const char* text;
        std::optional<int> month;
    };
    // The month may stand anywhere in the text and the first one wins. Words part at spaces only,
    // so the comma in "may, 2024" stays on the word and spoils the match.
    const MonthCase months[] = {
        {"May 2024", 5},
        {"2024 may", 5},
        {"DECEMBER", 12},
        {"Mai 2024", std::nullopt},
        {"January", 1},
        {"sept 2024", std::nullopt},
        {"may, 2024", std::nullopt},
        {"june july", 6},
        {"", std::nullopt},
    };
    for (const MonthCase& c : months)
        EXPECT_EQ(monthInText(c.text), c.month) << "‘" << c.text << "’";
}

TEST(TagKinds, TheCameraAndQualityTestTakesWholeWords)
{
    struct Case {
        const char* normalised;
        bool holds;
    };
    // Words part at spaces, not hyphens, so "sony a7" matches through "sony" but "sony-a7" is one
    // unknown word. Entries of two words, such as "slow motion", match as well.
    const Case cases[] = {
        {"4k", true},       {"iphone 15 pro", true}, {"iphones", false},   {"sony a7", true},
        {"sony-a7", false}, {"slow motion", true},   {"ipad-mini", false}, {"my  gopro", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCameraOrQuality(c.normalised), c.holds) << c.normalised;
}

TEST(TagKinds, MetadataTagKinds)
{
    struct Case {
        const char* value;
        const char* kind;
    };
    // Unlike isCameraOrQuality, this takes raw values: case and outer blanks do not matter. Place
    // is what remains when no other test holds, so even an empty value gets it.
    const Case cases[] = {
        {"2024", "Date"},
        {"May 2024", "Date"},
        {"4K", "Camera & Quality"},
        {"iPhone 15 Pro", "Camera & Quality"},
        {"Sony", "Camera & Quality"},
        {"Slow-mo", "Camera & Quality"},
        {" 1080P\t", "Camera & Quality"},
        {"Kyoto", "Place"},
        {"", "Place"},
        {"ipad-mini", "Place"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataTagKind(c.value), c.kind) << "‘" << c.value << "’";
}

TEST(TagKinds, TagKindsTryTheirTestsInOrder)
{
    // Both sets hold lower-cased names, while the tags below come with capitals, so the lookup has
    // to fold the tag's case.
    const QSet<QString> people{"paris", "anna"};
    const QSet<QString> placeTags{"grandma's", "party"};
    struct Case {
        const char* tag;
        std::optional<QString> kind;
    };
    // The last word decides between place and event: "Birthday at the beach" ends in a place
    // suffix and is a Place, "Beach birthday" does not and falls through to Event. A single event
    // word may stand among others, but the two-word "new year" counts only as the whole tag, so
    // "Chinese New Year" has no kind.
    const Case cases[] = {
        {"2024", "Date"},
        {"Anna", "Person"},
        {"Paris", "Person"}, // the person test comes before the city test
        {"Japan", "Place"},
        {"USA", "Place"},
        {"Holland", "Place"},
        {"New York", "Place"},
        {"Grandma's", "Place"},
        {"Party", "Place"}, // a place tag wins over the event word
        {"Portrait", "Camera & Quality"},
        {"Landscape", "Camera & Quality"},
        {"Wedding", "Event"},
        {"new year", "Event"},
        {"Beach birthday", "Event"},
        {"Birthday at the beach", "Place"},
        {"Central Park", "Place"},
        {"Chinese New Year", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagKind(c.tag, people, placeTags), c.kind) << "‘" << c.tag << "’";
    // An empty tag has no kind of its own, yet it is still looked up in both sets.
    EXPECT_EQ(tagKind("", {""}, {}), std::optional<QString>("Person"));
    EXPECT_EQ(tagKind("", {}, {""}), std::optional<QString>("Place"));
}

TEST(TagKinds, MergingIgnoresCaseAndKeepsTheOrder)
{
    // The first spelling met wins: "kyoto" gives way to the base list's "Kyoto", and "JAPAN" to
    // the "Japan" added just before it.
    EXPECT_EQ(show(mergeTagsCaseInsensitive({"Kyoto"}, {"kyoto", "Japan", "JAPAN"})),
              show({"Kyoto", "Japan"}));
    // Nothing is trimmed and the base list is not cleaned.
    EXPECT_EQ(show(mergeTagsCaseInsensitive({"a", "A"}, {" a", "b"})), show({"a", "A", " a", "b"}));
    EXPECT_EQ(show(mergeTagsCaseInsensitive({}, {})), show({}));
}

TEST(TagKinds, ReadingSectionsGroupAndOrderTheNames)
{
    // Names as the library lists them: lower-cased code-point order.
    const QStringList names{"2023", "2024", "4K", "canon", "Japan", "kyoto", "May 2024", "Osaka", "Sony"};
    // Dates are regrouped by year, newest first, so "2023" moves from first to last; the other
    // sections keep the order of the names given.
    const QList<ReadingSection> expected{
        {"Date", {"2024", "May 2024", "2023"}},
        {"Camera & Quality", {"4K", "canon", "Sony"}},
        {"Place", {"Japan", "kyoto", "Osaka"}},
    };
    EXPECT_EQ(showSections(readingSections(names)), showSections(expected));

    // A section with no values is left out; a date without a year found (2100) comes last.
    EXPECT_EQ(showSections(readingSections({"2100", "1999", "December 2099"})),
              showSections(QList<ReadingSection>{{"Date", {"December 2099", "1999", "2100"}}}));
    EXPECT_TRUE(readingSections({}).isEmpty());
}
