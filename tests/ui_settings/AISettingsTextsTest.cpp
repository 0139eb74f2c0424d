// The AI page's texts and decisions: pack and kept labels, the control each downloader state
// gives a feature row, and the rows of the analysis history.

#include "ui/settings/AISettingsTexts.h"

#include "TestSupport.h"

using namespace brc;

namespace {

// Makes a catalogue entry with a single asset, so the size a row or button shows is exactly
// `bytes`. With `withPack` false, `pack` stays unset, which is how the tests reach the labels that
// have no model ID, revision or license to print.
AIBundle bundle(const QString& id, std::int64_t bytes, bool withPack = true)
{
    AIBundle b;
    b.id = id;
    b.title = "Pack " + id;
    b.feature = "classify";
    b.assets.push_back({"file:///x.zip", QString(64, u'a'), bytes, AssetKind::modelPackage, "tags/x"});
    if (withPack) {
        ModelPackDescriptor pack;
        pack.modelID = "nsfwjs/mobilenet_v2";
        // Sixteen characters, deliberately longer than a label shows, so a test can see the cut
        // after the twelfth: "0123456789ab".
        pack.revision = "0123456789abcdef";
        pack.license = "MIT";
        b.pack = pack;
    }
    return b;
}

// `createdAt` is what the history sorts by, and the number of `paths` is what a job's title
// counts; the default single path gives "1 videos".
JobLedger::Job job(const QString& id, double createdAt, JobLedger::Phase phase,
                   QStringList paths = {"/v/a.mp4"})
{
    JobLedger::Job j;
    j.id = id;
    j.createdAt = createdAt;
    j.phase = phase;
    j.paths = paths;
    return j;
}

} // namespace

TEST(AISettingsTexts, IntroFootprintAndEngine)
{
    EXPECT_EQ(
        aiIntroText(false),
        "The player, tags, stars and the duplicate finder all work without these. Add only what you want.");
    EXPECT_EQ(aiIntroText(true),
              "These run entirely on this computer. Nothing is uploaded and no account is needed.");
    EXPECT_EQ(modelsFootprintText(0), "No models downloaded.");
    // Sizes are decimal: 4,565,515 / 1,000,000 rounds to 4.6, where dividing by 1,048,576 would
    // give 4.4.
    EXPECT_EQ(modelsFootprintText(4'565'515), "Models are using 4.6 MB.");
    EXPECT_EQ(engineModeName(true), "built-in");
    EXPECT_EQ(engineModeName(false), "python");
    // What this computer cannot do is not promised: no description of the picture, no
    // Whisper-class speech.
    EXPECT_FALSE(aiFeatureTexts(AICapability::Feature::tags).description.contains("what is on screen"));
    EXPECT_TRUE(aiFeatureTexts(AICapability::Feature::speech).description.contains("rough"));
}

// The installed models are named by what they are, not by their files.
TEST(AISettingsTexts, InstalledModelsAreNamedByWhatTheyAre)
{
    // Three files give two titles, because both prompt files belong to one table and it is named
    // once.
    EXPECT_EQ(installedModelTitles({"siglip2_base.mlmodelc", "siglip2_base_prompts.json", "siglip2_base_prompts.f32"}),
              (QStringList{"image embedder", "tag prompt table"}));
    EXPECT_EQ(installedModelTitles({"falconsai.mlmodelc"}), QStringList{"Safe/NSFW classifier"});
    EXPECT_EQ(installedModelTitles({"yunet.mlmodelc", "sface.mlmodelc"}),
              (QStringList{"face detector", "face embedder"}));
    EXPECT_EQ(installedModelTitles({"speech"}), QStringList{"English speech model"});
    // A file name with no known title is passed through unchanged, so an unknown model still
    // appears in the list.
    EXPECT_EQ(installedModelTitles({"other.bin"}), QStringList{"other.bin"});
}

TEST(AISettingsTexts, PackAndKeptLabels)
{
    EXPECT_EQ(packLabel(bundle("a", 10), false, std::nullopt),
              "nsfwjs/mobilenet_v2 · revision 0123456789ab · MIT");
    // The installed mark comes before the reason, and the reason is added even when the pack is
    // already installed.
    EXPECT_EQ(packLabel(bundle("a", 10), true, "Needs a newer Brindlecast."),
              "nsfwjs/mobilenet_v2 · revision 0123456789ab · MIT (installed) — Needs a newer Brindlecast.");
    AIBundle noRevision = bundle("b", 10);
    noRevision.pack->revision.clear();
    // An empty revision drops its whole part along with one separator, so no "revision" without a
    // value is left between the dots.
    EXPECT_EQ(packLabel(noRevision, false, std::nullopt), "nsfwjs/mobilenet_v2 · MIT");
    // Without a pack the label falls back to the bundle's title; the installed mark still applies,
    // but the reason passed in is dropped.
    EXPECT_EQ(packLabel(bundle("c", 10, false), true, "ignored without a pack"), "Pack c (installed)");

    // The two sizes differ on purpose: the label must show the copy's own 4,000,000 bytes, not the
    // 10 bytes of the asset in its bundle.
    StoredVersion kept{"tok", "digest", bundle("a", 10), 0, 4'000'000};
    EXPECT_EQ(keptCopyLabel(kept, false), "Pack a · revision 0123456789ab · 4.0 MB");
    EXPECT_EQ(keptCopyLabel(kept, true), "Pack a · revision 0123456789ab · 4.0 MB · in use");
}

TEST(AISettingsTexts, TheControlOfAFeatureRowFollowsTheDownloader)
{
    using State = ModelDownloader::State;
    using Kind = PackControl::Kind;
    const ShownBundle fresh{bundle("a", 2'000'000), false, std::nullopt};
    // Installed and incompatible at once: the row must still offer Remove, or the user could not
    // get rid of the pack.
    const ShownBundle installed{bundle("a", 2'000'000), true, "Not for this computer"};
    const ShownBundle incompatible{bundle("a", 2'000'000), false, "Not for this computer"};
    // A model the pack installed is damaged: whether the receipt still counts it installed or not.
    const ShownBundle damaged{bundle("a", 2'000'000), false, std::nullopt, true};
    const ShownBundle damagedInstalled{bundle("a", 2'000'000), true, std::nullopt, true};
    struct Case {
        const char* name;
        State state;
        std::optional<ShownBundle> shown;
        // In these cases it matters only when there is no bundle: an idle, blocked row says "Not
        // available yet", an unblocked one shows nothing.
        bool blocked;
        Kind kind;
        QString text;
    };
    // The cases fix an order of precedence. Work under way on this row's own bundle "a" comes
    // first, so a damaged pack being downloaded shows progress; then damage, which beats
    // installed; then installed, which beats incompatible. Work on "b" leaves the row as it would
    // be when idle, and a failure on "a" brings back the button that was there before.
    // `installing` on a bundle already installed reads as removing.
    const std::vector<Case> cases{
        {"install", State::idle(), fresh, true, Kind::install, "Install (2.0 MB)"},
        {"installed", State::idle(), installed, false, Kind::remove, "Remove"},
        {"installed, since incompatible", State::idle(), installed, false, Kind::remove, "Remove"},
        {"incompatible", State::idle(), incompatible, true, Kind::incompatible, "Not compatible"},
        {"switching this one", State::switching("a"), installed, false, Kind::switching, "Switching…"},
        {"removing this one", State::installing("a"), installed, false, Kind::removing, "Removing…"},
        {"another bundle busy", State::downloading("b", {5, 10}), fresh, true, Kind::install,
         "Install (2.0 MB)"},
        {"another bundle removing", State::installing("b"), installed, false, Kind::remove, "Remove"},
        {"failed", State::failed("a", "no"), fresh, true, Kind::install, "Install (2.0 MB)"},
        {"damaged", State::idle(), damaged, true, Kind::reinstall, "Reinstall"},
        {"damaged, counted installed", State::idle(), damagedInstalled, true, Kind::reinstall, "Reinstall"},
        {"damaged, reinstall failed", State::failed("a", "no"), damaged, true, Kind::reinstall, "Reinstall"},
        {"damaged, reinstalling", State::downloading("a", {5, 10}), damaged, true, Kind::progress, ""},
        {"no bundle, blocked, no list", State::unavailable("x"), std::nullopt, true, Kind::needsList,
         "Needs the download list"},
        {"no bundle, blocked", State::idle(), std::nullopt, true, Kind::notAvailable, "Not available yet"},
        {"no bundle, ready", State::unavailable("x"), std::nullopt, false, Kind::none, ""},
    };
    for (const Case& c : cases) {
        const PackControl control = decidePackControl(c.state, c.shown, c.blocked);
        // The case's name is printed on failure, and EXPECT rather than ASSERT lets the remaining
        // cases run.
        EXPECT_EQ(control.kind, c.kind) << c.name;
        EXPECT_EQ(control.text, c.text) << c.name;
    }
    EXPECT_EQ(decidePackControl(State::unavailable("x"), std::nullopt, true).help,
              "The list of downloads could not be read — see the line above.");

    // The bar never passes full, and a download of unknown size stays at nothing.
    const std::vector<std::tuple<std::int64_t, std::int64_t, double, QString>> progress{
        {500'000, 2'000'000, 0.25, "500 KB of 2.0 MB"},
        {3'000'000, 2'000'000, 1.0, "3.0 MB of 2.0 MB"},
        {10, 0, 0.0, "10 B of 0 B"},
    };
    for (const auto& [received, total, value, text] : progress) {
        // The totals come from the download state, not from the bundle: the last row reads "of 0
        // B" though `fresh` has 2,000,000 bytes. 3,000,000 of 2,000,000 would be 1.5 and is held
        // at 1.0 while the text keeps the real count; a total of 0 gives 0.0 instead of a division
        // by zero.
        const PackControl bar = decidePackControl(State::downloading("a", {received, total}), fresh, true);
        EXPECT_EQ(bar.kind, Kind::progress);
        EXPECT_DOUBLE_EQ(bar.value, value);
        EXPECT_EQ(bar.bytesText, text);
    }
}

TEST(AISettingsTexts, HistoryRows)
{
    // A QHash has no dependable order, so the order of the result has to come from `createdAt`.
    QHash<QString, JobLedger::Job> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.insert(QString("p/%1").arg(i), job(QString("p/%1").arg(i), 1000 + i, JobLedger::Phase::done));
    const auto newest = newestJobs(jobs);
    // ASSERT, since `front()` and `back()` below need a list that is not empty. Of the times 1000
    // to 1011 the ten latest are 1011 down to 1002, hence "p/11" first and "p/2" last; sorting by
    // ID as text would put "p/9" first.
    ASSERT_EQ(newest.size(), 10u);
    EXPECT_EQ(newest.front().id, "p/11");
    EXPECT_EQ(newest.back().id, "p/2");

    EXPECT_EQ(jobTitle(job("x", 0, JobLedger::Phase::done)), "1 videos · Done");
    const std::vector<std::pair<JobLedger::Phase, QString>> words{{JobLedger::Phase::requested, "Requested"},
                                                                  {JobLedger::Phase::running, "Running"},
                                                                  {JobLedger::Phase::done, "Done"},
                                                                  {JobLedger::Phase::cancelled, "Cancelled"},
                                                                  {JobLedger::Phase::failed, "Failed"}};
    for (const auto& [phase, word] : words)
        EXPECT_EQ(jobStateWord(phase), word);

    JobLedger::Job failed = job("f", 0, JobLedger::Phase::failed, {"/a", "/b", "/c", "/d", "/e"});
    // The outcomes are listed in another order than the paths, to show that the result follows the
    // job's paths. Only "done" takes a video out: "/a" failed, "/e" was interrupted and "/c" has
    // no outcome at all, so all three remain.
    failed.outcomes = {{"/b", "done"}, {"/d", "done"}, {"/a", "failed"}, {"/e", "interrupted"}};
    EXPECT_EQ(unfinishedPaths(failed), (QStringList{"/a", "/c", "/e"}));
    // With no outcomes recorded, the whole job counts as unfinished.
    EXPECT_EQ(unfinishedPaths(job("n", 0, JobLedger::Phase::requested, {"/x", "/y"})),
              (QStringList{"/x", "/y"}));
    // A null argument allows a retry rather than blocking it.
    EXPECT_TRUE(canRetryJobs(nullptr));
}
