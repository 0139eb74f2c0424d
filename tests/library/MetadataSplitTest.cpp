// The readings record and the pure separation of metadata-like tags.

#include "library/MetadataSplit.h"

#include "library/MetadataFacts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace brc;
using MetadataSplit::Origins;
using Origin = TagProvenance::Origin;

namespace {

// Keeps the list's order, so comparing two rendered lists checks order as well as content, and a
// failed expectation prints readable text.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// QHash has no fixed iteration order, so the keys are sorted to make equal stores render alike;
// the values keep their order. A key with an empty list still shows, as "a: []", so it differs
// from a missing key.
std::string show(const QHash<QString, QStringList>& store)
{
    QStringList keys = store.keys();
    keys.sort();
    QStringList rows;
    for (const QString& key : keys)
        rows.append(key + ": [" + store.value(key).join(", ") + "]");
    return ("{" + rows.join("; ") + "}").toStdString();
}

// JSON that does not parse gives a null document, whose object() is empty. A typo in a literal
// therefore looks the same here as a record without "facts".
std::optional<MetadataFacts> decode(const char* json)
{
    return MetadataFacts::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

// ---- MetadataFacts

TEST(MetadataFacts, SettingCleansTheList)
{
    // In stored, nullopt means that the key must be gone, not that it holds an empty list.
    struct Case {
        QStringList values;
        std::optional<QStringList> stored;
    };
    const Case cases[] = {
        {{" Kyoto ", "kyoto", "", "KYOTO"}, QStringList{"Kyoto"}},
        {{}, std::nullopt},
        {{"   "}, std::nullopt},
        {{"\tTokyo\t", "Japan"}, QStringList{"Tokyo", "Japan"}},
        {{"New York", "New  York"}, QStringList{"New York", "New  York"}},
        {{"Kyoto\n"}, QStringList{"Kyoto\n"}},
        // Clean values before the first that is trimmed or left out stay, in their order.
        {{"Japan", "Tokyo"}, QStringList{"Japan", "Tokyo"}},
        {{"Japan", " Tokyo", "JAPAN", "Osaka"}, QStringList{"Japan", "Tokyo", "Osaka"}},
        {{"Japan", "", "Tokyo", "tokyo "}, QStringList{"Japan", "Tokyo"}},
        {{"Japan", "Tokyo", "japan"}, QStringList{"Japan", "Tokyo"}},
    };
    for (const Case& c : cases) {
        MetadataFacts facts;
        // The old value is there to be lost: the filled cases show that set replaces rather than
        // appends, and the empty ones that it removes the entry.
        facts.byKey.insert("a", {"old"});
        facts.set(c.values, "a");
        if (c.stored)
            EXPECT_EQ(show(facts.byKey.value("a")), show(*c.stored)) << show(c.values);
        else
            EXPECT_FALSE(facts.byKey.contains("a")) << show(c.values);
    }
}

TEST(MetadataFacts, InitCleansEveryEntryAndDropsEmptyKeys)
{
    // "2024 " trims to a repeat of "2024" and is left out; "  " trims to nothing, which leaves "a"
    // without values and drops the key.
    const MetadataFacts facts(QHash<QString, QStringList>{{"a", {"  "}}, {"b", {"2024", "2024 "}}});
    EXPECT_EQ(show(facts.byKey), show(QHash<QString, QStringList>{{"b", {"2024"}}}));
    EXPECT_TRUE(MetadataFacts(QHash<QString, QStringList>{}).byKey.isEmpty());
}

TEST(MetadataFacts, DecodingNeedsFactsAndKeepsListsAsTheyStand)
{
    ASSERT_TRUE(decode(R"({"facts": {}})").has_value());
    EXPECT_TRUE(decode(R"({"facts": {}})")->byKey.isEmpty());
    EXPECT_FALSE(decode(R"({})").has_value());
    EXPECT_FALSE(decode(R"({"facts": {"a": [1]}})").has_value());
    // Unlike set, decoding does not clean: "X" repeats "x" but for case, and both survive.
    const auto raw = decode(R"({"facts": {"a": ["x", "X"]}})");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(show(raw->byKey.value("a")), show({"x", "X"}));

    MetadataFacts facts;
    // A path serves as one plain key; its slashes and dot do not nest the JSON.
    facts.set({"2024", "Kyoto"}, "Share/Trips/clip.mov");
    EXPECT_EQ(MetadataFacts::fromJson(facts.toJson()), std::optional<MetadataFacts>(facts));
    EXPECT_EQ(QJsonDocument(facts.toJson().toObject()).toJson(QJsonDocument::Compact),
              R"({"facts":{"Share/Trips/clip.mov":["2024","Kyoto"]}})");
}

TEST(MetadataFacts, KeysHoldingAValueIgnoreCaseWithoutTrimming)
{
    MetadataFacts facts;
    facts.byKey = {{"a", {"Kyoto", "2024"}}, {"b", {"kyoto"}}, {"c", {"Osaka"}}};
    // The keys come out of a hash, so their order has to be fixed before comparing.
    QStringList keys = facts.keysHolding("KYOTO");
    keys.sort();
    EXPECT_EQ(show(keys), show({"a", "b"}));
    EXPECT_TRUE(facts.keysHolding(" Kyoto").isEmpty());
}

// ---- split

TEST(MetadataSplit, SplittingMovesDatesCamerasAndQualities)
{
    const TagStore tags{{"a", {"2024", "May 2024", "4K", "iPhone 15 Pro", "Kyoto", "Beach party"}}};
    const MetadataSplit::Result result = MetadataSplit::split(tags, {});
    EXPECT_EQ(show(result.tags), show(TagStore{{"a", {"Kyoto", "Beach party"}}}));
    EXPECT_EQ(show(result.facts), show(TagStore{{"a", {"2024", "May 2024", "4K", "iPhone 15 Pro"}}}));
    EXPECT_EQ(result.moved, 4);
    EXPECT_EQ(result.videos, 1);
    // The names are sorted without regard to case, not listed in tag order: by character code "May
    // 2024" would come before "iPhone 15 Pro".
    EXPECT_EQ(show(result.names), show({"2024", "4K", "iPhone 15 Pro", "May 2024"}));
}

TEST(MetadataSplit, ProvenanceMovesExactlyTheRecordedTag)
{
    const TagStore tags{{"a", {"2024", "Kyoto", "Beach party"}}, {"b", {"Kyoto"}}};
    // "Kyoto" does not look like metadata, so the recorded origin alone moves it, while "2024"
    // goes by its looks without any record.
    const Origins exact{{"a", {{"Kyoto", Origin::metadata}}}};
    const MetadataSplit::Result moved = MetadataSplit::split(tags, exact);
    EXPECT_EQ(show(moved.facts), show(TagStore{{"a", {"2024", "Kyoto"}}}));
    // Only video a's provenance names it: b keeps its tag.
    EXPECT_EQ(show(moved.tags), show(TagStore{{"a", {"Beach party"}}, {"b", {"Kyoto"}}}));

    // Provenance is matched with case: "kyoto" does not name the tag "Kyoto", so just "2024"
    // moves.
    const Origins otherCase{{"a", {{"kyoto", Origin::metadata}}}};
    EXPECT_EQ(show(MetadataSplit::split(tags, otherCase).facts), show(TagStore{{"a", {"2024"}}}));
}

TEST(MetadataSplit, WhatStaysATag)
{
    struct Case {
        const char* tag;
        bool moves;
    };
    // The whole tag has to match, not a part of it: a year beside other words stays. Case and
    // surrounding spaces do not count, as " hd " and "SLOW MOTION" show, but "Sony-A7" with a
    // hyphen is not taken for "Sony A7".
    const Case cases[] = {
        {"Summer 2024", false}, {"2024 trip", false}, {"Sony A7", true},     {"Sony-A7", false},
        {"Kyoto", false},       {" hd ", true},       {"SLOW MOTION", true}, {"iphones", false},
    };
    for (const Case& c : cases) {
        // With no provenance given, split and isMetadataLike must agree on each tag.
        const MetadataSplit::Result result = MetadataSplit::split(TagStore{{"a", {c.tag}}}, {});
        EXPECT_EQ(result.moved, c.moves ? 1 : 0) << c.tag;
        EXPECT_EQ(MetadataSplit::isMetadataLike(c.tag), c.moves) << c.tag;
    }
}

TEST(MetadataSplit, EmptyAndFullyMovedVideosLeaveTheTable)
{
    // The two videos counted are a and c, which lose tags; b had none to lose and merely leaves
    // the table. The three moves are "2024" and "4K" from a and "4k" from c.
    const TagStore tags{{"a", {"2024", "4K"}}, {"b", {}}, {"c", {"4k", "dog"}}};
    const MetadataSplit::Result result = MetadataSplit::split(tags, {});
    EXPECT_EQ(show(result.tags), show(TagStore{{"c", {"dog"}}}));
    EXPECT_EQ(result.videos, 2);
    EXPECT_EQ(result.moved, 3);
    // Two spellings that differ only in case are two names; the sort ignores case.
    EXPECT_EQ(show(result.names), show({"2024", "4K", "4k"}));
}

TEST(MetadataSplit, RestoreDropsTagsThatAreAlsoTheVideosReadings)
{
    const TagStore tags{{"a", {"2024", "Kyoto"}}};
    EXPECT_EQ(show(MetadataSplit::restore(tags, {{"a", {"2024"}}})), show(TagStore{{"a", {"Kyoto"}}}));
    // Being a reading is not enough to drop a tag here: "Kyoto", which isMetadataLike refuses,
    // stays.
    EXPECT_EQ(show(MetadataSplit::restore(tags, {{"a", {"Kyoto"}}})), show(tags));
    // Readings count for their own video: those of b leave a's tags alone.
    EXPECT_EQ(show(MetadataSplit::restore(tags, {{"b", {"2024"}}})), show(tags));
    // A video whose last tag is dropped leaves the table instead of staying with an empty list.
    EXPECT_EQ(show(MetadataSplit::dropReadingDuplicates({{"a", {"2024"}}}, {{"a", {"2024"}}})),
              show(TagStore{}));
    // Tags and readings are compared without case, so "4k" is a duplicate of "4K".
    EXPECT_EQ(show(MetadataSplit::dropReadingDuplicates({{"a", {"4k", "SONY"}}}, {{"a", {"4K", "sony"}}})),
              show(TagStore{}));
}

// ---- the summary record

TEST(MetadataSplit, TheSummaryDateCountsFrom2001)
{
    const QDateTime newYear2025(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // The 24 years from 2001 to 2024 hold 6 leap days: 24 * 365 + 6 = 8766 days of 86400 seconds,
    // or 757382400.
    EXPECT_EQ(MetadataSplit::Summary::dateFromMSecsSinceEpoch(newYear2025.toMSecsSinceEpoch()), 757382400.0);

    // Half a second must survive as 500 milliseconds. A double holds .5 exactly, so the
    // comparisons below can ask for equality.
    MetadataSplit::Summary summary{757382400.5, 3, 2, {"2024", "4K"}};
    EXPECT_EQ(summary.msecsSinceEpoch(), newYear2025.toMSecsSinceEpoch() + 500);
    const QJsonObject json = summary.toJson().toObject();
    EXPECT_EQ(json.value("date").toDouble(), 757382400.5);
    EXPECT_EQ(MetadataSplit::Summary::fromJson(json), std::optional<MetadataSplit::Summary>(summary));
}

TEST(MetadataSplit, ASummaryNeedsEveryField)
{
    const QJsonObject whole{{"date", 757382400}, {"moved", 3}, {"videos", 2}, {"names", QJsonArray{"4K"}}};
    EXPECT_TRUE(MetadataSplit::Summary::fromJson(whole).has_value());
    for (const char* key : {"date", "moved", "videos", "names"}) {
        QJsonObject missing = whole;
        missing.remove(key);
        EXPECT_FALSE(MetadataSplit::Summary::fromJson(missing).has_value()) << key;
    }
    // A date written as text is refused, even one in ISO form; the field has to be a number.
    QJsonObject text = whole;
    text.insert("date", "2025-01-01T00:00:00Z");
    EXPECT_FALSE(MetadataSplit::Summary::fromJson(text).has_value());
    QJsonObject fraction = whole;
    // A count with a fraction refuses the record rather than being cut to 1.
    fraction.insert("moved", 1.5);
    EXPECT_FALSE(MetadataSplit::Summary::fromJson(fraction).has_value());
    QJsonObject number = whole;
    // One name that is not a string refuses the whole record; it is not skipped.
    number.insert("names", QJsonArray{1});
    EXPECT_FALSE(MetadataSplit::Summary::fromJson(number).has_value());
}
