// The per-profile suggestion store: records and answers, the debounced save, profile switches and
// renames, and files with bad records.

#include "suggestions/SuggestionStore.h"

#include "TestSupport.h"
#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "library/VolumeMap.h"

#include <QDir>

using namespace brc;

namespace {

// Gives each test a support folder and a fixed mount table, so paths under /mnt/Share resolve as a
// share without a real mount. Several stores opened on the same folder see each other's files,
// which is how the tests check what reached the disk.
class SuggestionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is installed through a free function and not held by the fixture, so TearDown
        // has to take it out again or it would stay in place for later tests.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Share", "/mnt/Share", true}}));
    }
    void TearDown() override { setMountTable(nullptr); }

    QString fileOf(const QString& profile) const
    {
        return ProfileBundle::bundlePath(profile, support.path()) + "/suggestions.json";
    }
    // A finished run without the orientation part. The basis is left unset, so a test that needs
    // the record to be up to date must set one itself.
    static VideoSuggestions ran(std::vector<TagSuggestion> suggestions)
    {
        VideoSuggestions r;
        r.suggestions = std::move(suggestions);
        r.suggestedAt = 100;
        r.model = "mobilenetv2-embedding-v1";
        r.facesDetected = 0;
        r.orientationCovered = false;
        r.evidenceCovered = true;
        return r;
    }

    test::TempFolder support;
};

} // namespace

TEST_F(SuggestionStoreTest, AnswersAreKeptAndSavedOnceAfterABurst)
{
    SuggestionStore store(support.path(), "anna");
    // Keeps the calls in order, so that the last one can be picked out by its index below.
    std::vector<std::tuple<QString, QString, std::optional<SuggestionVerdict>>> told;
    store.onVerdict = [&](const QString& path, const QString& tag, std::optional<SuggestionVerdict> v) {
        told.emplace_back(path, tag, v);
    };
    store.putRecord("/mnt/Share/a.mp4",
                    ran({{"Beach", 0.5, 2, "zeroshot"}, {"Sea", 0.7, 3, "trained"}, {"Sand", 0.5, 2, {}}}));
    EXPECT_TRUE(store.suggestions("/mnt/Share/a.mp4"));
    // Verdicts match tags by exact case. "Sea" is decided here, while "beach" leaves the suggested
    // "Beach" open, so two of the three suggestions remain.
    store.setVerdict("/mnt/Share/a.mp4", "Sea", SuggestionVerdict::accepted);
    store.setVerdict("/mnt/Share/a.mp4", "beach", SuggestionVerdict::rejected);
    const auto undecided = store.undecidedSuggestions("/mnt/Share/a.mp4");
    ASSERT_EQ(undecided.size(), 2u);
    EXPECT_EQ(undecided[0].tag, "Beach"); // "beach" is another tag; equal confidences keep their order
    EXPECT_EQ(undecided[1].tag, "Sand");
    EXPECT_FALSE(QFileInfo::exists(fileOf("anna"))); // not before the quiet period
    // Nothing flushes here: the file has to appear through the delayed save alone.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(fileOf("anna")); }));
    SuggestionStore reread(support.path(), "anna");
    EXPECT_EQ(reread.byVideo(), store.byVideo());
    // Records are filed under videoKey() of the path, not under the path as passed in. The other
    // tests can look up plain paths because theirs lie outside the mounted share.
    EXPECT_TRUE(reread.byVideo().contains(videoKey("/mnt/Share/a.mp4")));

    store.ignoreUndecided("/mnt/Share/a.mp4");
    // The video has a record but no verdict for this tag, and the callback still fires with no
    // verdict. The next line names a video without a record and stays silent.
    store.clearVerdict("/mnt/Share/a.mp4", "Nothing");
    store.clearVerdict("/mnt/Share/none.mp4", "Beach");
    EXPECT_EQ(told.size(), 5u); // 2 answers, 2 ignored, 1 cleared; no record, no call
    EXPECT_EQ(std::get<2>(told[4]), std::nullopt);
    // Four tags are settled by now: "Sea" accepted, "beach" rejected, "Beach" and "Sand" ignored.
    // The ignored two do not add to either result.
    EXPECT_EQ(store.verdictCounts().size(), 2u);
    EXPECT_EQ(store.decidedVerdicts().size(), 2u);
    EXPECT_TRUE(store.undecidedSuggestions("/mnt/Share/a.mp4").empty());

    SuggestionStore closed(support.path(), "");
    bool called = false;
    closed.onVerdict = [&](auto&&...) { called = true; };
    // This store takes no answers: the call neither reaches the callback nor leaves a record.
    closed.setVerdict("/x.mp4", "Beach", SuggestionVerdict::accepted);
    EXPECT_FALSE(called);
    EXPECT_TRUE(closed.byVideo().isEmpty());
}

TEST_F(SuggestionStoreTest, UpToDateOnlyForACompleteMatchingRun)
{
    SuggestionStore store(support.path(), "anna");
    // A run that suggested nothing still counts as a run, so the video need not be looked at
    // again.
    VideoSuggestions run = ran({});
    run.basis = "b1";
    store.putRecord("/a.mp4", run);
    EXPECT_TRUE(store.isUpToDate("/a.mp4", QString("mobilenetv2-embedding-v1"), false, "b1"));
    // Leaving the model out accepts a record of whichever model made it.
    EXPECT_TRUE(store.isUpToDate("/a.mp4", std::nullopt, false, "b1"));
    EXPECT_FALSE(store.isUpToDate("/a.mp4", QString("other"), false, "b1"));
    // Orientation is asked for here, and the run did not cover it.
    EXPECT_FALSE(store.isUpToDate("/a.mp4", std::nullopt, true, "b1"));
    VideoSuggestions old = run;
    // Everything else still matches, so the unset field alone makes the record out of date.
    old.evidenceCovered.reset();
    store.putRecord("/b.mp4", old);
    EXPECT_FALSE(store.isUpToDate("/b.mp4", std::nullopt, false, "b1"));
    EXPECT_FALSE(store.isUpToDate("/c.mp4", std::nullopt, false, "b1"));
}

TEST_F(SuggestionStoreTest, SuggestionsMadeFromOtherTagsOrHeadsAreOutOfDate)
{
    // Seen before any tagging: no tags, no heads, an empty list of suggestions.
    const QString heads = support.file("heads.json");
    // The heads file does not exist yet, so this basis holds the stamp of a missing file.
    const QString before = suggestionBasis({}, {fileStamp(heads)});
    SuggestionStore store(support.path(), "anna");
    VideoSuggestions empty = ran({});
    empty.basis = before;
    store.putRecord("/seen.mp4", empty);
    // Must hold first, or the refusals further down would prove nothing about the changed basis.
    ASSERT_TRUE(store.isUpToDate("/seen.mp4", std::nullopt, false, before));

    // The user tags videos: other tags, another basis, the same in any order and repetition.
    const QString tagged = suggestionBasis({"rocket", "cat"}, {fileStamp(heads)});
    EXPECT_NE(tagged, before);
    EXPECT_EQ(suggestionBasis({"cat", "rocket", "cat"}, {fileStamp(heads)}), tagged);
    EXPECT_NE(suggestionBasis({"Cat", "rocket"}, {fileStamp(heads)}), tagged);
    EXPECT_FALSE(store.isUpToDate("/seen.mp4", std::nullopt, false, tagged));
    // Heads are trained: the same tags, another basis.
    test::writeAll(heads, "{}");
    // The stamp has to be taken again, since creating the file is what changes it.
    const QString trained = suggestionBasis({"rocket", "cat"}, {fileStamp(heads)});
    EXPECT_NE(trained, tagged);
    EXPECT_FALSE(store.isUpToDate("/seen.mp4", std::nullopt, false, trained));

    // A record written before the basis was kept is out of date, and the basis survives a reload.
    store.putRecord("/old.mp4", ran({}));
    EXPECT_FALSE(store.isUpToDate("/old.mp4", std::nullopt, false, before));
    store.flush();
    SuggestionStore reread(support.path(), "anna");
    EXPECT_TRUE(reread.isUpToDate("/seen.mp4", std::nullopt, false, before));
}

TEST_F(SuggestionStoreTest, AnotherProfilesAnswersStayWhereTheyWere)
{
    {
        // The inner scope matters: no flush is called, so the pending answer is written when the
        // store is destroyed, before the file is read below.
        SuggestionStore other(support.path(), "bert");
        other.setVerdict("/a.mp4", "Beach", SuggestionVerdict::rejected);
    }
    const QByteArray bertsFile = test::readAll(fileOf("bert"));
    ASSERT_FALSE(bertsFile.isEmpty());

    // Anna's bundle folder does not exist yet (nothing was ever saved there).
    SuggestionStore store(support.path(), "anna");
    store.setVerdict("/b.mp4", "Sea", SuggestionVerdict::accepted);
    // Anna's answer is still waiting to be saved when her folder goes and the profile switches. It
    // must not turn up among Bert's records or in his file, which is compared byte for byte.
    QDir(ProfileBundle::bundlePath("anna", support.path())).removeRecursively();
    store.openProfile("bert");
    EXPECT_EQ(store.byVideo().size(), 1u);
    EXPECT_TRUE(store.byVideo().contains("/a.mp4"));
    EXPECT_FALSE(store.byVideo().contains("/b.mp4"));
    store.flush();
    EXPECT_EQ(test::readAll(fileOf("bert")), bertsFile);

    // A real rename: the answers follow the profile to its new folder.
    store.openProfile("anna");
    store.setVerdict("/c.mp4", "Sky", SuggestionVerdict::accepted);
    // The store hears of the rename before the folder moves, while the answer for /c.mp4 has not
    // been flushed. A fresh store must still find it under the new name.
    store.profileRenamed("anna", "ann");
    QDir().rename(ProfileBundle::bundlePath("anna", support.path()),
                  ProfileBundle::bundlePath("ann", support.path()));
    store.openProfile("ann");
    store.flush();
    SuggestionStore renamed(support.path(), "ann");
    EXPECT_TRUE(renamed.byVideo().contains("/c.mp4"));
}

TEST_F(SuggestionStoreTest, ABadRecordIsSkippedAndTheFileKeptAside)
{
    // No store has saved anything yet, so the bundle folder has to be made by hand.
    QDir().mkpath(QFileInfo(fileOf("anna")).absolutePath());
    // The second record lacks the "verdicts" key, which is what makes it unreadable; an empty
    // suggestion list alone is fine.
    const QByteArray original =
        R"({"/good.mp4":{"suggestions":[{"tag":"Beach","confidence":0.5,"frames":2}],"verdicts":{"Beach":"accepted"}},)"
        R"("/bad.mp4":{"suggestions":[]}})";
    test::writeAll(fileOf("anna"), original);
    SuggestionStore store(support.path(), "anna");
    EXPECT_EQ(store.byVideo().size(), 1u);
    EXPECT_TRUE(store.byVideo().contains("/good.mp4"));
    // Only the start is compared, because the name of the kept copy goes on after the last dash.
    EXPECT_TRUE(store.persistenceError().startsWith(
        "The tag suggestions of 1 video could not be read; the file as it "
        "was is kept as “suggestions.json.unreadable-"))
        << store.persistenceError().toStdString();
    const QStringList kept = keptAsideCopies(fileOf("anna"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::readAll(kept.front()), original);

    // The next save writes just the readable records, so the reread reports no error. "Beach" from
    // the file and the new "Sea" make two verdicts, although "Sea" was never suggested for this
    // video.
    store.setVerdict("/good.mp4", "Sea", SuggestionVerdict::rejected);
    store.flush();
    SuggestionStore reread(support.path(), "anna");
    EXPECT_EQ(reread.suggestions("/good.mp4")->verdicts.size(), 2u);
    EXPECT_TRUE(reread.persistenceError().isEmpty());
}
