/*
 * Checks which other videos are picked as examples for the tags one video lacks, and how many of
 * them. Each test passes a table of tags per video and a Frames callback that makes up hashes from
 * the video's key, so a result can be compared whole by building the same hashes again.
 */
#include "library/TagCarrierSamples.h"

#include <gtest/gtest.h>

using namespace brc;

namespace {

// Numbers from 0, so count 2 for a.mp4 gives a.mp4#0 and a.mp4#1; a shorter list is the start of a
// longer one.
QStringList hashesOf(const QString& key, int count)
{
    QStringList hashes;
    for (int i = 0; i < count; ++i)
        hashes.append(key + QStringLiteral("#%1").arg(i));
    return hashes;
}

// Every video has three analysed frames unless the table below says otherwise.
struct Frames {
    // Holds only the videos that differ from three frames; an entry of 0 gives an empty list.
    QHash<QString, int> counts;
    QStringList operator()(const QString& key) const { return hashesOf(key, counts.value(key, 3)); }
};

} // namespace

TEST(TagCarrierSamples, TagsTheVideoLacksGetOtherVideosAsCarriers)
{
    const QHash<QString, QStringList> tags{
        {"now.mp4", {"beach", "Sunset"}},
        {"a.mp4", {"beach", "dog"}},     // dog lacking
        {"b.mp4", {"sunset", "Sunset"}}, // sunset lacking: membership is exact
        {"c.mp4", {"beach"}},            // nothing lacking
        {"bare.mp4", {"dog", "cat"}},    // no analysed frames: never a carrier
    };
    const auto samples =
        sampleTagCarriers("now.mp4", tags, carriersPerTag, hashesPerCarrier, Frames{{{"bare.mp4", 0}}});
    const TagCarrierSamples expected{
        {"dog", {{"a.mp4", hashesOf("a.mp4", 3)}}},
        {"sunset", {{"b.mp4", hashesOf("b.mp4", 3)}}},
    };
    EXPECT_EQ(samples, expected);
}

TEST(TagCarrierSamples, LimitsCarriersPerTagAndHashesPerCarrier)
{
    QHash<QString, QStringList> tags{{"now.mp4", {}}};
    Frames frames;
    // Twelve videos with 25 frames each exceed both limits, so each limit has something to cut.
    for (int i = 0; i < 12; ++i) {
        const QString key = QStringLiteral("v%1.mp4").arg(i);
        tags.insert(key, {"beach"});
        frames.counts.insert(key, 25);
    }
    const auto samples = sampleTagCarriers("now.mp4", tags, carriersPerTag, hashesPerCarrier, frames);
    ASSERT_EQ(samples.size(), 1u);
    const auto& carriers = samples.at("beach");
    EXPECT_EQ(carriers.size(), 8u);
    // Which eight of the twelve are picked is left open, but each must bring its first ten hashes
    // in order.
    for (const auto& [key, hashes] : carriers)
        EXPECT_EQ(hashes, hashesOf(key, 10)) << key.toStdString();
}

TEST(TagCarrierSamples, EmptyResults)
{
    struct Case {
        const char* name;
        QHash<QString, QStringList> tags;
        int perTag;
    };
    const Case cases[] = {
        {"empty table", {}, 8},
        {"only the current video", {{"now.mp4", {"beach"}}}, 8},
        {"a tag only the current video carries", {{"now.mp4", {"beach"}}, {"a.mp4", {"beach"}}}, 8},
        {"no carriers allowed", {{"now.mp4", {}}, {"a.mp4", {"beach"}}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sampleTagCarriers("now.mp4", c.tags, c.perTag, hashesPerCarrier, Frames{}).empty())
            << c.name;
}
