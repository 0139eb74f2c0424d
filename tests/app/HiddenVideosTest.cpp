#include "TestSupport.h"
#include "WindowHarness.h"
#include "app/BrindlecastApp.h"
#include "library/Library.h"
#include "playback/FakePlayerEngine.h"
#include "playback/HiddenVideosController.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "ui/player/HiddenPasswordSheetModel.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/MainMenu.h"

#include <QJsonDocument>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace brc;
using namespace brc::test;

namespace {

using Kind = HiddenVideosController::SheetKind;

// Sets a password through the lock itself, with few rounds: the tests that need one only need it
// to exist.
void setPasswordDirectly(Library& library, const QString& password)
{
    bool done = false;
    library.lock()->setPassword(password, 1000, [&](const HiddenLock::Outcome& outcome) {
        EXPECT_TRUE(outcome.has_value());
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// The app model and the hidden videos on a library of their own, with an engine that plays nothing.
struct Shell {
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    AppModel app{[] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); }};
    HiddenVideosController hidden{
        library, [this](const QString& title, const QString& detail) { app.showNotice(title, detail); },
        [this] { app.clearSelection(); }};

    Shell()
    {
        app.attachLibrary(library, media);
        hidden.attachPlayer(*app.player());
    }
    PlaybackController& player() { return *app.player(); }
};

const QStringList videos{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"};

} // namespace

// ---- the actions, without a window

TEST(HiddenActions, HidingAndUnhidingReportTheCountInItsOwnWords)
{
    struct Case {
        QStringList paths;
        QString hiddenDetail;
        QString unhiddenDetail;
    };
    const Case cases[] = {
        {{"/v/a.mp4"},
         "The video is out of the app's sight. Its tags, marks and progress are kept — and the file manager "
         "still shows the file.",
         "The video is back in the library, exactly as it was."},
        {{"/v/a.mp4", "/v/b.mp4"},
         "2 videos are out of the app's sight. Their tags, marks and progress are kept — and the file "
         "manager "
         "still shows the files.",
         "2 videos are back in the library, exactly as they were."},
    };
    for (const Case& c : cases) {
        Shell shell;
        setPasswordDirectly(shell.library, "pw");
        shell.player().loadPlaylist(videos, PlayMode::folder, std::nullopt, std::nullopt);
        shell.app.setSelection(c.paths);

        // A password exists, so hiding never asks, even while the list is locked.
        shell.library.lock()->setUnlocked(false);
        shell.hidden.hide(c.paths);
        EXPECT_FALSE(shell.hidden.sheet());
        EXPECT_EQ(shell.app.noticeTitle(), "Hidden");
        EXPECT_EQ(shell.app.noticeDetail(), c.hiddenDetail);
        EXPECT_TRUE(shell.app.selection().isEmpty());
        EXPECT_EQ(shell.player().playlist().size(), videos.size() - c.paths.size());

        shell.app.dismissNotice();
        shell.hidden.unhide(c.paths);
        EXPECT_EQ(shell.app.noticeTitle(), "Unhidden");
        EXPECT_EQ(shell.app.noticeDetail(), c.unhiddenDetail);
        EXPECT_TRUE(shell.library.hidden().isEmpty());
    }
}

TEST(HiddenActions, NothingChangedMeansNoNoticeAndTheSelectionStays)
{
    Shell shell;
    setPasswordDirectly(shell.library, "pw");
    shell.library.hideVideos({"/v/a.mp4"});
    shell.app.setSelection({"/v/a.mp4"});

    shell.hidden.hide({"/v/a.mp4"});
    shell.hidden.unhide({"/v/b.mp4"});
    EXPECT_FALSE(shell.app.hasNotice());
    EXPECT_EQ(shell.app.selection(), QStringList{"/v/a.mp4"});
}

TEST(HiddenActions, ShowHiddenVideosAsksOnlyWhatItMust)
{
    // Nothing hidden: a notice and no sheet, whatever the lock says.
    {
        Shell shell;
        shell.hidden.show();
        EXPECT_EQ(shell.app.noticeTitle(), "Nothing is hidden");
        EXPECT_FALSE(shell.hidden.sheet());
    }
    // Hidden videos and no password (one was removed): the first password is chosen, then the
    // list plays.
    {
        Shell shell;
        shell.library.hideVideos({"/v/b.mp4"});
        shell.hidden.show();
        EXPECT_EQ(shell.hidden.sheet(), Kind::create);
        setPasswordDirectly(shell.library, "pw");
        shell.hidden.finishSheet(Kind::create);
        EXPECT_FALSE(shell.hidden.sheet());
        EXPECT_EQ(shell.player().mode(), PlayMode::hidden);
        EXPECT_EQ(shell.player().playlist(), QStringList{"/v/b.mp4"});
    }
    // Unlocked: plays at once; locked: asks with the unlock sheet.
    {
        Shell shell;
        shell.library.hideVideos({"/v/b.mp4"});
        setPasswordDirectly(shell.library, "pw");
        shell.hidden.show();
        EXPECT_FALSE(shell.hidden.sheet());
        EXPECT_EQ(shell.player().mode(), PlayMode::hidden);

        shell.hidden.lock();
        EXPECT_EQ(shell.app.noticeTitle(), "Hidden list locked");
        EXPECT_EQ(shell.app.noticeDetail(), "The password will be asked for again next time.");
        EXPECT_TRUE(shell.player().playlist().isEmpty());
        shell.hidden.show();
        EXPECT_EQ(shell.hidden.sheet(), Kind::unlock);
        EXPECT_TRUE(shell.player().playlist().isEmpty());
    }
}

TEST(HiddenActions, UnhidingTheLastHiddenVideosClosesTheHiddenList)
{
    Shell shell;
    shell.library.hideVideos({"/v/a.mp4", "/v/b.mp4"});
    shell.player().openHiddenVideos();
    shell.hidden.unhide({"/v/a.mp4"});
    EXPECT_EQ(shell.player().playlist(), QStringList{"/v/b.mp4"});
    shell.hidden.unhide({"/v/b.mp4"});
    EXPECT_TRUE(shell.player().playlist().isEmpty());
    EXPECT_EQ(shell.player().mode(), PlayMode::folder);
    EXPECT_EQ(shell.app.noticeTitle(), "Unhidden");
}

// A sheet closed without success drops what it was opened for: a later sheet that succeeds must
// not hide the videos of a cancelled hide, nor play the list for a cancelled unlock.
TEST(HiddenActions, ACancelledSheetLeavesNothingPending)
{
    Shell shell;
    shell.library.hideVideos({"/v/c.mp4"});
    shell.player().loadPlaylist(videos, PlayMode::folder, std::nullopt, std::nullopt);

    shell.hidden.hide({"/v/a.mp4", "/v/b.mp4"});
    EXPECT_EQ(shell.hidden.sheet(), Kind::create);
    shell.hidden.abandonSheet();
    EXPECT_FALSE(shell.hidden.sheet());
    EXPECT_TRUE(shell.hidden.pendingHide().isEmpty());

    // The next create sheet was opened to play the hidden list, and does only that.
    shell.hidden.show();
    setPasswordDirectly(shell.library, "pw");
    shell.hidden.finishSheet(Kind::create);
    EXPECT_EQ(shell.library.hidden(), QSet<QString>{"/v/c.mp4"});
    EXPECT_EQ(shell.player().playlist(), QStringList{"/v/c.mp4"});

    shell.hidden.lock();
    shell.hidden.show();
    EXPECT_TRUE(shell.hidden.hasAfterUnlock());
    shell.hidden.abandonSheet();
    EXPECT_FALSE(shell.hidden.hasAfterUnlock());
    shell.hidden.finishSheet(Kind::unlock);
    EXPECT_TRUE(shell.player().playlist().isEmpty());
}

TEST(HiddenActions, TheSheetKindIsItsRawText)
{
    EXPECT_EQ(HiddenVideosController::sheetKindFromText("unlock"), Kind::unlock);
    EXPECT_EQ(HiddenVideosController::sheetKindFromText("Unlock"), std::nullopt);
    for (Kind kind : {Kind::create, Kind::unlock, Kind::change})
        EXPECT_EQ(HiddenVideosController::sheetKindFromText(HiddenVideosController::sheetKindText(kind)),
                  kind);
}

// ---- the menu items

TEST(HiddenMenu, TheLastEditItemHidesOrUnhidesTheTargetsByTheirCount)
{
    Shell shell;
    MainMenu menu(shell.app, shell.library);
    shell.player().loadPlaylist(videos, PlayMode::folder, std::nullopt, std::nullopt);
    EXPECT_FALSE(menu.canShowHiddenVideos());
    EXPECT_EQ(menu.showHiddenVideosTip(), "Nothing is hidden yet");

    struct Case {
        QStringList selection;
        QStringList hidden;
        bool allHidden;
        QString title;
    };
    // With no selection the playing video (a) is the target, and the plain forms are shown.
    const Case cases[] = {
        {{}, {}, false, "Hide Video"},
        {{}, {"/v/a.mp4"}, true, "Unhide Video"},
        {{"/v/b.mp4"}, {}, false, "Hide 1 Videos"},
        {{"/v/b.mp4", "/v/c.mp4"}, {"/v/b.mp4"}, false, "Hide 2 Videos"},
        {{"/v/b.mp4", "/v/c.mp4"}, {"/v/b.mp4", "/v/c.mp4"}, true, "Unhide 2 Videos"},
    };
    for (const Case& c : cases) {
        shell.library.setHidden(QSet<QString>(c.hidden.cbegin(), c.hidden.cend()));
        shell.app.setSelection(c.selection);
        EXPECT_EQ(menu.targetsAllHidden(), c.allHidden) << c.title.toStdString();
        EXPECT_EQ(c.allHidden ? menu.unhideTitle() : menu.hideTitle(), c.title);
    }
    EXPECT_TRUE(menu.canShowHiddenVideos());
    EXPECT_EQ(menu.showHiddenVideosTip(), "Asks for the password, then plays only the hidden videos");
}

// ---- the sheet's model

TEST(HiddenPasswordSheet, ThePrimaryButtonFollowsTheFieldsOfItsKind)
{
    struct Case {
        Kind kind;
        QString current, password, confirm;
        bool canSubmit;
    };
    const Case cases[] = {
        {Kind::unlock, "", "", "", false},
        {Kind::unlock, "", "x", "", true},
        {Kind::create, "", "secret", "", false},
        {Kind::create, "", "secret", "Secret", false},
        {Kind::create, "", "secret", "secret", true},
        {Kind::create, "", "   ", "   ", true}, // no rule on content or length
        {Kind::change, "", "new", "new", false},
        {Kind::change, "old", "new", "newer", false},
        {Kind::change, "old", "new", "new", true},
    };
    HiddenPasswordSheetModel sheet;
    for (const Case& c : cases) {
        sheet.present(c.kind);
        sheet.setCurrent(c.current);
        sheet.setPassword(c.password);
        sheet.setConfirm(c.confirm);
        EXPECT_EQ(sheet.canSubmit(), c.canSubmit)
            << sheet.kindText().toStdString() << " " << c.password.toStdString() << "/"
            << c.confirm.toStdString();
    }
}

TEST(HiddenPasswordSheet, EveryKindHasItsTexts)
{
    struct Case {
        Kind kind;
        QString title;
        QString passwordLabel;
        bool asksCurrent, asksConfirm;
        QString explanation;
        QString primary;
    };
    const Case cases[] = {
        {Kind::create, "Choose a password for hidden videos", "New password", false, true,
         "This keeps the videos out of this app's sight — nothing else. The files stay exactly where they "
         "are, "
         "and the file manager or any other app can still open them. There is no way to recover a forgotten "
         "password; removing the hidden list is.",
         "Set Password"},
        {Kind::unlock, "Password", "Password", false, false,
         "Only this app's view of the videos is locked. The files themselves are untouched.", "Unlock"},
        {Kind::change, "Change the password", "New password", true, true,
         "The videos stay hidden; only the password changes.", "Change"},
    };
    HiddenPasswordSheetModel sheet;
    for (const Case& c : cases) {
        sheet.present(c.kind);
        EXPECT_EQ(sheet.title(), c.title);
        EXPECT_EQ(sheet.passwordLabel(), c.passwordLabel);
        EXPECT_EQ(sheet.asksCurrent(), c.asksCurrent);
        EXPECT_EQ(sheet.asksConfirm(), c.asksConfirm);
        EXPECT_EQ(sheet.explanation(), c.explanation);
        EXPECT_EQ(sheet.primaryTitle(), c.primary);
    }
    EXPECT_EQ(sheet.currentLabel(), "Current password");
    EXPECT_EQ(sheet.confirmLabel(), "Again");
}

// Closing the sheet while the lock works does not stop the work: success still reports, a
// failure then ends the presentation without one.
TEST(HiddenPasswordSheet, ASubmissionOutlivesTheClosedSheet)
{
    TempFolder support;
    HiddenLock lock(support.path());
    HiddenPasswordSheetModel sheet;
    sheet.setLock(&lock);
    QStringList events;
    QObject::connect(&sheet, &HiddenPasswordSheetModel::succeeded,
                     [&](const QString& kind) { events << "succeeded " + kind; });
    QObject::connect(&sheet, &HiddenPasswordSheetModel::abandoned, [&] { events << "abandoned"; });

    sheet.present(Kind::create);
    sheet.setPassword("first");
    sheet.setConfirm("first");
    sheet.submit();
    EXPECT_TRUE(sheet.busy());
    sheet.dismiss();
    EXPECT_TRUE(sheet.password().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{"succeeded create"});
    EXPECT_TRUE(lock.hasPassword());

    events.clear();
    sheet.present(Kind::unlock);
    sheet.setPassword("wrong");
    sheet.submit();
    sheet.dismiss();
    ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
    EXPECT_EQ(events, QStringList{"abandoned"});
}

// ---- the window

namespace {

class HiddenVideosTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        clips = new TempFolder;
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            ASSERT_TRUE(makeClip(clips->file(name), 20, "160x90"))
                << "ffmpeg could not make the fixture " << name;
        }
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }

    void SetUp() override
    {
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override { program.reset(); }

    QQuickItem* item(const char* name)
    {
        QQuickItem* found = nullptr;
        for (QQuickItem* candidate : window->findChildren<QQuickItem*>(name))
            if (!found || (candidate->isVisible() && !found->isVisible()))
                found = candidate;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    void click(QQuickItem* target) { clickItem(window, target); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { pressKey(window, key, modifiers); }
    void typeText(const QString& text)
    {
        for (QChar character : text)
            pressKey(window, character.toLatin1());
    }
    // Empties a field of the sheet as the user does, from its end.
    void erase(const char* field)
    {
        click(item(field));
        key(Qt::Key_End);
        for (qsizetype left = text(field).size(); left > 0; --left)
            key(Qt::Key_Backspace);
    }
    // Types into a field of the sheet after clicking it.
    void type(const char* field, const QString& text)
    {
        click(item(field));
        typeText(text);
    }

    // The sheet and the notice are made when first shown.
    QObject* sheet() const { return window->findChild<QObject*>("hiddenPasswordSheet"); }
    QObject* notice() const { return window->findChild<QObject*>("noticeDialog"); }
    bool sheetOpen() { return sheet() && sheet()->property("opened").toBool(); }
    bool sheetGone() { return !sheet() || !sheet()->property("visible").toBool(); }
    bool noticeOpen() { return notice() && notice()->property("opened").toBool(); }
    // Waits for the notice, checks it and closes it as its button does.
    void expectNotice(const QString& title, const QString& detail = {})
    {
        ASSERT_TRUE(waitUntil([&] { return noticeOpen(); })) << title.toStdString();
        EXPECT_EQ(app().noticeTitle(), title);
        if (!detail.isEmpty()) {
            EXPECT_EQ(app().noticeDetail(), detail);
        }
        QMetaObject::invokeMethod(notice(), "accept");
        ASSERT_TRUE(waitUntil([&] { return !notice()->property("visible").toBool(); }));
    }
    // Enters a password in the unlock sheet and presses Return.
    void unlockWith(const QString& password)
    {
        EXPECT_EQ(text("hiddenSheetTitle"), "Password");
        type("hiddenSheetPassword", password);
        key(Qt::Key_Return);
    }
    void openFolder(int expected)
    {
        player().openFolder(clips->path());
        ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == expected; }));
    }

    AppModel& app() { return program->app(); }
    HiddenVideosController& hidden() { return program->hiddenVideos(); }
    Library& library() { return program->library(); }
    PlaybackController& player() { return *app().player(); }

    static inline TempFolder* clips = nullptr;
    TempFolder support;
    std::unique_ptr<BrindlecastApp> program;
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_F(HiddenVideosTest, HideLockUnlockChangeAndPlayTheHiddenList)
{
    const QString a = clips->file("a.mp4"), b = clips->file("b.mp4"), c = clips->file("c.mp4");
    openFolder(3);
    ASSERT_GE(library().addTag("Beach", {a, b, c}), 3);
    EXPECT_EQ(library().tagCounts().value("Beach"), 3);

    // Hide two picked videos with the Edit key; no password exists yet, so the create sheet asks
    // for one first.
    app().setSelection({a, b});
    key(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_EQ(text("hiddenSheetTitle"), "Choose a password for hidden videos");
    EXPECT_EQ(item("hiddenSheetPassword")->property("placeholderText").toString(), "New password");
    EXPECT_EQ(item("hiddenSheetConfirm")->property("placeholderText").toString(), "Again");
    EXPECT_EQ(text("hiddenSheetPrimary"), "Set Password");
    EXPECT_FALSE(item("hiddenSheetCurrent")->isVisible());
    EXPECT_TRUE(text("hiddenSheetExplanation").startsWith("This keeps the videos out of this app's sight"));

    // A mismatch keeps the button disabled without a word, and Return does nothing.
    type("hiddenSheetPassword", "first pass");
    type("hiddenSheetConfirm", "first Pass");
    EXPECT_FALSE(item("hiddenSheetPrimary")->isEnabled());
    EXPECT_FALSE(item("hiddenSheetError")->isVisible());
    key(Qt::Key_Return);
    EXPECT_TRUE(sheetOpen());
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    typeText("pass");
    EXPECT_TRUE(item("hiddenSheetPrimary")->isEnabled());
    key(Qt::Key_Return);

    expectNotice("Hidden",
                 "2 videos are out of the app's sight. Their tags, marks and progress are kept — and the "
                 "file manager still shows the files.");
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(player().playlist(), QStringList{c});
    EXPECT_TRUE(player().playlistTitle().endsWith("(1)"));
    EXPECT_EQ(library().tagCounts().value("Beach"), 1);
    EXPECT_TRUE(app().selection().isEmpty());
    // The typed texts are gone from the sheet once it succeeded.
    EXPECT_TRUE(text("hiddenSheetPassword").isEmpty());
    EXPECT_TRUE(text("hiddenSheetConfirm").isEmpty());

    // hidden.json holds the record and nothing else: a salt and a digest, never the password.
    const QByteArray record = readAll(support.file("hidden.json"));
    const QJsonObject object = QJsonDocument::fromJson(record).object();
    EXPECT_EQ(object.keys(), (QStringList{"hash", "iterations", "salt", "version"}));
    EXPECT_EQ(object.value("iterations").toInteger(), 200000);
    EXPECT_EQ(object.value("version").toInteger(), 1);
    EXPECT_FALSE(record.contains("first pass"));
    EXPECT_FALSE(readAll(support.file("state.json")).contains("first pass"));

    // Setting the password opened the list: it plays at once, under its banner; Lock Now closes it.
    hidden().show();
    EXPECT_FALSE(hidden().sheet());
    ASSERT_TRUE(waitUntil([&] { return item("hiddenBanner")->isVisible(); }));
    EXPECT_EQ(player().playlist(), (QStringList{a, b}));
    click(item("hiddenBannerLock"));
    expectNotice("Hidden list locked", "The password will be asked for again next time.");
    EXPECT_FALSE(library().lock()->isUnlocked());
    EXPECT_TRUE(player().playlist().isEmpty());
    EXPECT_FALSE(item("hiddenBanner")->isVisible());

    // Locked: the wrong password is refused in red and the sheet keeps it; the right one plays.
    hidden().show();
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_EQ(text("hiddenSheetPrimary"), "Unlock");
    EXPECT_FALSE(item("hiddenSheetConfirm")->isVisible());
    unlockWith("wrong");
    ASSERT_TRUE(waitUntil([&] { return item("hiddenSheetError")->isVisible(); }));
    EXPECT_EQ(text("hiddenSheetError"), "That password does not match.");
    EXPECT_EQ(text("hiddenSheetPassword"), "wrong");
    EXPECT_FALSE(item("hiddenSheetSpinner")->isVisible());
    EXPECT_TRUE(sheetOpen());
    EXPECT_TRUE(player().playlist().isEmpty());
    erase("hiddenSheetPassword");
    unlockWith("first pass");
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_EQ(player().mode(), PlayMode::hidden);
    EXPECT_EQ(player().playlist(), (QStringList{a, b}));

    // Change the password (the sheet as the settings window presents it): a wrong current one
    // shows the lock's own words and the old password stays.
    QMetaObject::invokeMethod(sheet(), "present", Q_ARG(QVariant, QVariant("change")));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_EQ(text("hiddenSheetTitle"), "Change the password");
    EXPECT_EQ(item("hiddenSheetCurrent")->property("placeholderText").toString(), "Current password");
    EXPECT_EQ(text("hiddenSheetExplanation"), "The videos stay hidden; only the password changes.");
    type("hiddenSheetCurrent", "not it");
    type("hiddenSheetPassword", "second");
    EXPECT_FALSE(item("hiddenSheetPrimary")->isEnabled());
    type("hiddenSheetConfirm", "second");
    EXPECT_EQ(text("hiddenSheetPrimary"), "Change");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return item("hiddenSheetError")->isVisible(); }));
    EXPECT_EQ(text("hiddenSheetError"), "that password does not match");
    erase("hiddenSheetCurrent");
    type("hiddenSheetCurrent", "first pass");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_EQ(QJsonDocument::fromJson(readAll(support.file("hidden.json")))
                  .object()
                  .value("iterations")
                  .toInteger(),
              200000);

    // Locked again, the old password no longer opens the list and the new one plays it.
    hidden().lock();
    expectNotice("Hidden list locked");
    hidden().show();
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_TRUE(text("hiddenSheetPassword").isEmpty()); // a new presentation starts empty
    EXPECT_FALSE(item("hiddenSheetError")->isVisible());
    unlockWith("first pass");
    ASSERT_TRUE(waitUntil([&] { return item("hiddenSheetError")->isVisible(); }));
    erase("hiddenSheetPassword");
    unlockWith("second");
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_EQ(player().playlist(), (QStringList{a, b}));
    EXPECT_TRUE(item("hiddenBanner")->isVisible());

    // The hidden videos are the Edit item's targets now: it unhides them, and the emptied hidden
    // list closes.
    app().setSelection({a, b});
    makeMenus(window);
    EXPECT_EQ(item("hideMenuItem")->property("text").toString(), "Unhide 2 Videos");
    QMetaObject::invokeMethod(item("hideMenuItem")->property("action").value<QObject*>(), "trigger");
    ASSERT_TRUE(waitUntil([&] { return noticeOpen(); }));
    EXPECT_EQ(app().noticeTitle(), "Unhidden");
    EXPECT_TRUE(library().hidden().isEmpty());
    EXPECT_TRUE(player().playlist().isEmpty());
}

// Escape closes a sheet and drops the hide it was opened for: a later successful sheet only does
// what it was opened for.
TEST_F(HiddenVideosTest, ACancelledHideIsNotCarriedOutByALaterSheet)
{
    const QString a = clips->file("a.mp4"), b = clips->file("b.mp4"), c = clips->file("c.mp4");
    library().hideVideos({c});
    openFolder(2);
    ASSERT_EQ(player().playlist(), (QStringList{a, b}));

    hidden().hide({a, b});
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    type("hiddenSheetPassword", "typed");
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_FALSE(hidden().sheet());
    EXPECT_TRUE(hidden().pendingHide().isEmpty());
    EXPECT_FALSE(library().lock()->hasPassword());

    // Videos are hidden but no password exists: the create sheet opened to play the list.
    hidden().show();
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_TRUE(text("hiddenSheetPassword").isEmpty());
    type("hiddenSheetPassword", "pw");
    type("hiddenSheetConfirm", "pw");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheetGone() && player().mode() == PlayMode::hidden; }));
    EXPECT_EQ(library().hidden(), QSet<QString>{c});
    EXPECT_EQ(player().playlist(), QStringList{c});
    EXPECT_FALSE(app().hasNotice());
}

// A damaged or too new password file showed "That password does not match." for the right
// password. The sheet shows what is wrong with the file, at once and after a try.
TEST(HiddenPasswordSheet, AnUnusablePasswordFileSaysWhatIsWrongWithIt)
{
    struct Case {
        QByteArray record;
        const char* expected;
    };
    const QString base64 = QString::fromLatin1(QByteArray(32, 'x').toBase64());
    const Case cases[] = {
        {QJsonDocument(QJsonObject{{"version", 1}, {"iterations", 200000}, {"salt", ""}, {"hash", base64}})
             .toJson(QJsonDocument::Compact),
         "the password file is incomplete — set a new password"},
        {QJsonDocument(
             QJsonObject{{"version", 2}, {"iterations", 200000}, {"salt", base64}, {"hash", base64}})
             .toJson(QJsonDocument::Compact),
         "the password was saved by a newer version (v2) — this build will not guess at it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempFolder support;
        writeAll(support.file("hidden.json"), c.record);
        HiddenLock lock(support.path());
        HiddenPasswordSheetModel sheet;
        sheet.setLock(&lock);
        sheet.present(Kind::unlock);
        EXPECT_EQ(sheet.error(), c.expected);
        sheet.setPassword("the right one");
        sheet.submit();
        ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
        EXPECT_EQ(sheet.error(), c.expected);

        sheet.present(Kind::change);
        sheet.setCurrent("the right one");
        sheet.setPassword("new");
        sheet.setConfirm("new");
        sheet.submit();
        ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
        EXPECT_EQ(sheet.error(), c.expected);

        // Choosing a new password is what helps, and the create sheet says nothing against it.
        sheet.present(Kind::create);
        EXPECT_EQ(sheet.error(), "");
    }
}
