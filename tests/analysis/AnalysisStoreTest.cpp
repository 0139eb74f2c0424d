// The analysis store: shared records and per-profile marks, the phases of a record, and files that
// are never lost, not even when they do not read or a write fails.

#include "analysis/AnalysisStore.h"

#include "SignalLog.h"
#include "TestSupport.h"
#include "library/JsonFile.h"
#include "library/VolumeMap.h"

#include <QScopeGuard>
#include <limits>

using namespace brc;

namespace {

// Puts one number into the first three fields, so a test can tell predictions apart by their
// score, and prediction(nan) carries the bad value in three places. The other fields are fixed, so
// two calls with the same finite score compare equal, which the check after reopening a store
// relies on.
NsfwPrediction prediction(double score)
{
    return NsfwPrediction{score, score, score, 2, 1, 0.5, "max-prob-v1", "siglip2-base", "falconsai-nsfw-v1",
                          1.7e9};
}

// gtest builds a new fixture for each test, so each one starts with its own empty support folder.
// The mount table is set through a free function and would outlive the fixture, which is why
// TearDown puts nullptr back. The table holds no volumes, so the results do not depend on what is
// mounted on the machine.
class AnalysisStoreTest : public ::testing::Test {
protected:
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    void TearDown() override { setMountTable(nullptr); }

    // Makes a real file for the tests that take a SourceRevision of it. Where no revision is
    // passed, the tests use made-up paths such as /v/a.mp4 instead.
    QString video(const QString& name)
    {
        const QString path = support.file("videos/" + name);
        test::writeAll(path, "frames");
        return path;
    }
    // The path is spelled out rather than asked of the store, so these tests also pin the layout
    // on disk: "anna" gives profiles/anna.brcprofile/marks.json.
    QString marksPath(const QString& slug = "anna") const
    {
        return support.file("profiles/" + slug + ".brcprofile/marks.json");
    }
    // Reads the file again at each call, so it shows what was saved and not what the store holds
    // in memory.
    QJsonObject analysisFile() const { return test::readObject(support.file("analysis.json")); }

    test::TempFolder support;
};

} // namespace

TEST_F(AnalysisStoreTest, KeysPathsUnderVolumesWithoutThePrefix)
{
    AnalysisStore store(support.path(), "anna");
    // Only the "/Volumes/" part is taken off: "/Volumes/Media/a.mp4" gets the key "Media/a.mp4",
    // while a path elsewhere is its own key. The mount table is empty, so Media does not have to
    // be mounted for this.
    store.enqueue({"/Volumes/Media/a.mp4", "/home/x/b.mp4"});
    EXPECT_TRUE(store.records().contains("Media/a.mp4"));
    EXPECT_TRUE(store.records().contains("/home/x/b.mp4"));
    // Lookups take the full path, so record() has to make the same key that enqueue() made.
    EXPECT_TRUE(store.record("/Volumes/Media/a.mp4"));
    EXPECT_FALSE(store.record("/Volumes/Media/c.mp4"));
}

TEST_F(AnalysisStoreTest, LoadDropsBadKeysAndAnyUserAnswerInTheSharedFile)
{
    // The record carries a user's answer in three forms: reviewed, userLabel and history. The same
    // bytes go under four keys, so only the key can decide which entry is dropped.
    const QByteArray record = R"({"phase":"done","reviewed":true,"frameScores":[],"userLabel":"nsfw",
        "history":[{"previous":"none","label":"nsfw","at":1,"source":"user_correction"}]})";
    test::writeAll(support.file("analysis.json"), "{\"\":" + record + ",\"/\":" + record + ",\"dir/\":" +
                                                      record + ",\"/v/a.mp4\":" + record + "}");
    AnalysisStore store(support.path(), "anna");
    // The empty key, "/" and a key that ends in a slash are dropped; the one key left ends in a
    // file name.
    ASSERT_EQ(store.records().keys(), QStringList{"/v/a.mp4"});
    const VideoAnalysis loaded = store.records().value("/v/a.mp4");
    // There is no marks file here, so an answer seen now could only come from the shared file.
    // Letting it through would show one user's answer to each profile.
    EXPECT_FALSE(loaded.userLabel);
    EXPECT_FALSE(loaded.reviewed);
    EXPECT_TRUE(loaded.history.empty());

    // Queueing a second video causes a save, which shows that the dropped keys and the label are
    // gone from the disk too, and that the good record is carried over.
    store.enqueue({"/v/b.mp4"});
    const QJsonObject written = analysisFile();
    EXPECT_EQ(written.keys(), QStringList({"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_FALSE(written.value("/v/a.mp4").toObject().contains("userLabel"));
}

TEST_F(AnalysisStoreTest, MarksOverlayTheRecordsAndLiveInTheProfile)
{
    const QString a = video("a.mp4");
    {
        // The inner scope destroys this store before the next one opens the same folder, so the
        // second store has to get its records and marks from the files.
        AnalysisStore store(support.path(), "anna");
        store.enqueue({a});
        // The revision is taken from the file as it stands, so it matches and the result is
        // accepted.
        ASSERT_TRUE(store.recordResult(a, prediction(0.25), {{0, 0.25, "h0"}}, SourceRevision::current(a)));
        test::SignalLog marked(&store, &AnalysisStore::marked);
        store.mark(NsfwLabel::nsfw, {a});
        EXPECT_EQ(marked.count(), 1);
        const VideoAnalysis record = *store.record(a);
        EXPECT_EQ(record.userLabel, NsfwLabel::nsfw);
        EXPECT_TRUE(record.reviewed);
        ASSERT_EQ(record.history.size(), 1u);
        // The history entry keeps what the answer replaced. Here that is the machine's score with
        // three decimals, so 0.25 becomes "automatic 0.250"; a first answer without a prediction
        // gives "none", and an earlier answer gives "user:safe".
        EXPECT_EQ(record.history[0].previous, "automatic 0.250");
        // The answer is written to the profile's marks file alone. In the shared file it would
        // reach the other profiles as well.
        EXPECT_FALSE(analysisFile().value(a).toObject().contains("userLabel"));
        EXPECT_TRUE(test::readObject(marksPath()).contains(a));
    }
    AnalysisStore reopened(support.path(), "anna");
    EXPECT_EQ(reopened.record(a)->userLabel, NsfwLabel::nsfw);
    EXPECT_EQ(reopened.record(a)->prediction, prediction(0.25));

    // Changing the profile changes only the overlay: the shared record is still found, but anna's
    // answer is no longer laid over it.
    reopened.switchProfile("ben");
    EXPECT_FALSE(reopened.record(a)->userLabel);
    reopened.switchProfile("");
    // With no profile open the shared records can still be read, but mark() has nowhere to keep an
    // answer, so it posts nothing and leaves the label unset.
    EXPECT_FALSE(reopened.profileOpen());
    test::SignalLog marked(&reopened, &AnalysisStore::marked);
    reopened.mark(NsfwLabel::safe, {a});
    EXPECT_EQ(marked.count(), 0);
    EXPECT_FALSE(reopened.record(a)->userLabel);
}

TEST_F(AnalysisStoreTest, MarkingKeepsTheHistoryAndPostsEveryPathOnceSomethingChanged)
{
    AnalysisStore store(support.path(), "anna");
    // Nothing was queued for this path. mark() makes the record itself, in phase done and without
    // a prediction, so an answered video does not wait for the engine.
    store.mark(NsfwLabel::safe, {"/v/a.mp4"});
    const VideoAnalysis fresh = *store.record("/v/a.mp4");
    EXPECT_EQ(fresh.phase, AnalysisPhase::done);
    EXPECT_FALSE(fresh.prediction);
    ASSERT_EQ(fresh.history.size(), 1u);
    EXPECT_EQ(fresh.history[0].previous, "none");

    test::SignalLog marked(&store, &AnalysisStore::marked);
    // Giving the same answer again must change nothing: no signal, the same bytes on disk and no
    // new history entry.
    const QByteArray before = test::readAll(marksPath());
    store.mark(NsfwLabel::safe, {"/v/a.mp4"});
    EXPECT_EQ(marked.count(), 0);
    EXPECT_EQ(test::readAll(marksPath()), before);

    // Only /v/b.mp4 changes here, yet the signal comes for both paths in the order given. A
    // listener therefore cannot take a signal as proof that this very path changed.
    store.mark(NsfwLabel::safe, {"/v/a.mp4", "/v/b.mp4"});
    ASSERT_EQ(marked.count(), 2);
    EXPECT_EQ(marked.at(0).at(0).toString(), "/v/a.mp4");

    store.mark(NsfwLabel::nsfw, {"/v/a.mp4"});
    const VideoAnalysis changed = *store.record("/v/a.mp4");
    // There were four calls to mark() on this path but only two entries, because the two repeats
    // of "safe" added none.
    ASSERT_EQ(changed.history.size(), 2u);
    EXPECT_EQ(changed.history[1].previous, "user:safe");
    // The overlaid record and the profile's own marks must tell the same history.
    EXPECT_EQ(store.marks().value("/v/a.mp4").history, changed.history);
}

TEST_F(AnalysisStoreTest, PhasesMoveOnlyAsTheOperationsAllow)
{
    AnalysisStore store(support.path(), "anna");
    // markAnalyzing() on an unknown path makes no record, unlike mark() and recordResult(), which
    // do.
    store.markAnalyzing("/v/none.mp4");
    EXPECT_FALSE(store.record("/v/none.mp4"));

    store.enqueue({"/v/a.mp4"});
    store.markAnalyzing("/v/a.mp4");
    EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::analyzing);
    // A record left in analyzing goes back to queued, so a video whose analysis was cut off is
    // taken up again.
    store.requeueInterrupted();
    EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::queued);
    // A record can fail straight from queued, without passing through analyzing. Queueing it once
    // more is then enough for a new try.
    store.markFailed("/v/a.mp4");
    EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::failed);
    store.enqueue({"/v/a.mp4"});
    EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::queued);

    EXPECT_TRUE(store.recordResult("/v/a.mp4", prediction(0.1), {}, std::nullopt));
    // The saved bytes are kept to show that enqueue() and markAnalyzing() leave a finished record
    // alone, in memory and on disk.
    const QByteArray saved = test::readAll(store.analysisFile());
    store.enqueue({"/v/a.mp4"});
    store.markAnalyzing("/v/a.mp4");
    EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::done);
    EXPECT_EQ(test::readAll(store.analysisFile()), saved);
    // requeue() is the way to run a finished video again. It returns how many records it moved, so
    // an unknown path counts 0. The old prediction stays on the record until a new result replaces
    // it.
    EXPECT_EQ(store.requeue({"/v/none.mp4"}), 0);
    EXPECT_EQ(store.requeue({"/v/a.mp4"}), 1);
    EXPECT_EQ(store.record("/v/a.mp4")->prediction, prediction(0.1));

    // A path without a record needs analysis unless it is named in the second argument, and a path
    // that has a result does not.
    EXPECT_TRUE(store.needsAnalysis("/v/new.mp4", {}));
    EXPECT_FALSE(store.needsAnalysis("/v/new.mp4", {"/v/new.mp4"}));
    store.recordResult("/v/a.mp4", prediction(0.1), {}, std::nullopt);
    EXPECT_FALSE(store.needsAnalysis("/v/a.mp4", {}));
}

TEST_F(AnalysisStoreTest, AResultForAChangedFileIsRefused)
{
    const QString a = video("a.mp4");
    AnalysisStore store(support.path(), "anna");
    store.enqueue({a});
    SourceRevision off = *SourceRevision::current(a);
    // A difference of 0.002 in the modification time alone is enough to refuse the result, as it
    // may describe frames the file no longer has. The record stays queued, so the video can still
    // be analysed.
    off.mtime += 0.002;
    EXPECT_FALSE(store.recordResult(a, prediction(0.9), {}, off));
    EXPECT_EQ(store.record(a)->phase, AnalysisPhase::queued);

    // Without a revision there is nothing to compare, so the result is taken even for a path that
    // was never queued and does not exist. The record then holds no revision.
    EXPECT_TRUE(store.recordResult("/v/gone.mp4", prediction(0.9), {}, std::nullopt));
    EXPECT_FALSE(store.record("/v/gone.mp4")->sourceRevision);

    store.mark(NsfwLabel::nsfw, {a});
    // A new result replaces the machine's part of the record, here the frame scores, and leaves
    // the user's part. The history stays at one entry because a result is not an answer.
    EXPECT_TRUE(store.recordResult(a, prediction(0.2), {{1, 0.2, "x"}}, SourceRevision::current(a)));
    const VideoAnalysis kept = *store.record(a);
    EXPECT_EQ(kept.userLabel, NsfwLabel::nsfw);
    EXPECT_TRUE(kept.reviewed);
    EXPECT_EQ(kept.history.size(), 1u);
    EXPECT_EQ(kept.frameScores.size(), 1u);
}

TEST_F(AnalysisStoreTest, AMarkForAVideoWithoutARecordMakesOne)
{
    // Only the marks file exists, with no analysis.json beside it. The overlay has to make the
    // record at load, in the same form that mark() gives an unknown path: done and without a
    // prediction.
    test::writeAll(marksPath(), R"({"/v/a.mp4":{"label":"nsfw","history":[]}})");
    AnalysisStore store(support.path(), "anna");
    const VideoAnalysis record = *store.record("/v/a.mp4");
    EXPECT_EQ(record.phase, AnalysisPhase::done);
    EXPECT_FALSE(record.prediction);
    EXPECT_EQ(record.userLabel, NsfwLabel::nsfw);
}

// A file with one bad record used to load as empty and be overwritten by the next change, losing
// every record and mark in it; then it was kept aside but never written again, with no word. Now
// what reads is used, the file as it was is kept aside once, the user is told, and saves go on.
TEST_F(AnalysisStoreTest, ADamagedFileKeepsWhatReadsIsKeptAsideAndIsTold)
{
    // Both entries are valid JSON. The one key that /v/a.mp4 lacks and /v/e.mp4 has is "reviewed",
    // and that is enough to leave the first out while the second is kept.
    const QByteArray badAnalysis =
        R"({"/v/a.mp4":{"phase":"done","frameScores":[],"history":[]},"/v/e.mp4":{"phase":"failed","frameScores":[],"history":[],"reviewed":false}})";
    // The text ends inside the second value, so the whole entry before the break can be used and
    // the broken one cannot.
    const QByteArray cutMarks = R"({"/v/b.mp4":{"label":"nsfw","history":[]},"/v/c.mp4":{"label":"sa)";
    test::writeAll(support.file("analysis.json"), badAnalysis);
    test::writeAll(marksPath(), cutMarks);

    AnalysisStore store(support.path(), "anna");
    // Both files stay writable because their copies could be made; the next test has similar
    // damage and differs in that the copying fails.
    EXPECT_TRUE(store.analysisWritable());
    EXPECT_TRUE(store.marksWritable());
    EXPECT_FALSE(store.record("/v/a.mp4"));
    ASSERT_TRUE(store.record("/v/e.mp4"));
    EXPECT_EQ(store.record("/v/e.mp4")->phase, AnalysisPhase::failed);
    ASSERT_TRUE(store.record("/v/b.mp4"));
    EXPECT_EQ(store.record("/v/b.mp4")->userLabel, NsfwLabel::nsfw);
    EXPECT_FALSE(store.record("/v/c.mp4"));
    // Taking the troubles also empties the list, which the checks after switchProfile() need. The
    // shared file comes first, then the profile's marks.
    const QList<StorageTrouble> troubles = store.takeTroubles();
    ASSERT_EQ(troubles.size(), 2);
    EXPECT_EQ(troubles[0].kind, StorageTrouble::Kind::unreadable);
    EXPECT_EQ(troubles[0].path, support.file("analysis.json"));
    EXPECT_EQ(troubles[0].reason, "1 entry was not of the right form and was left out");
    // The copy must hold the same bytes as the damaged file, including the entries that were left
    // out.
    EXPECT_EQ(test::readAll(troubles[0].keptCopy), badAnalysis);
    EXPECT_EQ(troubles[1].path, marksPath());
    EXPECT_TRUE(troubles[1].reason.startsWith("it breaks off part-way")) << troubles[1].reason.toStdString();
    EXPECT_EQ(test::readAll(troubles[1].keptCopy), cutMarks);
    EXPECT_TRUE(store.persistenceError().contains("analysis.json.unreadable-"))
        << store.persistenceError().toStdString();

    // Pointed at the same profile again before any save (as at the next start): the copies are
    // not made twice, and the same damage is not told again.
    store.switchProfile("anna");
    EXPECT_EQ(support.entries().filter("analysis.json.unreadable-").size(), 1);
    EXPECT_TRUE(store.takeTroubles().isEmpty());
    // Nothing has been saved yet, so both files are still damaged and a new store meets the same
    // damage. It must stay silent about it.
    EXPECT_TRUE(AnalysisStore(support.path(), "anna").takeTroubles().isEmpty());

    store.mark(NsfwLabel::safe, {"/v/d.mp4"});
    EXPECT_TRUE(analysisFile().contains("/v/e.mp4"));
    // The saved marks hold the entry that could be read and the new one. What was left of /v/c.mp4
    // is now found only in the copy.
    EXPECT_EQ(test::readObject(marksPath()).keys(), (QStringList{"/v/b.mp4", "/v/d.mp4"}));
    store.switchProfile("anna");
    EXPECT_TRUE(store.takeTroubles().isEmpty());
    EXPECT_TRUE(store.persistenceError().isEmpty());
}

// A damaged file that cannot be copied aside (a full disk, a read-only folder) is never saved
// over: what could be read is in use, and the user is told that the file is left as it is.
TEST_F(AnalysisStoreTest, ADamagedFileThatCannotBeCopiedAsideIsNeverSavedOver)
{
    const QByteArray cutAnalysis =
        R"({"/v/e.mp4":{"phase":"failed","frameScores":[],"history":[]},"/v/f.mp4":{"pha)";
    const QByteArray cutMarks = R"({"/v/b.mp4":{"label":"nsfw","history":[]},"/v/c.mp4":{"label":"sa)";
    test::writeAll(support.file("analysis.json"), cutAnalysis);
    test::writeAll(marksPath(), cutMarks);
    // A returned text means that the copying failed, with the text as the reason. This stands in
    // for a full disk or a read-only folder without needing one.
    setKeepAsideCopyStep(
        [](const QString&, const QString&) { return std::optional<QString>("Read-only file system"); });
    // The copy step is shared by the whole program, so it is put back by a guard that also runs
    // when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    AnalysisStore store(support.path(), "anna");
    EXPECT_FALSE(store.analysisWritable());
    EXPECT_FALSE(store.marksWritable());
    EXPECT_EQ(store.record("/v/b.mp4")->userLabel, NsfwLabel::nsfw);
    const QList<StorageTrouble> troubles = store.takeTroubles();
    ASSERT_EQ(troubles.size(), 2);
    // An empty keptCopy is how a reader of the trouble knows that no copy exists.
    for (const StorageTrouble& trouble : troubles)
        EXPECT_TRUE(trouble.keptCopy.isEmpty());
    // One change for each file: the mark would go to marks.json and the queued video to
    // analysis.json. Neither may touch the bytes on disk, as they are the only ones left.
    store.mark(NsfwLabel::safe, {"/v/d.mp4"});
    store.enqueue({"/v/g.mp4"});
    EXPECT_EQ(test::readAll(support.file("analysis.json")), cutAnalysis);
    EXPECT_EQ(test::readAll(marksPath()), cutMarks);
    EXPECT_TRUE(support.entries().filter("unreadable-").isEmpty());
}

// A verdict holding a number that is not finite could not be written, so every later save failed
// and the marks made after it were gone at the next start.
TEST_F(AnalysisStoreTest, AVerdictWithANumberThatIsNotFiniteIsRefused)
{
    // JSON has no form for NaN or infinity, so such a number has to be stopped before it gets into
    // a record.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        AnalysisStore store(support.path(), "anna");
        store.enqueue({"/v/a.mp4"});
        // Both places are tried: NaN in the prediction, then infinity in one frame score beside a
        // prediction of 0.3 that is fine by itself. A refusal leaves the record queued.
        EXPECT_FALSE(store.recordResult("/v/a.mp4", prediction(nan), {}, std::nullopt));
        EXPECT_FALSE(store.recordResult("/v/a.mp4", prediction(0.3), {{0, inf, "h"}}, std::nullopt));
        EXPECT_EQ(store.record("/v/a.mp4")->phase, AnalysisPhase::queued);
        // A later change must still be saved, which the reopened store confirms from disk.
        store.mark(NsfwLabel::nsfw, {"/v/b.mp4"});
        EXPECT_TRUE(store.persistenceError().isEmpty());
    }
    AnalysisStore reopened(support.path(), "anna");
    EXPECT_TRUE(reopened.analysisWritable());
    EXPECT_EQ(reopened.record("/v/b.mp4")->userLabel, NsfwLabel::nsfw);
}

// A failed save used to be dropped without a word: a mark the user just made was gone after a
// restart.
TEST_F(AnalysisStoreTest, AFailedSaveIsReported)
{
    AnalysisStore store(support.path(), "anna");
    // The profile folder cannot be made: a file stands where the folder should be.
    test::writeAll(support.file("profiles/anna.brcprofile"), "not a folder");
    test::SignalLog changed(&store, &AnalysisStore::persistenceErrorChanged);
    store.mark(NsfwLabel::nsfw, {"/v/a.mp4"});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(store.persistenceError().startsWith("Could not save your Safe/NSFW marks: "))
        << store.persistenceError().toStdString();
    const QList<StorageTrouble> troubles = store.takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::notSaved);
    EXPECT_EQ(troubles.first().path, marksPath());

    QFile::remove(support.file("profiles/anna.brcprofile"));
    // The label differs from the first one, so this is a change to save whether or not the failed
    // mark stayed in memory. With the blocking file gone the save succeeds and clears the error,
    // which is the second change counted.
    store.mark(NsfwLabel::safe, {"/v/a.mp4"});
    EXPECT_TRUE(store.persistenceError().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(AnalysisStoreTest, TheProfilesCorrectionDecidesTheVerdictItSeesWhileTheSharedRecordStays)
{
    const QString a = video("a.mp4");
    const QString b = video("b.mp4");
    AnalysisStore store(support.path(), "anna");
    store.enqueue({a, b});
    // The two scores lie on either side of the threshold of 0.5: 0.1 is safe and 0.8 is NSFW. The
    // hashes h1 and h2 are how the correction below tells the records apart.
    ASSERT_TRUE(store.recordResult(a, prediction(0.1), {{0, 0.1, "h1"}}, SourceRevision::current(a)));
    ASSERT_TRUE(store.recordResult(b, prediction(0.8), {{0, 0.8, "h2"}}, SourceRevision::current(b)));
    const QJsonObject written = analysisFile();
    EXPECT_EQ(store.shownLabel(*store.record(a)), NsfwLabel::safe);

    test::SignalLog changes(&store, &AnalysisStore::recordsChanged);
    // Stands for whether the correction has been read. The lambda holds it by reference, so
    // flipping it changes the answers without setting the correction again.
    bool read = false;
    store.setVerdictCorrection([&read](const VideoAnalysis& record) -> AnalysisStore::CorrectedScore {
        if (!read)
            return {true, std::nullopt};
        // front() needs at least one frame score, which both records have. The correction gives
        // 0.9 for the first video and has nothing to say about the second.
        return {false, record.frameScores.front().hash == "h1" ? std::optional(0.9) : std::nullopt};
    });
    EXPECT_EQ(changes.count(), 1) << "views read the verdicts again";
    // While the correction is being read, the profile is shown no verdict rather than the
    // machine's, which the correction may overturn.
    EXPECT_TRUE(store.verdictPending(*store.record(a)));
    EXPECT_EQ(store.shownLabel(*store.record(a)), std::nullopt);
    read = true;
    // The store cannot see that the lambda now answers differently, so it has to be told; that
    // brings the second recordsChanged.
    store.correctionChanged();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(store.verdictPending(*store.record(a)));
    EXPECT_EQ(store.correctedScore(*store.record(a)), (AnalysisStore::CorrectedScore{false, 0.9}));
    // The corrected 0.9 is held against the threshold of 0.5 and overturns the machine's 0.1. The
    // second video has no corrected score and falls back to 0.8.
    EXPECT_EQ(store.shownLabel(*store.record(a)), NsfwLabel::nsfw);
    EXPECT_EQ(store.shownLabel(*store.record(b)), NsfwLabel::nsfw) << "no correction: the machine's verdict";
    // The user's own answer wins over both, and needs no correction to be read.
    store.mark(NsfwLabel::safe, {a});
    EXPECT_EQ(store.shownLabel(*store.record(a)), NsfwLabel::safe);
    read = false;
    EXPECT_FALSE(store.verdictPending(*store.record(a)));
    EXPECT_EQ(store.shownLabel(*store.record(a)), NsfwLabel::safe);
    // The shared record keeps the engine's verdict.
    EXPECT_EQ(store.record(a)->prediction->score, 0.1);
    EXPECT_EQ(store.record(a)->predictedLabel(), NsfwLabel::safe);
    EXPECT_EQ(analysisFile(), written);
}
