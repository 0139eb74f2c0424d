// The settings window as a user drives it: every control writes state.json and survives a
// relaunch, the hidden-videos password is set, changed and removed from the Privacy tab, the
// tags are copied, and the Advanced tab tells what is on disk.

#include "app/WindowHarness.h"
#include "library/HiddenLock.h"
#include "ui/settings/SettingsWindowModel.h"

#include <QFile>
#include <QJsonDocument>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Drives the settings window of a running app by key, click and signal, then checks the outcome in
// three places: the text on show, the library's values and state.json on disk. Controls are found
// by object name, so renaming one in the interface breaks its test. Each test picks a tab before
// opening the window or through showTab, and waits wherever a popup or the password lock answers
// later. Folders and files the window would open are only recorded, in a list compared in click
// order.
class SettingsWindowTest : public WindowHarness {
protected:
    // Opens the window with Ctrl+, from the player window.
    QQuickWindow* openSettings()
    {
        // The shortcut belongs to the player window, so that window has to be active before the
        // key is sent.
        activate(window);
        key(Qt::Key_Comma, Qt::ControlModifier);
        QQuickWindow* settings = program->settingsWindow();
        EXPECT_TRUE(settings);
        // GoogleTest's ASSERT macros return without a value, which does not compile in a function
        // that returns a pointer. So the failure is recorded with EXPECT and null is returned;
        // callers assert on the result before using it.
        if (!settings)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(settings));
        // Set on each opening, so no test starts a file manager or an editor. The lambda holds the
        // fixture itself, and paths from a reopened window are added to the same list.
        model(settings)->setOpener([this](const QString& path) { opened.append(path); });
        return settings;
    }
    // Gives null when the window has no such child; the callers use the result unchecked, so the
    // model has to stay a child of the window.
    SettingsWindowModel* model(QQuickWindow* settings) { return settings->findChild<SettingsWindowModel*>(); }
    void showTab(QQuickWindow* settings, const char* name)
    {
        // The joined name is a temporary that lives until the end of this statement, long enough
        // for the lookup and the click.
        click(item((QByteArray("settingsTab_") + name).constData(), settings), settings);
        EXPECT_EQ(app().settingsTab(), QString(name));
    }
    QQuickItem* in(QQuickWindow* settings, const char* name) { return item(name, settings); }
    // Rows use the same part names, so the part is looked up under its own row. The default part
    // is the detail line; pass "settingTitle" for the heading, as the engine row's test does.
    QString text(QQuickWindow* settings, const char* row, const char* part = "settingDetail")
    {
        return itemUnder(in(settings, row), part)->property("text").toString();
    }
    // Reads the file again on each call, so a check made right after a click proves that the value
    // has reached the disk and not just memory.
    QJsonObject state() { return readObject(support.file("state.json")); }
    // Does nothing unless BRC_TEST_SHOTS names a folder. The result of saving is ignored, so a
    // picture that cannot be written fails no test.
    void saveShot(QQuickWindow* settings, const QString& name)
    {
        // Kept for looking at the window by eye; the tests do not read them.
        if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
            settings->grabWindow().save(folder + "/" + name + ".png");
    }
    // Types into a password field of the sheet and waits for the lock's answer.
    void typeInto(QQuickItem* field, const QString& value)
    {
        field->forceActiveFocus();
        field->setProperty("text", value);
        // Qt sends textEdited for a user's typing but not for text set from code, so it is sent by
        // hand to run the field's handler. Waiting for what follows from it is left to the caller.
        QMetaObject::invokeMethod(field, "textEdited");
    }
    void hideTwoVideos()
    {
        library().hideVideos({"/v/a.mp4", "/v/b.mp4"});
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(library().hidden().size(), 2);
    }

    // Paths passed to the opener, oldest first. GoogleTest builds a new fixture for each test, so
    // the list starts empty.
    QStringList opened;
};

} // namespace

// Changes the settings tab by tab, checking state.json after each change, then starts a second app
// on the same support folder and reads the values through the library. Switches are compared with
// the value read before the click, so the test does not depend on their defaults.
TEST_F(SettingsWindowTest, EverySettingIsWrittenAtOnceAndSurvivesARelaunch)
{
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->title(), "Settings");
    saveShot(settings, "settings-general");

    // General.
    click(in(settings, "skipPicker_3"), settings); // 30s
    // The fourth segment, counted from 0, is the one labelled 30s; the file keeps the bare number
    // of seconds.
    EXPECT_EQ(state().value("skipSeconds").toInt(), 30);
    QObject* speed = in(settings, "speedPicker");
    // Sending activated with a row number runs the picker's handler without opening its list. Row
    // 5 stands for speed 2.0 and row 2 for 1.0, so the pair shows a change away from normal speed
    // and back.
    QMetaObject::invokeMethod(speed, "activated", Q_ARG(int, 5));
    EXPECT_EQ(state().value("speed").toDouble(), 2.0);
    QMetaObject::invokeMethod(speed, "activated", Q_ARG(int, 2));
    EXPECT_EQ(state().value("speed").toDouble(), 1.0);
    EXPECT_EQ(speed->property("currentText").toString(), "Normal");
    QMetaObject::invokeMethod(in(settings, "orderPicker"), "activated", Q_ARG(int, 2));
    // The playing order is stored under the key "repeat"; after the relaunch it is read back as
    // PlayOrder::shuffle.
    EXPECT_EQ(state().value("repeat").toString(), "shuffle");
    click(in(settings, "resumeSwitch"), settings);
    // The fallback is true, so a key missing from the file fails this check instead of passing as
    // switched off.
    EXPECT_FALSE(state().value("resumeEnabled").toBool(true));
    const bool asked = library().askProfileAtStartup();
    click(in(settings, "askProfileSwitch"), settings);
    // The fallback is the old value, so a missing key reads as unchanged and fails. The other
    // switches are checked the same way.
    EXPECT_EQ(state().value("askProfileAtStartup").toBool(asked), !asked);

    // Appearance.
    showTab(settings, "appearance");
    saveShot(settings, "settings-appearance");
    click(in(settings, "viewPicker_1"), settings);
    EXPECT_EQ(state().value("playlistStyle").toString(), "icons");
    // Both segments are clicked so that each is seen to write its own value. The last one, the
    // list, is what the relaunch must find.
    click(in(settings, "viewPicker_0"), settings);
    EXPECT_EQ(state().value("playlistStyle").toString(), "list");
    const bool thumbnails = library().showThumbnails();
    click(in(settings, "thumbnailsSwitch"), settings);
    EXPECT_EQ(state().value("thumbnails").toBool(thumbnails), !thumbnails);

    // Privacy.
    showTab(settings, "privacy");
    saveShot(settings, "settings-privacy");
    // All three are read before the first click, so a switch that also changed one of its
    // neighbours would be caught by the checks below.
    const bool faces = library().facesEnabled(), watch = library().watchDupes(),
               verify = library().verifyDupes();
    click(in(settings, "facesSwitch"), settings);
    click(in(settings, "watchDupesSwitch"), settings);
    click(in(settings, "verifyDupesSwitch"), settings);
    EXPECT_EQ(state().value("facesEnabled").toBool(faces), !faces);
    EXPECT_EQ(state().value("watchDupes").toBool(watch), !watch);
    EXPECT_EQ(state().value("verifyDupes").toBool(verify), !verify);

    // Library.
    showTab(settings, "library");
    saveShot(settings, "settings-library");
    QObject* spin = in(settings, "recentLimitSpin");
    // Starting at the upper end, increase() has to leave 20 as it is. Qt sends valueModified for a
    // user's change only, so it is sent by hand to have the value stored.
    spin->setProperty("value", 20);
    QMetaObject::invokeMethod(spin, "increase");
    QMetaObject::invokeMethod(spin, "valueModified");
    EXPECT_EQ(state().value("recentLimit").toInt(), 20) << "the stepper stops at 20";
    // The same at the lower end, where decrease() must stay at 3. This is also the value the
    // relaunch reads.
    spin->setProperty("value", 3);
    QMetaObject::invokeMethod(spin, "decrease");
    QMetaObject::invokeMethod(spin, "valueModified");
    EXPECT_EQ(state().value("recentLimit").toInt(), 3) << "and at 3";

    // A relaunch on the same support folder reads every one back.
    program.reset();
    // The old app is destroyed on the line above because make_unique alone would build the new one
    // first, and two apps would share the support folder for a moment. The pointers taken from the
    // old window, such as settings and spin, must not be used from here on.
    program = std::make_unique<BrindlecastApp>(support.path());
    ASSERT_TRUE(program->showPlayerWindow());
    EXPECT_EQ(library().skipSeconds(), 30);
    EXPECT_EQ(library().speed(), 1.0);
    EXPECT_EQ(library().order(), PlayOrder::shuffle);
    EXPECT_FALSE(library().resumeEnabled());
    EXPECT_EQ(library().askProfileAtStartup(), !asked);
    EXPECT_EQ(library().playlistStyle(), PlaylistStyle::list);
    EXPECT_EQ(library().showThumbnails(), !thumbnails);
    EXPECT_EQ(library().facesEnabled(), !faces);
    // Fingerprinting while playing is asked for anew in every run: the library never reads it back.
    EXPECT_FALSE(library().watchDupes());
    EXPECT_EQ(library().verifyDupes(), !verify);
    EXPECT_EQ(library().recentLimit(), 3);
}

// Starts from widths that differ from the defaults, so both the row's text and the file have to
// change when the button is clicked.
TEST_F(SettingsWindowTest, ResetForgetsTheSidebarWidthAndPutsThePlaylistBack)
{
    library().setLibrarySidebarWidth(300);
    library().setPlaylistWidth(347.8);
    // Writes the two widths out, so that the key is known to be in the file; otherwise its absence
    // after the reset would prove nothing.
    library().saveState();
    ASSERT_TRUE(state().contains("librarySidebarWidth"));
    app().setSettingsTab("appearance");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(text(settings, "panelWidthsRow"),
              "Library 300 px · Playlist 347 px — drag either edge to change them");
    click(in(settings, "resetWidthsButton"), settings);
    EXPECT_EQ(text(settings, "panelWidthsRow"),
              "Library 250 px · Playlist 320 px — drag either edge to change them");
    // The two widths are reset differently. The sidebar's key is taken out of the file, and the
    // row then tells the default of 250; the playlist's key stays and is set to 320.
    EXPECT_FALSE(state().contains("librarySidebarWidth"));
    EXPECT_EQ(state().value("playlistWidth").toDouble(), 320);
}

// The default view's row said "Ctrl+1 and Ctrl+2" beside the segments List, Poster frames, where
// Ctrl+1 shows the poster frames.
TEST_F(SettingsWindowTest, TheDefaultViewNamesTheKeysTheWindowBinds)
{
    app().setSettingsTab("appearance");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(text(settings, "defaultViewRow"),
              "Ctrl+2 (list) and Ctrl+1 (poster frames) switch it while you work; this is what a new session "
              "opens with");
    saveShot(settings, "appearance");
    settings->close();
    // The keys do what the row says.
    for (const auto& [pressed, style] :
         {std::pair{Qt::Key_1, PlaylistStyle::icons}, std::pair{Qt::Key_2, PlaylistStyle::list}}) {
        // The settings window was closed above and the player window is made active again, since
        // it is the one that binds these keys. Icons come first: after that press the list is not
        // showing, so the second press passes only if it really changes the view.
        activate(window);
        key(pressed, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return library().playlistStyle() == style; }))
            << "Ctrl+" << QKeySequence(pressed).toString().toStdString();
    }
}

// Covers both ways a tab is chosen, by the app before the window opens and by a click, and then
// that closing the window keeps the choice.
TEST_F(SettingsWindowTest, TheWindowReopensOnTheTabLastShown)
{
    app().setSettingsTab("advanced");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(in(settings, "advancedPage")->isVisible());
    showTab(settings, "library");
    settings->close();
    // The result is not taken, and the checks below go on with the old pointer. They rely on
    // closing only hiding the window, so that the same object is shown again.
    openSettings();
    EXPECT_TRUE(in(settings, "libraryPage")->isVisible());
    // The tab on show carries the one mark, under it.
    const QList<QQuickItem*> marks = allUnder(settings->contentItem(), "settingsTabMark");
    // Asserted before first() is called, because taking the first element of an empty list is an
    // error in Qt.
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first()->parentItem(), item("settingsTab_library", settings));
    // A name that is no tab is not chosen.
    app().setSettingsTab("sharing");
    // The library tab was the last valid choice, so it has to stay after the unknown name.
    EXPECT_EQ(app().settingsTab(), "library");
}

// Takes one password through its whole life in the window: set to "first", changed to "second",
// then removed. The stages build on each other, and the record file hidden.json is compared or
// looked for along the way.
TEST_F(SettingsWindowTest, PasswordIsSetChangedAndRemovedOnlyWithItselfFromPrivacy)
{
    hideTwoVideos();
    app().setSettingsTab("privacy");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    HiddenLock* lock = library().lock();
    const QString record = support.file("hidden.json");

    // Set.
    EXPECT_TRUE(in(settings, "showHiddenButton")->isVisible());
    click(in(settings, "setPasswordButton"), settings);
    // Looked up as a plain QObject because a Qt Quick popup is not an item. Its "opened" property
    // turns true only when the popup is fully open, so waiting for it keeps the typing and clicks
    // from coming too early.
    QObject* sheet = settings->findChild<QObject*>("settingsPasswordSheet");
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    typeInto(in(settings, "hiddenSheetPassword"), "first");
    typeInto(in(settings, "hiddenSheetConfirm"), "first");
    click(in(settings, "hiddenSheetPrimary"), settings);
    // Two things are waited for: the lock having taken the password and the sheet having gone. The
    // next click would otherwise meet a sheet still on its way out.
    ASSERT_TRUE(waitUntil([&] { return lock->hasPassword() && !sheet->property("visible").toBool(); }));
    EXPECT_EQ(in(settings, "privacyStatus")->property("text").toString(),
              "Password set. The 2 hidden videos stay hidden until it is given.");
    // Setting a password leaves the list open, so it is locked here to have the change start from
    // the locked state.
    lock->setUnlocked(false);

    // Change.
    click(in(settings, "changePasswordButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    typeInto(in(settings, "hiddenSheetCurrent"), "first");
    typeInto(in(settings, "hiddenSheetPassword"), "second");
    typeInto(in(settings, "hiddenSheetConfirm"), "second");
    click(in(settings, "hiddenSheetPrimary"), settings);
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    // The record's bytes after the change, kept to show that a refused removal does not rewrite
    // the file.
    const QByteArray changed = readAll(record);

    // Remove asks for the password: a wrong one changes nothing.
    click(in(settings, "removePasswordButton"), settings);
    QObject* confirm = settings->findChild<QObject*>("removePasswordDialog");
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    EXPECT_FALSE(in(settings, "removePasswordConfirm")->isEnabled()) << "not without a password";
    // The wrong password tried is the one just replaced, so its refusal also shows that the change
    // took effect.
    typeInto(in(settings, "removePasswordField"), "first");
    click(in(settings, "removePasswordConfirm"), settings);
    // The answer comes back from the lock: an error under the field, or the dialog closing.
    const auto removeError = [&] { return confirm->property("error").toString(); };
    // Either outcome ends the wait. If the old password were accepted, the dialog would close and
    // the checks below would say so, without running into the time limit.
    ASSERT_TRUE(
        waitUntil([&] { return !removeError().isEmpty() || !confirm->property("visible").toBool(); }));
    EXPECT_EQ(removeError(), "That password does not match.");
    EXPECT_TRUE(lock->hasPassword());
    EXPECT_EQ(readAll(record), changed);
    EXPECT_TRUE(confirm->property("opened").toBool());

    // The dialog stayed open after the refusal, so the second try needs no new click on Remove.
    // Setting the text replaces the old entry whole.
    typeInto(in(settings, "removePasswordField"), "second");
    click(in(settings, "removePasswordConfirm"), settings);
    ASSERT_TRUE(waitUntil([&] { return !lock->hasPassword() && !confirm->property("visible").toBool(); }));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(library().hidden().size(), 2) << "the hidden list is untouched";
    EXPECT_EQ(in(settings, "privacyStatus")->property("text").toString(),
              "Password removed. The hidden list is unchanged.");
    // It is the Privacy tab's own: the Library tab does not tell it.
    showTab(settings, "library");
    EXPECT_EQ(in(settings, "libraryStatus")->property("text").toString(), "");
}

// Walks the hidden row through its states: nothing hidden and no password, a password alone, one
// hidden video with the list open, and the same with the list locked.
TEST_F(SettingsWindowTest, HiddenRowOffersWhatTheListAndTheLockAllow)
{
    app().setSettingsTab("privacy");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    SettingsWindowModel* m = model(settings);
    // With no password there is nothing to change or remove, and with no hidden video nothing to
    // show, so only "set" is offered.
    EXPECT_EQ(m->hiddenButtons(), QStringList{"set"});
    EXPECT_TRUE(in(settings, "setPasswordButton")->isEnabled());
    EXPECT_TRUE(text(settings, "hiddenRow").startsWith("Nothing is hidden. "));

    bool done = false;
    // Goes to the lock directly, since the window's own sheet is not the subject here. The lock
    // answers later through the callback, which sets done by reference; the wait keeps that
    // variable alive until then.
    library().lock()->setPassword("pw", 1000, [&](const HiddenLock::Outcome&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(in(settings, "setPasswordButton")->isEnabled()) << "nothing hidden, a password set";

    library().hideVideos({"/v/a.mp4"});
    EXPECT_EQ(m->hiddenButtons(), (QStringList{"show", "change", "remove"}));
    // The buttons that appear stay inside the window, without a resize.
    for (const char* name : {"showHiddenButton", "changePasswordButton", "removePasswordButton"}) {
        QQuickItem* button = in(settings, name);
        double right = 0;
        // Qt Quick places items when the window is polished, so each try lets that happen before
        // measuring. The right edge is taken in window coordinates and must leave 8 pixels free:
        // in a window 600 wide it may reach 592. It is kept outside the lambda so that the failure
        // message can tell the last value.
        EXPECT_TRUE(waitUntil([&] {
            QQuickTest::qWaitForPolish(settings, 1000);
            right = button->mapToScene(QPointF(button->width(), 0)).x();
            return button->isVisible() && button->width() > 0 && right <= settings->width() - 8;
        })) << name
            << " runs past the window's edge: its right edge at " << right << " in a window "
            << settings->width() << " wide";
    }
    saveShot(settings, "settings-privacy-hidden");
    EXPECT_TRUE(text(settings, "hiddenRow").startsWith("1 video is hidden from the app."));
    EXPECT_FALSE(in(settings, "showHiddenButton")->isEnabled()) << "the list is open after setting it";
    library().lock()->setUnlocked(false);
    // Nothing but the lock's state changed, so the button has to follow the lock by itself,
    // without the tab being reopened.
    EXPECT_TRUE(in(settings, "showHiddenButton")->isEnabled());
}

TEST_F(SettingsWindowTest, FolderButtonsOpenTheFoldersTheyName)
{
    app().setSettingsTab("privacy");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    click(in(settings, "openTagsFolderButton"), settings);
    click(in(settings, "openModelsFolderButton"), settings);
    // The tags live in the open profile's own folder, not at the top of the support folder.
    EXPECT_EQ(opened, (QStringList{library().bundle(), support.file("models")}));
    // No tag was added in this test, so there may be no tags file yet; the profile's folder being
    // there is enough.
    EXPECT_TRUE(QFile::exists(tagsFile()) || QDir(library().bundle()).exists());
}

// The status line tells an outcome on the tab whose button it came from.
TEST_F(SettingsWindowTest, RecentFoldersAreForgottenAndTheStatusStaysOnItsTab)
{
    library().setRecent({"/v/one"});
    app().setSettingsTab("library");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(text(settings, "recentRow"), "1 folder remembered");
    click(in(settings, "forgetRecentButton"), settings);
    EXPECT_EQ(text(settings, "recentRow"), "Nothing yet — open a folder and it will appear here");
    EXPECT_FALSE(in(settings, "forgetRecentButton")->isEnabled());
    // A missing key and an empty list both read as an empty array, so either form of "none"
    // passes.
    EXPECT_TRUE(state().value("recent").toArray().isEmpty());
    EXPECT_EQ(in(settings, "libraryStatus")->property("text").toString(), "Recent folders cleared.");
    // A copy that could not be saved is told on the Library tab, and nowhere else.
    model(settings)->saveCopy(QUrl("https://example.invalid/tags.json"));
    EXPECT_TRUE(in(settings, "libraryStatus")->property("text").toString().startsWith("Could not write that file"));
    showTab(settings, "privacy");
    QQuickItem* privacy = itemUnder(settings->contentItem(), "privacyStatus");
    ASSERT_TRUE(privacy);
    EXPECT_FALSE(privacy->isVisible())
        << "the Privacy tab tells: " << privacy->property("text").toString().toStdString();

    // Closed and opened again, the window tells nothing of what was done while it was open
    // before.
    showTab(settings, "library");
    settings->close();
    // The window has to be gone before it is opened again; otherwise the wait for it to be exposed
    // could be met by the window still on show.
    ASSERT_TRUE(waitUntil([&] { return !settings->isVisible(); }));
    settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(in(settings, "libraryStatus")->isVisible())
        << "still told: " << in(settings, "libraryStatus")->property("text").toString().toStdString();
    // Checked in the model as well, so that a line merely hidden from view does not pass for a
    // cleared status.
    EXPECT_TRUE(model(settings)->status().isEmpty());
}

// The Library tab counted a 5-star rating ("Favorite") as a tag, where Tag Profiles and every tag
// list leave the ratings out.
TEST_F(SettingsWindowTest, TheTagCountLeavesTheStarRatingsOut)
{
    library().addTag("beach", {"/v/a.mp4"});
    library().setRating(5, {"/v/b.mp4"});
    library().setRating(3, {"/v/a.mp4"});
    app().setSettingsTab("library");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    ASSERT_EQ(library().plainTags(), QStringList{"beach"});
    // a.mp4 has the tag and a rating, b.mp4 only a rating. Were the ratings counted, b.mp4 would
    // come in too and the row would tell 2 videos and more than one tag.
    EXPECT_EQ(text(settings, "tagsRow"), "1 tags across 1 videos");
    EXPECT_TRUE(in(settings, "saveCopyButton")->isEnabled());
}

// Follows the save from the button to the bytes on disk: first with the name and folder as
// proposed, then with both chosen by the user, and last by calling the model directly with
// destinations the sheet would not give.
TEST_F(SettingsWindowTest, SaveACopyWritesTheTagsFileByteForByte)
{
    app().setSettingsTab("library");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(in(settings, "saveCopyButton")->isEnabled()) << "no tags yet";
    library().addTag("beach", {"/v/a.mp4", "/v/b.mp4"});
    library().addTag("Alps", {"/v/a.mp4"});
    // The copy is compared with the tags file on disk, so the tags must have been written before
    // anything is saved.
    ASSERT_FALSE(storedTagBytes().isEmpty());
    // "beach" is on a.mp4 and b.mp4, "Alps" on a.mp4 alone. A video with two tags counts once,
    // which gives 2 videos and not 3.
    EXPECT_EQ(text(settings, "tagsRow"), "2 tags across 2 videos");

    // The panel opens in the home folder with the name "tags-backup.json" proposed; a file of that
    // name is replaced.
    TempFolder out;
    // Points the home folder at a temporary one, so that the sheet proposes it and nothing is
    // written to the real home.
    ScopedEnv home("HOME", out.path());
    const QString copy = out.file("tags-backup.json");
    // Its content differs from any tags file, so equal bytes after the save prove that it was
    // replaced.
    writeAll(copy, "an older copy, replaced");
    click(in(settings, "saveCopyButton"), settings);
    QObject* dialog = settings->findChild<QObject*>("saveCopyDialog");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Save a copy of your tags");
    EXPECT_EQ(in(settings, "saveSheetName")->property("text").toString(), "tags-backup.json");
    EXPECT_EQ(in(settings, "saveSheetFolder")->property("text").toString(), out.path());
    click(in(settings, "saveSheetSave"), settings);
    // The status is empty before the first save, so any text in it means that the save has
    // finished, well or badly.
    ASSERT_TRUE(waitUntil([&] { return !model(settings)->status().isEmpty(); }));
    EXPECT_EQ(readAll(copy), readAll(tagsFile()));
    EXPECT_EQ(in(settings, "libraryStatus")->property("text").toString(),
              "Saved 2 tags to tags-backup.json.");

    // Another folder, chosen in the panel, and a name typed there: the name stays through the
    // change of folder, Save takes it as typed, ".json" is added, and the status tells this save.
    const QString elsewhere = out.file("Backups/2024");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    click(in(settings, "saveCopyButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    QObject* chooser = settings->findChild<QObject*>("saveSheetFolderChooser");
    ASSERT_TRUE(chooser);
    click(in(settings, "saveSheetChooseFolder"), settings);
    ASSERT_TRUE(waitUntil([&] { return chooser->property("visible").toBool(); }));
    // Into the folder, as a double click on it in the chooser would, and choose it.
    chooser->setProperty("currentFolder", QUrl::fromLocalFile(elsewhere));
    // Lets the chooser take in the new folder before it is accepted.
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(
        waitUntil([&] { return in(settings, "saveSheetFolder")->property("text").toString() == elsewhere; }));
    QQuickItem* name = in(settings, "saveSheetName");
    EXPECT_EQ(name->property("text").toString(), "tags-backup.json");
    name->forceActiveFocus();
    // With the proposed name selected, the first typed letter replaces it; otherwise the letters
    // would be added to it. The name is typed key by key, as a user would, and no Return is sent.
    QMetaObject::invokeMethod(name, "selectAll");
    for (const char c : QByteArray("mine (May)"))
        QTest::keyClick(settings, c);
    EXPECT_TRUE(in(settings, "saveSheetSave")->isEnabled()) << "Save waits for Return";
    click(in(settings, "saveSheetSave"), settings);
    const QString typed = elsewhere + "/mine (May).json";
    // Waits for the file and not for the status, which still holds the text of the first save and
    // would end the wait at once.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(typed); }))
        << "nothing was written; the status reads: " << model(settings)->status().toStdString();
    EXPECT_EQ(readAll(typed), readAll(tagsFile()));
    EXPECT_EQ(in(settings, "libraryStatus")->property("text").toString(), "Saved 2 tags to mine (May).json.");

    // Qt's own save dialog answers with a bare path; an address that is no file here is refused
    // aloud, in place of the last outcome.
    const QString bare = out.file("bare.json");
    // A QUrl made from a bare path has no "file" scheme, so Qt does not count it as a local file.
    // The model has to accept it all the same, unlike the web address below.
    model(settings)->saveCopy(QUrl(bare));
    EXPECT_EQ(readAll(bare), readAll(tagsFile()));
    EXPECT_EQ(model(settings)->status(), "Saved 2 tags to bare.json.");
    model(settings)->saveCopy(QUrl("https://example.invalid/tags.json"));
    EXPECT_EQ(model(settings)->status(),
              "Could not write that file: https://example.invalid/tags.json is not a file on this computer.");

    // A destination that cannot be written is left as it was: a read-only file (which the
    // superuser may write all the same), and a place inside something that is not a folder.
    const QString locked = out.file("locked.json");
    writeAll(locked, "keep me");
    QFile::setPermissions(locked, QFile::ReadOwner);
    const QString blocker = out.file("blocker");
    writeAll(blocker, "not a folder");
    // The second target lies under a plain file, so it cannot be created even by the superuser. At
    // least one refusal is therefore checked in every run.
    for (const QString& target : {locked, blocker + "/copy.json"}) {
        if (target == locked && geteuid() == 0)
            continue;
        model(settings)->saveCopy(QUrl::fromLocalFile(target));
        EXPECT_TRUE(model(settings)->status().startsWith("Could not write that file: "))
            << model(settings)->status().toStdString();
    }
    // This holds for the superuser too, because the loop then skips the read-only file.
    EXPECT_EQ(readAll(locked), "keep me");
    EXPECT_EQ(readAll(blocker), "not a folder");
}

// Tells a source that cannot be read from a destination that cannot be written: the message has to
// name the tags file as the cause.
TEST_F(SettingsWindowTest, TagsThatCannotBeReadAreReportedAsARead)
{
    library().addTag("beach", {"/v/a.mp4"});
    app().setSettingsTab("library");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    // Removed behind the app's back while the library still holds the tag in memory. A save that
    // wrote out the tags from memory would succeed here; a copy of the file has to fail.
    ASSERT_TRUE(QFile::remove(tagsFile()));
    TempFolder out;
    const QString copy = out.file("copy.json");
    writeAll(copy, "untouched");
    model(settings)->saveCopy(QUrl::fromLocalFile(copy));
    EXPECT_TRUE(model(settings)->status().startsWith("Could not read your tags file: "))
        << model(settings)->status().toStdString();
    // The existing destination keeps its content, so a failed read must not empty or replace it.
    EXPECT_EQ(readAll(copy), "untouched");
}

// Opens the tab on a support folder without an engine, then adds files to it and checks that the
// row, the button and the opened paths follow.
TEST_F(SettingsWindowTest, AdvancedTellsWhatIsOnDisk)
{
    app().setSettingsTab("advanced");
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    saveShot(settings, "settings-advanced");
    EXPECT_EQ(text(settings, "engineRow", "settingTitle"), "Idle");
    EXPECT_EQ(text(settings, "engineRow"), "engine not installed yet · no models downloaded");
    EXPECT_EQ(text(settings, "supportRow"), QDir::toNativeSeparators(support.path()));
    EXPECT_EQ(text(settings, "logRow"), "Nothing written yet");
    EXPECT_FALSE(in(settings, "openLogButton")->isEnabled());

    writeAll(support.file("engine/engine.log"), "[2026-01-01T00:00:00Z] spawn\n");
    writeAll(support.file("models/selected.json"), "{}");
    // The files were written without the app knowing, so the model is asked to look at the folder
    // again.
    model(settings)->refreshEngine();
    EXPECT_TRUE(in(settings, "openLogButton")->isEnabled());
    // A log alone does not make the engine installed, as there is no engine/engine.py. The one
    // entry under models, selected.json, gives the count of 1.
    EXPECT_EQ(text(settings, "engineRow"), "engine not installed yet · 1 model folders");
    click(in(settings, "openLogButton"), settings);
    click(in(settings, "revealSupportButton"), settings);
    EXPECT_EQ(opened, (QStringList{support.file("engine/engine.log"), support.path()}));
}

// Tab walks the tabs with a ring on the focused one, and Return shows that tab's page.
TEST_F(SettingsWindowTest, TabShowsWhereTheKeyboardFocusIsAmongTheTabs)
{
    QQuickWindow* settings = openSettings();
    ASSERT_TRUE(settings);
    // openSettings started from the player window; Tab must now go to the settings window.
    activate(settings);
    // A ring counts only if it has a size and a border, since one with a border of width 0 would
    // be there but not seen. The border is an object of its own, so its width is read in a second
    // step.
    const auto ringShown = [&](QQuickItem* focused) {
        QQuickItem* ring = focused ? shownUnder(focused, "settingsTabFocusRing") : nullptr;
        return ring && ring->width() > 0 &&
               ring->property("border").value<QObject*>()->property("width").toDouble() > 0;
    };
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab, {}, settings);
        ASSERT_TRUE(waitUntil([&] {
            return settings->activeFocusItem() && ringShown(settings->activeFocusItem());
        })) << "Tab "
            << i + 1 << " shows no focus; focus is on "
            << (settings->activeFocusItem() ? settings->activeFocusItem()->objectName().toStdString()
                                            : "nothing");
        // Names are gathered in the order visited, so a skipped tab, or one that keeps the focus,
        // shows up in the comparison after the loop.
        visited.append(settings->activeFocusItem()->objectName());
    }
    EXPECT_EQ(visited, (QStringList{"settingsTab_general", "settingsTab_appearance", "settingsTab_ai",
                                    "settingsTab_privacy"}));
    saveShot(settings, "settings-keyboard-focus");
    // The fourth Tab left the focus on the privacy tab, so that is the page Return has to show.
    key(Qt::Key_Return, {}, settings);
    EXPECT_EQ(app().settingsTab(), "privacy");
    EXPECT_TRUE(waitUntil([&] { return in(settings, "privacyPage")->isVisible(); }));
}
