// The summary and detail texts of a file operation's notice.

#include "library/FileOutcome.h"

#include <gtest/gtest.h>

using namespace brc;

namespace {

// Makes clip1.mov up to clip<count>.mov, all with the same reason. A count of 0 gives an empty
// list, which is how the cases below say that nothing was skipped or nothing failed.
QList<FileProblem> problems(int count, const QString& reason)
{
    QList<FileProblem> list;
    for (int i = 1; i <= count; ++i)
        list.append({QString("clip%1.mov").arg(i), reason});
    return list;
}

TEST(FileOutcome, SummaryCountsOnlyWhatHappened)
{
    struct Case {
        int done, skipped, failed;
        QString summary;
    };
    const std::vector<Case> cases{
        {0, 0, 0, "Nothing to do"},
        {3, 1, 0, "3 done · 1 skipped"},
        {0, 2, 1, "2 skipped · 1 failed"},
        {1, 0, 4, "1 done · 4 failed"},
        {2, 3, 1, "2 done · 3 skipped · 1 failed"},
    };
    for (const Case& c : cases) {
        QStringList done;
        for (int i = 0; i < c.done; ++i)
            done.append(QString("/v/%1.mov").arg(i));
        // The failed list is passed before the skipped one, although the text names skipped first;
        // swapping them would turn "3 done · 1 skipped" into "3 done · 1 failed".
        EXPECT_EQ(summarizeFileOutcome(done, problems(c.failed, "x"), problems(c.skipped, "y")), c.summary);
    }
}

TEST(FileOutcome, DetailListsSkippedThenFailedUpToTwelveLines)
{
    EXPECT_EQ(detailFileOutcome({}, {}), "");
    EXPECT_EQ(detailFileOutcome({{"b.mov", "Permission denied"}}, {{"a.mov", "already in that folder"}}),
              "– a.mov: already in that folder\n✗ b.mov: Permission denied");

    const QString twenty = detailFileOutcome({}, problems(20, "the file is not there any more"));
    // Twenty problems are cut to twelve, so the last line is clip12 and no extra line tells of the
    // other eight.
    EXPECT_EQ(twenty.split('\n').size(), 12);
    EXPECT_TRUE(twenty.endsWith("– clip12.mov: the file is not there any more"));

    // Failures after twelve skipped lines are cut off as well.
    const QString mixed = detailFileOutcome(problems(2, "f"), problems(11, "s"));
    // Eleven skipped lines leave room for one of the two failures, so clip2.mov falls off.
    EXPECT_EQ(mixed.split('\n').size(), 12);
    EXPECT_TRUE(mixed.endsWith("✗ clip1.mov: f"));
}

} // namespace
