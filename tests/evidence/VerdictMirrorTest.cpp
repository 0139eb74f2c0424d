// Answers on suggested tags reach the evidence rows of a video on a share: the rows are filed
// under the video key, the key the suggestion store names videos by, whichever form the caller
// gives and wherever the share is mounted.

#include "EvidenceFixtures.h"
#include "evidence/EvidenceJournal.h"
#include "library/VolumeMap.h"

using namespace brc;
using namespace brc::test;

namespace {

using Decision = TimedEvidence::Decision;
// Shows that a mounted video's path and its share key lead to the same evidence rows. The fixture
// poses a temporary folder as a share, a single sighting is recorded by path, and rows and answers
// are then read and changed through either form. The mount table is set outside the fixture
// object, so it is put in place before the journal is used and taken back after each test.
constexpr auto tags = TimedEvidence::Capability::tags;

QHash<QString, EvidenceProposal::TagSighting> beachSeen()
{
    return {{"Beach", EvidenceProposal::TagSighting{0.5, {{1, 0.9}, {2, 0.9}}}}};
}

class VerdictMirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount point stands for the share's name, so mnt/Media/Films/a.mp4 in the temporary
        // folder gets the key Media/Films/a.mp4.
        setMountTable(std::make_shared<FixedMountTable>(
            QList<MountedVolume>{{"Media", support.file("mnt/Media"), true}}));
        writeAll(video, "pretend video");
        journal.openProfile(QString("anna"));
    }
    // Otherwise later tests would see a share whose folder is gone.
    void TearDown() override { setMountTable(nullptr); }

    QList<Decision> decisions(const QString& name)
    {
        QList<Decision> out;
        for (const auto& span : journal.spans(name, tags))
            out << span.decision;
        return out;
    }

    TempFolder support;
    EvidenceJournal journal{support.path()};
    QString video = support.file("mnt/Media/Films/a.mp4");
    QString key = "Media/Films/a.mp4";
};

} // namespace

TEST_F(VerdictMirror, AShareVideosRowsAreFiledUnderItsKey)
{
    // Checks the premise first: were the share not recognised, the lookups by key would fail for
    // another reason.
    ASSERT_EQ(videoKey(video), key);
    journal.recordEvidence(video, tags, "model@abc", "space-1", {0, 1, 2, 3}, beachSeen());
    ASSERT_FALSE(journal.problem()) << journal.problemText().toStdString();
    // Reads the store directly under the key, so this proves where the rows are filed, not just
    // that the journal finds them.
    const auto rows = journal.store()->readEvidence(key, tags);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1);
    EXPECT_EQ(decisions(video), QList<Decision>{Decision::pending});
    EXPECT_EQ(decisions(key), QList<Decision>{Decision::pending});
}

TEST_F(VerdictMirror, AnAnswerGivenByKeyOrByPathReachesTheRows)
{
    journal.recordEvidence(video, tags, "model@abc", "space-1", {0, 1, 2, 3}, beachSeen());
    // Each answer goes in by one form and is read by the other, and each differs from the state
    // before it, so a call that does nothing fails.
    journal.mirrorVerdict(key, "Beach", Decision::rejected);
    EXPECT_EQ(decisions(video), QList<Decision>{Decision::rejected});
    journal.mirrorVerdict(video, "Beach", Decision::accepted);
    EXPECT_EQ(decisions(key), QList<Decision>{Decision::accepted});
    // No verdict means the answer is withdrawn, which puts the row back to pending.
    journal.mirrorVerdict(key, "Beach", std::nullopt);
    EXPECT_EQ(decisions(video), QList<Decision>{Decision::pending});
}
