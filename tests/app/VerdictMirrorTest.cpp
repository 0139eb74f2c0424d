// The user's answers to tag suggestions reach the evidence of the same video and tag, also for a
// video on a mounted volume, whose key is not its path.

#include "app/VerdictMirror.h"

#include "TestSupport.h"
#include "evidence/EvidenceJournal.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "suggestions/SuggestionStore.h"

using namespace brc;

// Verdicts are set only on the suggestion store and read back only from the journal, so each
// expected decision must have passed through the mirror.
TEST(VerdictMirror, AnswersBecomeTheDecisionOfTheVideosEvidenceRows)
{
    test::TempFolder support;
    QDir().mkpath(support.file("mnt/Share"));
    setMountTable(std::make_shared<FixedMountTable>(
        QList<MountedVolume>{{QStringLiteral("Share"), support.file("mnt/Share"), true}}));
    setCurrentProfileSlug("anna");
    const QString video = support.file("mnt/Share/a.mp4");
    test::writeAll(video, "pretend video");
    // Guards the premise: if key and path were equal, a lookup by the wrong one of the two would
    // go unnoticed.
    ASSERT_NE(videoKey(video), video);

    EvidenceJournal journal(support.path());
    journal.openProfile(QString("anna"));
    ASSERT_TRUE(journal.hasStore());
    EvidenceProposal::TagSighting seen{0.5, {{0, 0.9}, {1, 0.9}}};
    // Both tags get the same sighting, so only the verdicts can make their decisions differ.
    journal.recordEvidence(video, TimedEvidence::Capability::tags, "model", "space", {0, 1, 2},
                           {{"Beach", seen}, {"Dog", seen}});
    SuggestionStore store(support.path(), "anna");
    mirrorVerdictsIntoJournal(store, journal);

    const auto decisionOf = [&](const QString& tag) {
        const auto spans = journal.spansLabelled(video, tag, TimedEvidence::Capability::tags);
        // With no row for the tag this gives nullopt, which equals no decision, so missing
        // evidence fails the comparison instead of reading the front of an empty list.
        return spans.isEmpty() ? std::nullopt : std::optional(spans.front().decision);
    };
    store.setVerdict(video, "Beach", SuggestionVerdict::accepted);
    store.setVerdict(video, "Dog", SuggestionVerdict::rejected);
    EXPECT_EQ(decisionOf("Beach"), TimedEvidence::Decision::accepted);
    EXPECT_EQ(decisionOf("Dog"), TimedEvidence::Decision::rejected);
    // Beach was accepted just above, so pending here shows that the clearing arrived too.
    store.clearVerdict(video, "Beach");
    EXPECT_EQ(decisionOf("Beach"), TimedEvidence::Decision::pending);
    EXPECT_FALSE(journal.problem());
    setMountTable(nullptr);
}
