// The evidence journal: opening profiles, recording a suggestion pass's proposals, spans with
// their staleness and cache, verdict mirroring, and a transcription without a profile.

#include "evidence/EvidenceJournal.h"

#include "EvidenceFixtures.h"

#include <QFile>

using namespace brc;
using namespace brc::test;

namespace {

using Decision = TimedEvidence::Decision;
constexpr auto tags = TimedEvidence::Capability::tags;

// Each hit scores 0.9, above the 0.5 the sighting starts with, so each listed time counts as seen.
// An empty list still gives an entry for the tag, which stands for a pass that looked and found
// nothing.
QHash<QString, EvidenceProposal::TagSighting> sightings(const QString& tag, const QList<double>& seenAt)
{
    EvidenceProposal::TagSighting sighting{0.5, {}};
    for (double t : seenAt)
        sighting.hits.append({t, 0.9});
    return {{tag, sighting}};
}

// Flattens spans to text so that one comparison checks labels, times, decisions, staleness and
// order together. Whole seconds print without a fraction, as in "Beach 0-3 pending". Ids, peaks
// and reasons are left out, so the tests check those on their own.
QStringList described(const QList<EvidenceJournal::Span>& spans)
{
    QStringList out;
    for (const auto& span : spans)
        out.append(QString("%1 %2-%3 %4%5")
                       .arg(span.label)
                       .arg(span.start)
                       .arg(span.end)
                       .arg(decisionName(span.decision))
                       .arg(span.isStale ? " stale" : ""));
    return out;
}

// The order of the members matters: the journal and the video path are both built from the folder,
// so it has to come first. Destruction runs the other way, and the journal goes before its folder.
struct JournalFixture {
    TempFolder support;
    EvidenceJournal journal{support.path()};
    QString video = support.file("video.mp4");

    JournalFixture()
    {
        // The video must really exist, because recording takes the file's revision and refuses a
        // file that is gone.
        writeAll(video, "pretend video");
        journal.openProfile(QString("anna"));
    }
    void record(const QString& tag, const QList<double>& seenAt)
    {
        // The sampled frames are fixed at 0 to 4, one second apart, so seenAt alone decides the
        // spans. Seen at 0, 1 and 3, the tag gives one span 0-3, since a single missed frame is
        // bridged.
        journal.recordEvidence(video, tags, "model@abc", "space-1", {0, 1, 2, 3, 4}, sightings(tag, seenAt));
    }
};

} // namespace

// The count follows attempts to open a different profile: anna gives 1, anna again leaves it at 1,
// closing with an empty name leaves it too, and bob's failed opening still makes it 2.
TEST(EvidenceJournal, OpeningProfilesCountsEachAttempt)
{
    TempFolder support;
    EvidenceJournal journal(support.path());
    EXPECT_FALSE(journal.store());
    journal.openProfile(QString("anna"));
    ASSERT_TRUE(journal.store());
    EXPECT_EQ(journal.changeCount(), 1);
    journal.openProfile(QString("anna"));
    EXPECT_EQ(journal.changeCount(), 1);

    // This second owner keeps the store object alive after the journal lets go of it. A caller
    // still holding it must then get an error saying the store is closed, not the rows.
    auto old = journal.store();
    journal.openProfile(QString(""));
    EXPECT_FALSE(journal.store());
    EXPECT_EQ(journal.changeCount(), 1);
    EXPECT_EQ(old->readEvidence("/v.mp4").error(), EvidenceError::storeUnreadable("the store is closed"));

    // Schema 3 is one above the 2 this build understands, so opening bob fails and leaves the
    // journal with a problem and no store.
    runSql(storeFile(support.path(), "bob"), "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                             "INSERT INTO meta VALUES('schema_version', '3')");
    journal.openProfile(QString("bob"));
    EXPECT_FALSE(journal.store());
    EXPECT_EQ(journal.changeCount(), 2);
    EXPECT_EQ(journal.problem(), EvidenceError::newerSchema(3, 2).message());
    journal.openProfile(QString("anna"));
    EXPECT_TRUE(journal.store());
    // A successful opening clears the problem left by the failed one.
    EXPECT_FALSE(journal.problem());
}

TEST(EvidenceJournal, RecordingReplacesOnlyThePendingProposals)
{
    JournalFixture f;
    f.record("Beach", {0, 1, 3});
    EXPECT_EQ(described(f.journal.spans(f.video, tags)), QStringList{"Beach 0-3 pending"});
    // Kept to show further down that taking a verdict back changes this same row and does not make
    // a new one.
    const qint64 id = f.journal.spans(f.video, tags).first().id;
    f.journal.mirrorVerdict(f.video, "Beach", Decision::accepted);
    EXPECT_EQ(described(f.journal.spans(f.video, tags)), QStringList{"Beach 0-3 accepted"});

    // Two passes in a row: the pending span at 4 is replaced by the one at 2, while the accepted
    // row outlives both.
    f.record("Beach", {4});
    f.record("Beach", {2});
    EXPECT_EQ(described(f.journal.spans(f.video, tags)),
              (QStringList{"Beach 0-3 accepted", "Beach 2-2 pending"}));
    // A pass that proposes nothing takes the pending rows away.
    f.record("Beach", {});
    EXPECT_EQ(described(f.journal.spans(f.video, tags)), QStringList{"Beach 0-3 accepted"});

    // An empty verdict returns the answered row to pending, under its old id.
    f.journal.mirrorVerdict(f.video, "Beach", std::nullopt);
    EXPECT_EQ(f.journal.spans(f.video, tags).first().decision, Decision::pending);
    EXPECT_EQ(f.journal.spans(f.video, tags).first().id, id);
    EXPECT_FALSE(f.journal.problem());
}

TEST(EvidenceJournal, AMomentIsWhereTheTagWasSeenBestOrSaid)
{
    JournalFixture f;
    // Seen at 0, 1 and 2 with the best score at 1, so the span starts at 0 but peaks at 1.
    EvidenceProposal::TagSighting sighting{0.5, {{0, 0.6}, {1, 0.9}, {2, 0.7}}};
    f.journal.recordEvidence(f.video, tags, "model@abc", "space-1", {0, 1, 2, 3, 4}, {{"Cat", sighting}});
    ASSERT_TRUE(f.journal.store()->writeTranscript({line(10, 12, "a cat and a dog")}, f.video, "en"));
    const int before = f.journal.changeCount();
    f.journal.recordMentions(f.video, {"Cat", "Bird"});
    // Two tags go in with one call, and the count rises by one, not once for each tag.
    EXPECT_EQ(f.journal.changeCount(), before + 1);

    const auto spans = f.journal.spansLabelled(f.video, "Cat", tags);
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[0].end, 2);
    EXPECT_EQ(spans[0].peak, 1) << "the strongest frame, not the start";
    // The moment is set by the word's place in the line: "cat" starts at character 2 of 15 in a
    // line that runs from 10 for 2 seconds, so 10 + 2 * 2 / 15, about 10.27.
    EXPECT_NEAR(spans[1].peak, 10 + 2 * 2.0 / 15, 1e-9);
    EXPECT_EQ(spans[1].reason, "said: “a cat and a dog”");
    EXPECT_TRUE(f.journal.spansLabelled(f.video, "Bird", tags).isEmpty());

    // The frames' evidence and the transcript's are replaced each by their own pass only.
    f.journal.recordMentions(f.video, {"Dog"});
    // The second mention pass names only Dog, yet Cat's spoken moment goes too: a pass replaces
    // the file's earlier mentions whatever their tag. Cat's span from the frames stays.
    EXPECT_EQ(described(f.journal.spansLabelled(f.video, "Cat", tags)), QStringList{"Cat 0-2 pending"});
    EXPECT_EQ(f.journal.spansLabelled(f.video, "Dog", tags).size(), 1);
    EXPECT_FALSE(f.journal.problem());
}

TEST(EvidenceJournal, RecordingForAVanishedFileStoresNothing)
{
    JournalFixture f;
    const int before = f.journal.changeCount();
    // The file goes after the profile is open, so the store itself works and only the missing
    // video can stop the recording.
    QFile::remove(f.video);
    f.record("Beach", {0});
    EXPECT_EQ(f.journal.problem(), "“video.mp4” is no longer on disk, so its evidence was not recorded.");
    EXPECT_EQ(f.journal.changeCount(), before);
    EXPECT_TRUE(f.journal.store()->readEvidence(f.video)->isEmpty());
}

TEST(EvidenceJournal, SpansOfAChangedFileAreStaleAndTheCacheFollowsTheFile)
{
    JournalFixture f;
    // Both tags go into one pass, because a second pass for Dog would take away Beach's pending
    // row.
    auto both = sightings("Beach", {0});
    both.insert(sightings("Dog", {1}));
    f.journal.recordEvidence(f.video, tags, "model@abc", "space-1", {0, 1, 2, 3, 4}, both);
    EXPECT_EQ(described(f.journal.spansLabelled(f.video, "Beach", tags)), QStringList{"Beach 0-0 pending"});
    // Labels are matched with their case, unlike the search for spoken words in a transcript.
    EXPECT_TRUE(f.journal.spansLabelled(f.video, "beach", tags).isEmpty());

    // The new text is longer, so the file's size differs even if the clock has not moved on
    // between the two writes. Nothing tells the journal to forget its cache here; it has to notice
    // the change itself.
    writeAll(f.video, "pretend video, edited");
    EXPECT_EQ(described(f.journal.spans(f.video, tags)),
              (QStringList{"Beach 0-0 pending stale", "Dog 1-1 pending stale"}));
}

// A millisecond cannot be told exactly at today's times (a double holds them to about 0.2 µs), so
// the rows sit well on either side of it.
TEST(EvidenceJournal, StalenessToleratesLessThanAMillisecond)
{
    JournalFixture f;
    f.record("Beach", {0});
    for (const auto& [offset, stale] : {std::pair{0.0005, false}, std::pair{-0.0009, false},
                                        std::pair{0.0011, true}, std::pair{-0.0011, true}}) {
        // The stored time is moved instead of the file's own, which gives exact control over the
        // offset and does not depend on how finely the file system keeps times.
        runSql(f.journal.store()->file(), QString("UPDATE evidence SET src_mtime = %1 + %2")
                                              .arg(readSourceRevision(f.video)->modifiedAt, 0, 'f', 9)
                                              .arg(offset, 0, 'f', 6));
        // The row was changed behind the journal's back while the file stayed the same, so without
        // this the spans cached in the turn before could be returned.
        f.journal.forgetCached(f.video);
        EXPECT_EQ(f.journal.spans(f.video, tags).first().isStale, stale) << offset;
    }
}

TEST(EvidenceJournal, ATranscriptionWithoutAProfileIsRefused)
{
    TempFolder support;
    EvidenceJournal journal(support.path());
    std::optional<EvidenceJournal::TranscribeResult> result;
    journal.transcribe("/v.mp4", nullptr, {},
                       [&](EvidenceJournal::TranscribeResult r) { result = std::move(r); });
    // The callback writes to a local variable by reference, so the test must wait for it here
    // before reading the result.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // The star opens the optional; the value inside is itself a result, and false means that it
    // holds an error.
    ASSERT_FALSE(*result);
    EXPECT_EQ(std::get<SpeechPassRefusal>(result->error()).message(),
              "Transcribing stopped: no profile is open");
    // The refusal reaches the caller through the callback alone: it is neither a change nor a
    // problem of the journal.
    EXPECT_EQ(journal.changeCount(), 0);
    EXPECT_FALSE(journal.problem());
}
