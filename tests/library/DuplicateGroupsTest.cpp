// Duplicate groups of a fingerprint index and the default names of new scans.

#include "library/DuplicateGroups.h"

#include <gtest/gtest.h>

using namespace brc;

namespace {

// Runs tables of cases through the duplicate grouping and the default scan name. Index entries
// differ only in their quick print and optional full hash, so nothing else can tell copies apart.
// The groups found are flattened to one string, which compares their members and their order at
// once.
PrintEntry print(const QString& fp, std::optional<QString> full = std::nullopt)
{
    return PrintEntry{100, 1.5, fp, std::move(full), 2.5};
}

// Two groups read as "[a b] [c d]", and no groups as an empty string.
std::string show(const QList<QStringList>& groups)
{
    QStringList rows;
    for (const QStringList& group : groups)
        rows.append("[" + group.join(" ") + "]");
    return rows.join(" ").toStdString();
}

TEST(DuplicateGroups, GroupByQuickPrintAndSplitWhereFullHashesDiffer)
{
    struct Case {
        const char* what;
        QHash<QString, PrintEntry> index;
        // `all` is expected when unverified copies are allowed, `verified` when only copies with a
        // full hash count.
        std::string all;
        std::string verified;
    };
    // In the six-copy case all share the print p: x gathers a and c, y gathers b and f, and d and
    // e, without a full hash, stay together until verified groups are asked for. With x as the
    // only known hash, c joins a and b instead. QHash iterates in no fixed order, so the sorted
    // results must come from the grouping itself.
    const std::vector<Case> cases{
        {"an empty index", {}, "", ""},
        {"a single copy is no group", {{"a", print("p")}}, "", ""},
        {"empty quick prints never match", {{"a", print("")}, {"b", print("")}}, "", ""},
        {"two copies, one group; unverified copies are left out of verified groups",
         {{"b", print("p")}, {"a", print("p")}, {"c", print("q")}},
         "[a b]",
         ""},
        {"one known full hash does not split its group",
         {{"a", print("p", "x")}, {"b", print("p", "x")}, {"c", print("p")}},
         "[a b c]",
         "[a b]"},
        {"different full hashes split the group; the unverified copies form their own",
         {{"a", print("p", "x")},
          {"b", print("p", "y")},
          {"c", print("p", "x")},
          {"d", print("p")},
          {"e", print("p")},
          {"f", print("p", "y")}},
         "[a c] [b f] [d e]",
         "[a c] [b f]"},
        {"a split leaving one copy per hash gives no group",
         {{"a", print("p", "x")}, {"b", print("p", "y")}, {"c", print("p")}},
         "",
         ""},
        {"groups are ordered by their first key",
         {{"z1", print("p")}, {"z2", print("p")}, {"m1", print("q")}, {"m2", print("q")}},
         "[m1 m2] [z1 z2]",
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(duplicateGroups(c.index, false)), c.all) << c.what;
        EXPECT_EQ(show(duplicateGroups(c.index, true)), c.verified) << c.what;
    }
}

TEST(DuplicateGroups, DefaultScanNameNamesTheFirstFolderAndCountsTheOthers)
{
    // The name is the last part of the first folder plus the number of further folders, so three
    // folders starting with Clips give "Clips + 2". A closing slash is ignored, and the root,
    // which has no last part, stands for itself.
    const std::vector<std::pair<QStringList, QString>> cases{
        {{}, "New Scan"},
        {{"/home/anna/Movies"}, "Movies"},
        {{"/home/anna/Movies/"}, "Movies"},
        {{"/home/anna/Movies", "/media/anna/Disk"}, "Movies + 1"},
        {{"/Volumes/Media/Clips", "/a", "/b"}, "Clips + 2"},
        {{"/"}, "/"},
    };
    for (const auto& [folders, name] : cases)
        EXPECT_EQ(defaultScanName(folders), name) << folders.join(", ").toStdString();
}

} // namespace
