/*
 * Pins down how sets of equal videos become an offer to discard copies: which copy is kept and for
 * what reason, what the path filter lets through, and which copies still count when the sets are
 * derived again. The first tests work on records built in memory, with at() setting the times and
 * pathOf() turning keys into paths. The DeriveGroups tests write real files, because
 * deriveGroups() is handed fileFacts() there, so links and deleted files take effect.
 */
#include "duplicates/DuplicateSets.h"

#include "TestSupport.h"

using namespace brc;
using namespace brc::test;

namespace {

// The quick fingerprint is the same in each record, so cases differ by time, size and full hash
// alone.
PrintEntry at(double mtime, std::int64_t size = 100, std::optional<QString> full = std::nullopt)
{
    return PrintEntry{size, mtime, "fp", std::move(full), 1};
}

// A key with a leading slash is already a path; any other starts with a volume's name, so
// Media/a.mp4 becomes /Volumes/Media/a.mp4.
QString pathOf(const QString& key)
{
    return key.startsWith(u'/') ? key : "/Volumes/" + key;
}

} // namespace

TEST(DuplicateSets, AutomaticKeeper)
{
    struct Case {
        const char* what;
        QStringList keys;
        QHash<QString, QStringList> tags;
        QHash<QString, PrintEntry> prints;
        QString keeper;
        QString why;
    };
    // Tags decide first, then age, then length. Times 1000.0 and 1001.9 count as equal, so
    // /m/b.mp4 with 8 characters beats /m/long.mp4 with 11; at 1002.0 the gap is no longer under
    // two seconds and the older copy stays. Media/a.mp4 has 11 characters against the 14 of
    // /Users/x/a.mp4, but would lose with the 20 of /Volumes/Media/a.mp4.
    const Case cases[] = {
        {"the only tagged copy, however new",
         {"/a.mp4", "/b.mp4"},
         {{"/b.mp4", {"Beach"}}},
         {{"/a.mp4", at(10)}, {"/b.mp4", at(5000)}},
         "/b.mp4",
         "has tags"},
        {"within two seconds the shorter key wins",
         {"/m/long.mp4", "/m/b.mp4"},
         {},
         {{"/m/long.mp4", at(1000.0)}, {"/m/b.mp4", at(1001.9)}},
         "/m/b.mp4",
         "shortest path"},
        {"exactly two seconds apart is not near",
         {"/m/long.mp4", "/m/b.mp4"},
         {},
         {{"/m/long.mp4", at(1000.0)}, {"/m/b.mp4", at(1002.0)}},
         "/m/long.mp4",
         "oldest"},
        {"two tagged and an older untagged copy",
         {"/old.mp4", "/t1.mp4", "/t22.mp4"},
         {{"/t1.mp4", {"x"}}, {"/t22.mp4", {"y"}}},
         {{"/old.mp4", at(1)}, {"/t1.mp4", at(500)}, {"/t22.mp4", at(100)}},
         "/t22.mp4",
         "oldest of the tagged"},
        {"a copy without a record counts as time 0",
         {"/a.mp4", "/b.mp4"},
         {},
         {{"/a.mp4", at(1000)}},
         "/b.mp4",
         "oldest"},
        {"a share key is measured without the volume folder",
         {"/Users/x/a.mp4", "Media/a.mp4"},
         {},
         {{"/Users/x/a.mp4", at(1)}, {"Media/a.mp4", at(1)}},
         "Media/a.mp4",
         "shortest path"},
        {"equal lengths: the key that sorts first",
         {"/m/c.mp4", "/m/b.mp4"},
         {},
         {},
         "/m/b.mp4",
         "shortest path"},
    };
    for (const Case& c : cases) {
        const Keeper keeper = pickKeeper(
            c.keys, [&](const QString& k) { return c.tags.value(k); }, c.prints);
        EXPECT_EQ(keeper.key, c.keeper) << c.what;
        EXPECT_EQ(keeper.why, c.why) << c.what;
    }
}

TEST(DuplicateSets, KeepPolicies)
{
    const QStringList keys{"/a/long-name.mp4", "/b.mp4", "/c/tagged.mp4"};
    const QHash<QString, QStringList> tags{{"/c/tagged.mp4", {"x"}}};
    // The first two times are half a second apart: near enough for the automatic rule to go by
    // length, while oldestCopy must still tell them apart.
    const QHash<QString, PrintEntry> prints{
        {"/a/long-name.mp4", at(100.0)}, {"/b.mp4", at(100.5)}, {"/c/tagged.mp4", at(900)}};
    auto tagsOf = [&](const QString& k) { return tags.value(k); };
    EXPECT_EQ(policyKeeper(KeepPolicy::taggedCopy, keys, tagsOf, prints), "/c/tagged.mp4");
    EXPECT_EQ(policyKeeper(KeepPolicy::oldestCopy, keys, tagsOf, prints), "/a/long-name.mp4");
    EXPECT_EQ(policyKeeper(KeepPolicy::shortestPath, keys, tagsOf, prints), "/b.mp4");
    // No copy tagged: the automatic rule decides.
    EXPECT_EQ(policyKeeper(
                  KeepPolicy::taggedCopy, keys, [](const QString&) { return QStringList(); }, prints),
              "/b.mp4");
    // Equal times: the earlier copy in key order.
    EXPECT_EQ(policyKeeper(KeepPolicy::oldestCopy, {"/x.mp4", "/y.mp4"}, tagsOf, {}), "/x.mp4");
}

TEST(DuplicateSets, FilterMatchesAnyCopysPathIgnoringCase)
{
    DupeGroup media{.id = "media/a.mp4", .keys = {"media/a.mp4", "/home/a.mp4"}};
    DupeGroup local{.id = "/x/b.mp4", .keys = {"/x/b.mp4", "/y/b.mp4"}};
    const QList<DupeGroup> groups{media, local};
    // Blanks around the text are cut off before matching, and one matching copy brings in its
    // whole group, /home/a.mp4 included.
    EXPECT_EQ(filterGroups(groups, "  MEDIA\t", pathOf), QList<DupeGroup>{media});
    // Nothing is left after trimming, which means no filter rather than no match.
    EXPECT_EQ(filterGroups(groups, "   ", pathOf), groups);
    EXPECT_EQ(filterGroups(groups, "b.MP4", pathOf), QList<DupeGroup>{local});
    EXPECT_TRUE(filterGroups(groups, "nothing", pathOf).isEmpty());
}

TEST(DuplicateSets, KeepingACopyDoomsTheRest)
{
    DupeGroup group{.id = "/a", .keys = {"/a", "/b", "/c"}, .size = 10};
    // The group is changed in place: two doomed copies of 10 bytes each make a reclaim of 20.
    keepCopy(group, "/b", "your choice");
    EXPECT_EQ(group.doomed, (QStringList{"/a", "/c"}));
    EXPECT_EQ(group.reclaim, 20);
}

class DeriveGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A/B and A/BC are both there because one folder's name begins with the other's.
        for (const char* name : {"A/B/x.mp4", "A/BC/x.mp4", "C/x.mp4", "C/y.mp4", "C/z.mp4"})
            writeAll(folder.file(name), "same");
    }
    QString key(const QString& name) const { return folder.file(name); }
    QList<DupeGroup> derive(const RefreshInput& input) const
    {
        return deriveGroups(input, pathOf, fileFacts);
    }
    TempFolder folder;
};

TEST_F(DeriveGroups, SparedHiddenAndVanishedCopiesAreLeftOut)
{
    RefreshInput input;
    input.groups = {{key("C/x.mp4"), key("C/y.mp4"), key("C/z.mp4")}};
    for (const QString& k : input.groups.first())
        input.prints.insert(k, at(1, 4));
    EXPECT_EQ(derive(input).first().keys.size(), 3);
    input.spared = {key("C/x.mp4")};
    const QList<DupeGroup> two = derive(input);
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two.first().keys, (QStringList{key("C/y.mp4"), key("C/z.mp4")}));
    // The id follows the first copy left, and the one spare of 4 bytes is what can be reclaimed.
    EXPECT_EQ(two.first().id, key("C/y.mp4"));
    EXPECT_EQ(two.first().reclaim, 4);
    // This leaves z alone, and a single copy is no set.
    input.hidden = {key("C/y.mp4")};
    EXPECT_TRUE(derive(input).isEmpty());
    // With x no longer spared it would be back beside z, so the empty result below comes from its
    // deletion; y is still hidden.
    input.spared.clear();
    QFile::remove(key("C/x.mp4"));
    EXPECT_TRUE(derive(input).isEmpty());
}

TEST_F(DeriveGroups, OnlySetsWithACopyUnderTheScansFolders)
{
    RefreshInput input;
    // A/BC starts with the text A/B but does not lie inside it, so folders must be compared up to
    // a separator.
    input.groups = {{key("A/BC/x.mp4"), key("C/x.mp4")}};
    input.folders = {key("A/B")};
    EXPECT_TRUE(derive(input).isEmpty());
    // One copy inside the folder is enough to bring in the set.
    input.groups = {{key("A/B/x.mp4"), key("A/BC/x.mp4"), key("C/x.mp4")}};
    EXPECT_EQ(derive(input).size(), 1);
    input.folders = {key("A/B") + "/"};
    EXPECT_EQ(derive(input).size(), 1);
    // No folders means no restriction.
    input.folders = {};
    EXPECT_EQ(derive(input).size(), 1);
}

// A folder reached through a link is not a second copy: the set held the file twice and a
// discard of the "spare" threw away the only copy.
TEST_F(DeriveGroups, OneFileReachedByTwoPathsIsNotItsOwnCopy)
{
    ASSERT_TRUE(QFile::link(folder.file("C"), folder.file("Alias")));
    RefreshInput input;
    // The first set shrinks to one file and is dropped. In the second, Alias/y.mp4 and C/y.mp4 are
    // one file, the path listed first stands for it, and z remains as a true copy.
    input.groups = {{key("Alias/x.mp4"), key("C/x.mp4")},
                    {key("Alias/y.mp4"), key("C/y.mp4"), key("C/z.mp4")}};
    const QList<DupeGroup> groups = derive(input);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().keys, (QStringList{key("Alias/y.mp4"), key("C/z.mp4")}));
}

// With verification on, a copy whose whole-file read failed has only its quick fingerprint and
// is not offered for discard.
TEST_F(DeriveGroups, VerifiedOnlyLeavesOutCopiesWithoutAFullHash)
{
    RefreshInput input;
    const QStringList keys{key("C/x.mp4"), key("C/y.mp4"), key("C/z.mp4")};
    input.prints = {{keys[0], at(1, 4, "h")}, {keys[1], at(1, 4, "h")}, {keys[2], at(1, 4)}};
    input.groups = {keys};
    input.verifiedOnly = true;
    const QList<DupeGroup> groups = derive(input);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().keys, (QStringList{keys[0], keys[1]}));
    EXPECT_TRUE(groups.first().verified);
    // The same records now give all three copies, and the set is not called verified although two
    // of them have hashes.
    input.verifiedOnly = false;
    EXPECT_EQ(derive(input).first().keys, keys);
    EXPECT_FALSE(derive(input).first().verified);
}
