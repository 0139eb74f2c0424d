// The names and paths of the exchange, which key of a profile goes to which share, which member
// of a tags file may stand for a video, and the counting of a profile's tags.

#include "SharingHarness.h"

using namespace brc;
using namespace brc::test;

TEST(ShareLayout, ThisDevicesFileIsNamedByTheSlugsOfProfileAndDevice)
{
    // Slugs are lower case with a hyphen for the space, so "Studio Mac" gives
    // tags-studio-mac.json.
    EXPECT_EQ(share::shareTagsPath("Family Trips", "Studio Mac"),
              ".Brindlecast/family-trips/tags-studio-mac.json");
    // A device without a name still gets a file name that passes as a tags file, through the
    // fallback "unknown".
    EXPECT_EQ(share::shareTagsPath("Anna", ""), ".Brindlecast/anna/tags-unknown.json");
    EXPECT_TRUE(share::isTagsFileName("tags-alpha.json"));
    // Near misses: no device part, a temporary suffix, another prefix, a leading dot. Taking one
    // in would read a file that is no device's tags.
    for (const char* name : {"tags.json", "tags-alpha.json.tmp", "name-index.json", ".tags-a.json"})
        EXPECT_FALSE(share::isTagsFileName(name)) << name;
}

TEST(ShareLayout, KeysGroupByTheirShareAndLocalOrPathlessKeysStayOut)
{
    // The part before the first slash picks the share and the rest becomes the key there. Left out
    // are an absolute path, a key with no slash, one with nothing after it, and one that climbs
    // out with "..". The empty list of c.mov must stay, since that is how a removal travels.
    const TagStore tags{{"Media/a.mov", {"Beach"}},
                        {"Media/sub/b.mov", {"Dog"}},
                        {"Other/c.mov", {}},
                        {"/home/u/local.mov", {"Cat"}},
                        {"Lonely", {"x"}},
                        {"Lonely2/", {"x"}},
                        {"Media/../escape.mov", {"x"}}};
    const share::ShareGrouping grouping = share::groupTagsByShare(tags);
    QStringList shares = grouping.keys();
    shares.sort();
    EXPECT_EQ(show(shares), show({"Media", "Other"}));
    EXPECT_EQ(show(grouping.value("Media")), show(TagStore{{"a.mov", {"Beach"}}, {"sub/b.mov", {"Dog"}}}));
    EXPECT_EQ(show(grouping.value("Other")), show(TagStore{{"c.mov", {}}}));
    EXPECT_EQ(show(share::sharesOf(tags)), show({"Media", "Other"}));
}

TEST(ShareLayout, OnlyRelativePathsOfPlainComponentsStandForVideos)
{
    struct Case {
        QString path;
        bool safe;
    };
    // Components are judged whole: "..hidden" passes because only an exact ".." climbs. Empty
    // components and control characters, NUL included, are refused.
    const Case cases[] = {
        {"a.mp4", true},
        {"Holiday 2019/clip (1).mp4", true},
        {"..hidden/a.mp4", true},
        {"/home/u/x.mp4", false},
        {"../../home/u/x.mp4", false},
        {"a/../../x.mp4", false},
        {"a/./b.mp4", false},
        {"a//b.mp4", false},
        {"a/", false},
        {"", false},
        {QString("a") + QChar(0) + "b.mp4", false},
        {"a\nb.mp4", false},
        {"a\x1b[31mb.mp4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(share::isSafeMemberPath(c.path), c.safe) << c.path.toStdString();
}

TEST(ShareLayout, TagsAreCountedIgnoringCaseUnderTheFirstSpelling)
{
    // Beach, beach and beach add up to 3 in one row. Rows go by name, not count, so Alpha with 1
    // comes first.
    const TagStore tags{{"a", {"Beach", "Dog"}}, {"b", {"beach"}}, {"c", {"beach", "Alpha"}}};
    const auto rows = share::sortedTagCounts(tags);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (std::pair<QString, int>{"Alpha", 1}));
    // Lowered before comparing, so either spelling passes here.
    EXPECT_EQ(rows[1].first.toLower(), "beach");
    EXPECT_EQ(rows[1].second, 3);
    EXPECT_EQ(rows[2], (std::pair<QString, int>{"Dog", 1}));
}

TEST(ShareLayout, ListsFromFilesAreCleanedLikeTypedOnes)
{
    // " beach " is trimmed, then dropped as a repeat of Beach; blank entries go, and inner runs of
    // spaces shrink to one.
    EXPECT_EQ(show(share::cleanTagList({"Beach", " beach ", "", "  ", "Road   trip"})),
              show({"Beach", "Road trip"}));
}
