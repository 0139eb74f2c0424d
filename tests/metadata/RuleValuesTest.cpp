/*
 * Pins down, mostly with tables of inputs and expected answers, how camera names, picture size and
 * rate, position texts, paths and dates become rule values. The table tests loop over local rows
 * and use EXPECT, so a failing row does not hide the rows after it. The row's inputs go into the
 * failure message to tell which one failed. No test leaves state behind for another.
 */
#include "metadata/RuleValues.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace brc {
namespace {

// Keeps an absent value apart from an empty one: nullptr becomes nullopt, while "" becomes a
// QString that is present but empty.
std::optional<QString> text(const char* value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

// The make is left out only when it is exactly "Apple": "APPLE" and "Apple Inc." stay. Both parts
// are trimmed, and a blank part counts as absent, so "Apple" with an empty model gives no label at
// all.
TEST(RuleValues, cameraLabelJoinsMakeAndModelAndLeavesOutApple)
{
    struct Case {
        const char* make;
        const char* model;
        const char* label; // nullptr: none
    };
    const Case cases[] = {
        {"Apple", "iPhone 12", "iPhone 12"},
        {"APPLE", "iPhone 12", "APPLE iPhone 12"},
        {"Apple Inc.", "iPhone 12", "Apple Inc. iPhone 12"},
        {"GoPro", nullptr, "GoPro"},
        {nullptr, nullptr, nullptr},
        {"Apple", "", nullptr},
        {"Apple", nullptr, nullptr},
        {" Canon", "EOS R5 ", "Canon EOS R5"},
        {"Sony", "ILCE-7M4", "Sony ILCE-7M4"},
        {"\t", " ", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cameraLabel(text(c.make), text(c.model)), text(c.label))
            << (c.make ? c.make : "-") << " / " << (c.model ? c.model : "-");
}

// Each height is a lower bound that belongs to its tag: 2160 is "4K", 2159 already "1080p".
// "Slow-mo" needs a rate strictly above 60 and does not depend on height, so 240 lines at 240 fps
// get it alone.
TEST(RuleValues, qualityTagsByHeightAndRate)
{
    struct Case {
        int height;
        double fps;
        QStringList tags;
    };
    const Case cases[] = {
        {2160, 30, {"4K"}},
        {2159, 30, {"1080p"}},
        {1080, 120, {"1080p", "Slow-mo"}},
        {1080, 60, {"1080p"}},
        {1080, 60.01, {"1080p", "Slow-mo"}},
        {720, 25, {"720p"}},
        {719, 25, {"480p"}},
        {480, 25, {"480p"}},
        {479, 25, {}},
        {240, 240, {"Slow-mo"}},
        {0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qualityTags(c.height, c.fps), c.tags) << c.height << " @ " << c.fps;
}

// Space around the text, the closing slash and the first sign may vary, and an altitude is
// ignored. The limits of 90 and 180 degrees are themselves valid. The degrees-and-minutes text
// "+3500.70+13545.61/" is refused: read as decimal degrees, 3500.70 is far beyond 90.
TEST(RuleValues, parseISO6709ReadsDecimalDegreesOnly)
{
    struct Case {
        const char* text;
        std::optional<GeoPosition> position;
    };
    const Case cases[] = {
        {"+35.0116+135.7681/", GeoPosition{35.0116, 135.7681}},
        {"+35.0116+135.7681+043.200/", GeoPosition{35.0116, 135.7681}},
        {"-33.8688+151.2093/", GeoPosition{-33.8688, 151.2093}},
        {" +35.0116+135.7681/\n", GeoPosition{35.0116, 135.7681}},
        {"+90+180/", GeoPosition{90, 180}},
        {"-90-180", GeoPosition{-90, -180}},
        {"35.5+1.5", GeoPosition{35.5, 1.5}},
        // Malformed texts give no position, so they get no place value.
        {"+35.0116/", std::nullopt},
        {"+91.0000+010.0000/", std::nullopt},
        {"+35.0116+180.0001/", std::nullopt},
        {"+35.01 16+135.7681/", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"+3500.70+13545.61/", std::nullopt},
        {"+nan+135.7/", std::nullopt},
        {"+inf+135.7/", std::nullopt},
        {"+0x10+135.7/", std::nullopt},
        {"++35+135/", std::nullopt},
        {"+35.0+abc/", std::nullopt},
        {"garbage", std::nullopt},
        {"+35,01+135,77/", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseISO6709(QString::fromUtf8(c.text)), c.position) << c.text;
}

// The root matches by whole folder names, so "/VX" is not below "/V". A path outside the root
// gives all its folders, and doubled slashes add no empty names.
TEST(RuleValues, folderNamesBelowGivesInnermostFirst)
{
    struct Case {
        const char* path;
        const char* root;
        QStringList names;
    };
    const Case cases[] = {
        {"/V/Trips/2024/Kyoto/clip.mov", "/V", {"Kyoto", "2024", "Trips"}},
        {"/V/Trips/2024/Kyoto/clip.mov", "/V/", {"Kyoto", "2024", "Trips"}},
        {"/V/clip.mov", "/V", {}},
        {"/Other/x/clip.mov", "/V", {"x", "Other"}},
        {"/V//A//clip.mov", "/V", {"A"}},
        {"/VX/A/clip.mov", "/V", {"A", "VX"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderNamesBelow(c.path, c.root), c.names) << c.path << " below " << c.root;
}

// Both dates are built in the system's own time zone, so the expected texts hold wherever the test
// runs.
TEST(RuleValues, monthAndYearInLocalTime)
{
    const QDateTime may = QDateTime(QDate(2024, 5, 10), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(monthYearText(may), "May 2024");
    EXPECT_EQ(yearOfDate(may), 2024);
    // Covers the last month of a year and a time before 1970, which is negative when counted from
    // the epoch.
    const QDateTime december = QDateTime(QDate(1900, 12, 31), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(monthYearText(december), "December 1900");
    EXPECT_EQ(yearOfDate(december), 1900);
}

} // namespace
} // namespace brc
