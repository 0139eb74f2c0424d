// The "Video Info" window: what it shows for a video made by the test, how it follows the
// selection, its placeholder, and its buttons.

#include "WindowHarness.h"
#include "library/TextFormat.h"
#include "ui/player/VideoInfo.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace brc;
using namespace brc::test;

namespace {

// Each test gets two freshly made videos that differ in length and picture size, so facts left
// over from one cannot pass for the other's. The player window is the harness's; the info window
// is opened by the tests themselves.
class InfoWindowTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
        // clip that was not made.
        ASSERT_TRUE(makeClip(clip, 6));
        ASSERT_TRUE(makeClip(bare, 2, "240x136"));
    }

    // Opens the window with Ctrl+I from the player window and waits for the file's facts.
    QQuickWindow* getInfo()
    {
        key(Qt::Key_I, Qt::ControlModifier);
        QQuickWindow* info = program->infoWindow();
        // An ASSERT cannot be used in a function that returns a value, so a missing window is
        // recorded here and handed back as null. Callers check the result with ASSERT_TRUE before
        // using it.
        EXPECT_TRUE(info);
        if (!info)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(info));
        waitForFacts(info);
        return info;
    }
    VideoInfo* model(QQuickWindow* info) { return info->findChild<VideoInfo*>(); }
    void waitForFacts(QQuickWindow* info)
    {
        // With no video on show there are no facts to wait for, so that state ends the wait too.
        // The model is looked up afresh on each poll.
        EXPECT_TRUE(waitUntil([&] { return !model(info)->hasVideo() || model(info)->factsLoaded(); }));
    }
    QString value(QQuickWindow* info, const QString& label)
    {
        // The label is part of the object name, spaces included: "Watched to" is looked up as
        // "infoValue_Watched to". The local keeps the bytes alive that constData() points into.
        const QByteArray name = "infoValue_" + label.toUtf8();
        return item(name.constData(), info)->property("text").toString();
    }
    void saveShot(QQuickWindow* info, const QString& name)
    {
        // Kept for looking at the window by eye; the tests do not read them.
        if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
            info->grabWindow().save(folder + "/" + name + ".png");
    }

    // Members are initialised in the order they are declared, so this folder has to stay above the
    // two paths built from it.
    TempFolder videos;
    const QString clip = videos.file("Trips/clip.mov");
    const QString bare = videos.file("Trips/README");
};

} // namespace

TEST_F(InfoWindowTest, ShowsWhatIsKnownAboutTheSelectedVideo)
{
    // The tags go in unsorted and with mixed case; the page is expected to list them as Alps,
    // beach, city, which is alphabetical order ignoring case.
    library().setTags({"beach", "Alps", "city"}, clip);
    MetadataFacts facts = library().facts();
    // Facts are filed under videoKey(clip), while tags, progress and the selection are given the
    // path itself.
    facts.set({"Kyoto", "4K"}, videoKey(clip));
    library().setFacts(facts);
    library().setProgress({{clip, 3.0}});
    app().setSelection({clip});

    QQuickWindow* info = getInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title(), "Video Info");
    EXPECT_EQ(info->size(), QSize(520, 560));
    EXPECT_TRUE(item("infoPage", info)->isVisible());
    EXPECT_EQ(item("infoName", info)->property("text").toString(), "clip.mov");

    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfo file(clip);
    struct Row {
        QString label;
        QString expected;
    };
    // The clip lasts 6 seconds and its stored position is 3.0, which gives "0:03 of 0:06 (50%)".
    // Some file systems record no birth time, and then "Added" is expected to be a dash.
    const Row rows[] = {
        {"Name", "clip.mov"},
        {"Kind", "MOV video"},
        {"Size", formatByteSize(file.size())},
        {"Length", "0:06"},
        {"Picture", "320 × 180"},
        {"Added",
         file.birthTime().isValid() ? formatShortDate(now, file.birthTime().toSecsSinceEpoch()) : "—"},
        {"Changed", formatShortDate(now, file.lastModified().toSecsSinceEpoch())},
        {"Watched to", "0:03 of 0:06 (50%)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(value(info, row.label), row.expected) << row.label.toStdString();

    EXPECT_EQ(model(info)->tags(), (QStringList{"Alps", "beach", "city"}));
    EXPECT_EQ(model(info)->readings(), (QStringList{"Kyoto", "4K"}));
    // The hint names a key that works from this window: Ctrl+T opens the tag panel in the
    // player window and brings that window forward.
    EXPECT_EQ(model(info)->noTagsText(), "None yet — Ctrl+T adds some.");
    // The panel has to be shut beforehand, or the wait after Ctrl+T would succeed without the key
    // doing anything.
    ASSERT_FALSE(app().showTagPanel());
    activate(info);
    pressKey(info, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return app().showTagPanel(); })) << "Ctrl+T in Video Info did nothing";
    EXPECT_TRUE(waitUntil([&] { return window->isActive(); })) << "the player window stayed behind";
    // Ctrl+T left the panel open and the player window in front, so both are put back before the
    // checks on this window go on.
    app().setShowTagPanel(false);
    activate(info);
    EXPECT_EQ(model(info)->engineText(), "Not classified yet. AI ▾ → Classify runs it.");
    EXPECT_EQ(item("infoFullPath", info)->property("text").toString(), clip);
    EXPECT_EQ(item("infoKeyLine", info)->property("text").toString(),
              "Filed under “" + clip + "” — the key your other devices use.");
    // The poster is not covered by waitForFacts(), so it gets a wait of its own with a longer
    // limit.
    EXPECT_TRUE(waitUntil([&] { return !model(info)->poster().isEmpty(); }, 20000)) << "the poster frame";
    saveShot(info, "info-page");

    // A tag added while the window is open shows at once.
    library().addTag("Zoo", {clip});
    EXPECT_EQ(model(info)->tags(), (QStringList{"Alps", "beach", "city", "Zoo"}));

    // Copy Path puts the path on the clipboard and then reads "Copied", disabled.
    QQuickItem* copy = item("infoCopyButton", info);
    click(copy, info);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), clip);
    EXPECT_EQ(copy->property("text").toString(), "Copied");
    EXPECT_FALSE(copy->isEnabled());

    // Another single video replaces the page: its facts, and "Copy Path" again.
    app().setSelection({bare});
    waitForFacts(info);
    EXPECT_EQ(value(info, "Kind"), " video");
    EXPECT_EQ(value(info, "Picture"), "240 × 136");
    EXPECT_EQ(value(info, "Watched to"), "Not started, or finished");
    // The button was fetched while the first video was on show. Checking the same item here shows
    // that the new selection resets its text and enables it again.
    EXPECT_EQ(copy->property("text").toString(), "Copy Path");
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(model(info)->tags().isEmpty());
    saveShot(info, "info-untagged");

    // Return is Done: the window closes.
    activate(info);
    key(Qt::Key_Return, {}, info);
    EXPECT_TRUE(waitUntil([&] { return !info->isVisible(); }));
}

TEST_F(InfoWindowTest, GetInfoIsAboutTheOneSelectedVideoElseThePlayingOne)
{
    // Both videos are rows of the playlist: only rows on show can be selected.
    player().loadPlaylist({clip, bare}, PlayMode::folder, videos.file("Trips"), std::nullopt);
    // The playlist loads in its own time and the test does not assume which of the two videos
    // starts. It reads back the one that plays and takes the remaining one as the other.
    ASSERT_TRUE(waitUntil([&] { return player().currentPath().has_value(); }, 20000));
    const QString playing = *player().currentPath();
    const QString other = playing == clip ? bare : clip;

    struct Case {
        QStringList selection;
        QString expected;
    };
    // A single selected video wins over the playing one, while none or several fall back to it.
    // The last case lists the other video first, so taking the first of the selection would fail.
    const Case cases[] = {{{}, playing}, {{other}, other}, {{other, playing}, playing}};
    for (const Case& c : cases) {
        app().setSelection(c.selection);
        EXPECT_EQ(app().infoPath().value_or("none"), c.expected) << c.selection.join(",").toStdString();
    }

    app().setSelection({other});
    QQuickWindow* info = getInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(model(info)->path(), other);
    info->close();
}

TEST_F(InfoWindowTest, WithNothingSelectedOrPlayingAPlaceholderShows)
{
    EXPECT_FALSE(app().infoPath().has_value());
    program->openWindow("info");
    QQuickWindow* info = program->infoWindow();
    ASSERT_TRUE(info);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info));
    EXPECT_EQ(info->size(), QSize(520, 560));
    EXPECT_TRUE(item("infoPlaceholder", info)->isVisible());
    EXPECT_FALSE(item("infoPage", info)->isVisible());
    saveShot(info, "info-placeholder");
}

// The keys that close a window close this one too, with a video on show or its placeholder.
TEST_F(InfoWindowTest, EscapeCtrlWAndReturnCloseTheWindow)
{
    app().setSelection({clip});
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool withVideo;
    };
    // The placeholder cases must stay last: the loop clears the selection for them and does not
    // set it again.
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, {}, true},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, true},
        {"Return", Qt::Key_Return, {}, true},
        {"Escape on the placeholder", Qt::Key_Escape, {}, false},
        {"Ctrl+W on the placeholder", Qt::Key_W, Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        if (!c.withVideo)
            app().setSelection({});
        program->openWindow("info");
        QQuickWindow* info = program->infoWindow();
        ASSERT_TRUE(info);
        activate(info);
        // This confirms that the page or the placeholder is on show before the key is sent, so
        // each case tests the state it names.
        ASSERT_EQ(item("infoPage", info)->isVisible(), c.withVideo) << c.what;
        pressKey(info, c.key, c.modifiers);
        EXPECT_TRUE(waitUntil([&] { return !info->isVisible(); })) << c.what << " left the window open";
        // If the key did not work, closing here keeps the open window from spoiling the next case.
        info->close();
    }
}

TEST(InfoWatchedText, ShowsThePositionAndItsShareOfTheLength)
{
    struct Case {
        std::optional<double> position;
        std::optional<double> duration;
        QString expected;
    };
    // 1800 of 3600 seconds is half, hence 50%. A length that is unknown or zero cannot give a
    // share, so the position stands alone: 90 seconds is "1:30". A zero position reads the same as
    // a missing one.
    const Case cases[] = {
        {1800, 3600, "30:00 of 1:00:00 (50%)"},
        {90, std::nullopt, "1:30"},
        {90, 0, "1:30"},
        {0, 3600, "Not started, or finished"},
        {std::nullopt, 3600, "Not started, or finished"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(watchedText(c.position, c.duration), c.expected);
}
