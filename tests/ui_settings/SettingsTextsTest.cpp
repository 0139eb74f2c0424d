// What the settings pages say, from the values they show.

#include "ui/settings/SettingsTexts.h"

#include "TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace brc;
using namespace brc::test;
using Kind = AnalysisEngine::Phase::Kind;

// Compares the sentences built for the settings pages with the exact text expected, so a changed
// word, dash or unit fails here without a window being opened. The counts, widths and engine
// phases are passed in as plain values. The install line and the log text are worked out from a
// folder, so they get temporary folders laid out like a support folder.
TEST(SettingsTexts, CountsAreWordedForOneAndForMany)
{
    struct Case {
        QString got;
        QString want;
    };
    const QString tail =
        " This keeps videos out of the app's sight only — the files stay where they are, and the "
        "file manager can still open them.";
    const Case cases[] = {
        {skipStepLabel(30), "30s"},
        {hiddenSummary(0), "Nothing is hidden." + tail},
        {hiddenSummary(1), "1 video is hidden from the app." + tail},
        {hiddenSummary(3), "3 videos are hidden from the app." + tail},
        {passwordSetStatus(4), "Password set. The 4 hidden videos stay hidden until it is given."},
        {passwordSetStatus(1), "Password set. The 1 hidden video stay hidden until it is given."},
        {removePasswordText(1),
         "The 1 hidden video stay hidden and can be brought back from the menu. Nothing on "
         "disk is touched.\n\nAnyone using this computer can then reveal the list without a "
         "password."},
        {recentListText(0), "Nothing yet — open a folder and it will appear here"},
        {recentListText(1), "1 folder remembered"},
        {recentListText(5), "5 folders remembered"},
        {tagCountText(1, 1), "1 tags across 1 videos"},
        {tagCountText(0, 0), "0 tags across 0 videos"},
        {savedCopyStatus(12, "tags-backup.json"), "Saved 12 tags to tags-backup.json."},
    };
    // EXPECT rather than ASSERT, so one wrong sentence does not hide the others in the table.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Widths were told in points, a unit of the Mac; here they are pixels.
TEST(SettingsTexts, PanelWidthsAreWholePixelsWithTheSidebarDefault)
{
    const QString tail = " px — drag either edge to change them";
    // An absent sidebar width is told as the default, 250. Fractions are cut off, not rounded:
    // 347.8 reads 347, and 300.9 below reads 300.
    EXPECT_EQ(panelWidthText(std::nullopt, 347.8), "Library 250 px · Playlist 347" + tail);
    EXPECT_EQ(panelWidthText(300.9, 320), "Library 300 px · Playlist 320" + tail);
    // A NaN has no whole-number value to print, so a dash stands in its place while the other
    // width is told as usual.
    EXPECT_EQ(panelWidthText(std::numeric_limits<double>::quiet_NaN(), 320),
              "Library — px · Playlist 320" + tail);
}

TEST(SettingsTexts, EngineRowFollowsThePhaseThenWhatIsInstalled)
{
    // An empty folder, with no engine script, models or log: both functions have to answer with
    // words of their own for what is missing.
    TempFolder fresh;
    EXPECT_EQ(installLine(fresh.path()), "engine not installed yet · no models downloaded");
    EXPECT_EQ(engineLogText(fresh.path()), "Nothing written yet");

    TempFolder installed;
    writeAll(installed.file("engine/engine.py"), "print()\n");
    // These make three entries directly under models: receipts, downloads and selected.json. That
    // is the 3 in the install line; what lies deeper, such as x.json, adds nothing.
    for (const char* entry : {"models/receipts/x.json", "models/downloads/part", "models/selected.json"})
        writeAll(installed.file(entry), "{}");
    writeAll(installed.file("engine/engine.log"), QByteArray(12000, 'x'));
    EXPECT_EQ(installLine(installed.path()), "engine installed · 3 model folders");
    EXPECT_EQ(engineLogText(installed.path()), "12 kB so far");

    const QString support = installed.path();
    const AnalysisEngine::Phase idle{Kind::idle, {}};
    const AnalysisEngine::Phase working{Kind::working, {}};
    const AnalysisEngine::Phase broken{Kind::broken, "python3 is missing"};
    // The calls go down the order of precedence. A broken phase tells its own message even with a
    // model and a status at hand; then the model text wins over the status. The file name is told
    // only while working: the same "a.mp4" with an idle phase falls through to the install line.
    EXPECT_EQ(engineDetail(broken, "m", "s", "a.mp4", support), "python3 is missing");
    EXPECT_EQ(engineDetail(idle, "model v2", "s", {}, support), "model v2");
    EXPECT_EQ(engineDetail(idle, {}, "Loaded", {}, support), "Loaded");
    EXPECT_EQ(engineDetail(working, {}, {}, "a.mp4", support), "Working on a.mp4");
    EXPECT_EQ(engineDetail(idle, {}, {}, "a.mp4", support), "engine installed · 3 model folders");

    EXPECT_EQ(phaseWord(Kind::preparing), "Loading the model");
    EXPECT_EQ(engineCheckResult(working, {}), "Engine is classifying right now; try again when it is idle.");
    EXPECT_EQ(engineCheckResult(idle, {}), "Engine ready — model loaded");
    EXPECT_EQ(engineCheckResult(broken, {}), "The engine could not start: python3 is missing");
}
