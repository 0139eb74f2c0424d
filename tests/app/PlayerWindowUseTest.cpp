// The player window as a user meets it: what stays selected when the playlist changes, hover and
// tooltips, clicks on the video, and the folder choosers.

#include "WindowHarness.h"
#include "library/HiddenLock.h"
#include "playback/VideoSurface.h"
#include "ui/shared/MainMenu.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QStyleHints>

using namespace brc;
using namespace brc::test;

namespace {

class PlayerWindowUseTest : public WindowHarness {
protected:
    MainMenu& menu()
    {
        return *qobject_cast<MainMenu*>(
            QQmlEngine::contextForObject(window)->contextProperty("mainMenu").value<QObject*>());
    }
    // Waits until the rows have not changed for a while: each rebuild (the folder's files read
    // in, the filter's timer) keeps the selection to the rows, and a busy machine brings them late.
    bool waitForSettledRows()
    {
        QElapsedTimer sinceChange;
        sinceChange.start();
        const QMetaObject::Connection changed =
            QObject::connect(&player(), &PlaybackController::rowsChanged, [&] { sinceChange.restart(); });
        const bool settled = waitUntil([&] { return sinceChange.elapsed() > 1000; }, 30000);
        QObject::disconnect(changed);
        return settled;
    }
    // The text of the tooltip on show, empty when none is.
    QString toolTipShown()
    {
        QList<QObject*> candidates = qmlEngine(window)->findChildren<QObject*>();
        candidates += window->findChildren<QObject*>();
        for (QObject* tip : std::as_const(candidates))
            if (tip->inherits("QQuickToolTip") && tip->property("visible").toBool())
                return tip->property("text").toString();
        return {};
    }
    // Goes into a folder in the open folder chooser, as a double click on it would.
    void enterFolder(const QString& folder)
    {
        QObject* shown = nullptr;
        for (const char* name : {"playFolderDialog", "shellFolderDialog"})
            if (QObject* chooser = window->findChild<QObject*>(name); chooser && chooser->property("visible").toBool())
                shown = chooser;
        ASSERT_TRUE(shown);
        shown->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        QCoreApplication::processEvents();
    }
    // The "Open Folder…" chooser once it is on show; it is made anew each time it opens.
    QObject* shownChooser()
    {
        QObject* shown = nullptr;
        waitUntil([&] {
            for (QObject* chooser : window->findChildren<QObject*>("playFolderDialog"))
                if (chooser->property("visible").toBool())
                    shown = chooser;
            return shown != nullptr;
        });
        return shown;
    }
    void hover(QQuickItem* target)
    {
        const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // From somewhere else, as a pointer comes to a control.
        QTest::mouseMove(window, QPoint(window->width() / 2, 40));
        QTest::mouseMove(window, point - QPoint(3, 0));
        QTest::mouseMove(window, point);
    }
};

} // namespace

// Ctrl+A in one folder, then another folder: nothing of the first stays selected, and no file
// command can reach a video the playlist does not show.
TEST_F(PlayerWindowUseTest, TheSelectionNeverOutlivesItsPlaylist)
{
    TempFolder first, second;
    const QStringList firstVideos = folderOf(first, {"1.mp4", "2.mp4", "3.mp4"});
    const QStringList secondVideos = folderOf(second, {"x.mp4"});
    ASSERT_TRUE(openFolder(first.path(), 3));
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(app().selection().size(), 3);
    EXPECT_EQ(menu().moveToTrashTitle(), "Move 3 to Trash…");

    ASSERT_TRUE(openFolder(second.path(), 1));
    EXPECT_TRUE(app().selection().isEmpty());
    EXPECT_EQ(menu().moveToTrashTitle(), "Move to Trash…");
    EXPECT_EQ(menu().menuTargets(), secondVideos);

    // A selection that names videos of another playlist reaches no file.
    ASSERT_TRUE(waitForSettledRows());
    app().setSelection(firstVideos);
    EXPECT_TRUE(menu().menuTargets().isEmpty());
    EXPECT_FALSE(menu().hasTargets());
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_FALSE(requests().isAsking());
    for (const QString& path : firstVideos)
        EXPECT_TRUE(QFileInfo::exists(path));

    // Videos that leave the playlist leave the selection; a tag filter empties it.
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(app().selection(), secondVideos);
    library().setTags({"Beach"}, secondVideos[0]);
    player().cycleTagFilter("Beach");
    EXPECT_TRUE(app().selection().isEmpty());
}

// Hovering a control of the player screen highlights it and shows its tooltip.
TEST_F(PlayerWindowUseTest, HoverReachesTheControlsAndShowsTheirTooltips)
{
    QQuickItem* toggle = item("libraryToggle");
    ASSERT_TRUE(toggle);
    hover(toggle);
    EXPECT_TRUE(waitUntil([&] { return toggle->property("hovered").toBool(); }, 2000));
    EXPECT_TRUE(waitUntil([&] { return !toolTipShown().isEmpty(); }, 3000));
    EXPECT_EQ(toolTipShown(), "Show or hide the library (Ctrl+Shift+L)");

    QQuickItem* openFolder = item("openFolderButton");
    hover(openFolder);
    EXPECT_TRUE(waitUntil([&] { return openFolder->property("hovered").toBool(); }, 2000));
    EXPECT_FALSE(toggle->property("hovered").toBool());
}

// One click on the video plays or pauses; a double click toggles full screen and leaves the
// video playing.
TEST_F(PlayerWindowUseTest, ADoubleClickOnTheVideoOnlyTogglesFullScreen)
{
    TempFolder folder;
    ASSERT_TRUE(makeClip(folder.file("clip.mp4"), 20));
    ASSERT_TRUE(openFolder(folder.path(), 1));
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() > 0 && player().head()->playing(); }, 20000));

    const QPoint middle = surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 2)).toPoint();
    QTest::mouseMove(window, middle);
    QTest::mouseDClick(window, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(waitUntil([&] { return app().fullScreen(); }));
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    EXPECT_TRUE(player().head()->playing());

    const QPoint centre = surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(waitUntil([&] { return !player().head()->playing(); }, 3000));
    app().toggleFullScreen();
    ASSERT_TRUE(waitUntil([&] { return !app().fullScreen(); }));
}

// In full screen, while a video plays under a pointer that lies still, the controls and the
// pointer go after three quiet seconds; moving the pointer brings them back.
TEST_F(PlayerWindowUseTest, FullScreenControlsHideUnderAStillPointer)
{
    TempFolder folder;
    ASSERT_TRUE(makeClip(folder.file("clip.mp4"), 60));
    ASSERT_TRUE(openFolder(folder.path(), 1));
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() > 0 && player().head()->playing(); }, 20000));
    app().toggleFullScreen();
    ASSERT_TRUE(waitUntil(
        [&] { return app().fullScreen() && window->contentItem()->size() == QSizeF(window->size()); }));

    const QPoint middle(window->width() / 2, window->height() / 3);
    QTest::mouseMove(window, middle);
    EXPECT_TRUE(app().controlsVisible());
    const int drawn = surface->framesDrawn();
    EXPECT_TRUE(waitUntil([&] { return !app().controlsVisible(); }, 8000))
        << "the controls still show under a still pointer";
    EXPECT_GT(surface->framesDrawn(), drawn + 25) << "the video did not play on meanwhile";
    EXPECT_TRUE(player().head()->playing());

    QTest::mouseMove(window, middle + QPoint(30, 10));
    EXPECT_TRUE(waitUntil([&] { return app().controlsVisible(); }, 2000));
    app().toggleFullScreen();
    ASSERT_TRUE(waitUntil([&] { return !app().fullScreen(); }));
}

// However narrow the window, the playlist the user asks for is on screen: the library makes way
// for it and comes back with the room, and the View items always say what is on screen.
TEST_F(PlayerWindowUseTest, ThePlaylistStaysAtEveryWidthAndTheLibraryGivesWayFirst)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4", "b.mp4"});
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    ASSERT_TRUE(openFolder(folder.path(), 2));
    const auto find = [&](const char* name) { return shownUnder(window->contentItem(), name); };
    // Fully slid in and of its own width, or gone.
    const auto playlistShown = [&] {
        QQuickItem* panel = find("playlistSidebar");
        return panel && panel->width() > 200 &&
               std::abs(panel->mapToScene(QPointF(0, 0)).x() - (window->width() - panel->width())) <= 1;
    };
    const auto libraryShown = [&] {
        QQuickItem* panel = find("librarySidebar");
        return panel && panel->width() > 200 && std::abs(panel->mapToScene(QPointF(0, 0)).x()) <= 1;
    };
    const auto libraryGone = [&] {
        QQuickItem* panel = find("librarySidebar");
        return !panel || panel->mapToScene(QPointF(panel->width(), 0)).x() <= 0;
    };
    app().setShowLibrary(true);
    app().setShowPlaylist(true);
    ASSERT_TRUE(waitUntil([&] { return playlistShown() && libraryShown(); }));
    EXPECT_EQ(menu().libraryTitle(), "Hide Library");

    // Too narrow for both: the library goes and says so.
    for (const int width : {960, 680}) {
        ASSERT_TRUE(resizeWindow(window, {width, 600}));
        EXPECT_TRUE(waitUntil([&] { return playlistShown() && libraryGone(); })) << "at " << width << " px";
        EXPECT_TRUE(app().showPlaylist());
        EXPECT_EQ(menu().libraryTitle(), "Show Library");
    }
    // The playlist hidden, the library has its room back; shown again, it takes the room.
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !find("playlistSidebar") && libraryShown(); }));
    EXPECT_EQ(menu().libraryTitle(), "Hide Library");
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return playlistShown() && libraryGone(); }));
    EXPECT_EQ(menu().libraryTitle(), "Show Library");
    // Asked for, the library comes and the playlist makes way.
    key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return !find("playlistSidebar") && libraryShown(); }));
    EXPECT_FALSE(app().showPlaylist());
    EXPECT_EQ(menu().libraryTitle(), "Hide Library");

    // A wide window holds both again.
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return playlistShown() && libraryGone(); }));
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    EXPECT_TRUE(waitUntil([&] { return playlistShown() && libraryShown(); }));
    EXPECT_EQ(menu().libraryTitle(), "Hide Library");
}

// Hiding the only video of the playlist lets go of it: the stage says nothing plays and the bar
// agrees, with Play and no time.
TEST_F(PlayerWindowUseTest, HidingTheOnlyVideoLeavesNothingPlaying)
{
    TempFolder folder;
    ASSERT_TRUE(makeClip(folder.file("only.mp4"), 30));
    ASSERT_TRUE(openFolder(folder.path(), 1));
    ASSERT_TRUE(
        waitUntil([&] { return player().head()->playing() && player().head()->position() > 0.3; }, 20000));
    bool passwordSet = false;
    library().lock()->setPassword("pw", 1000, [&](const HiddenLock::Outcome&) { passwordSet = true; });
    ASSERT_TRUE(waitUntil([&] { return passwordSet; }));

    key(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return player().playlist().isEmpty(); }));
    EXPECT_FALSE(player().head()->playing());
    EXPECT_EQ(player().head()->position(), 0);
    EXPECT_EQ(player().head()->duration(), 0);
    EXPECT_EQ(item("playButton")->property("accessibleName").toString(), "Play");
}

// After typing in the name filter, a click on the video takes the keys back: Space plays and
// pauses again, and letters no longer go into the filter.
TEST_F(PlayerWindowUseTest, AClickOnTheVideoTakesTheKeysBackFromTheFilter)
{
    TempFolder folder;
    ASSERT_TRUE(makeClip(folder.file("clip.mp4"), 60));
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    ASSERT_TRUE(openFolder(folder.path(), 1));
    auto* surface = qobject_cast<VideoSurface*>(item("videoSurface"));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(waitUntil([&] { return surface->framesDrawn() > 0 && player().head()->playing(); }, 20000));

    QQuickItem* filter = item("nameFilter");
    click(filter);
    pressKey(window, 'c');
    pressKey(window, 'l');
    ASSERT_TRUE(waitUntil([&] { return player().nameFilter() == "cl"; }));
    click(surface);
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }, 3000)) << "the click did not pause";
    EXPECT_FALSE(filter->hasActiveFocus());
    key(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return player().head()->playing(); }, 3000)) << "Space did not play";
    pressKey(window, 'x');
    EXPECT_EQ(player().nameFilter(), "cl");
}

// "Play" plays the folder the user is in unless they picked a subfolder.
TEST_F(PlayerWindowUseTest, OpenFolderPlaysTheFolderTheUserIsIn)
{
    TempFolder root;
    writeAll(root.file("Holiday/a.mp4"), "video");
    writeAll(root.file("Holiday/Extras/b.mp4"), "video");
    writeAll(root.file("Holiday/Zeta/c.mp4"), "video");
    QObject* chooser = nullptr;
    const auto choose = [&](const QString& folder, std::optional<QString> picked) {
        key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        chooser = shownChooser();
        ASSERT_TRUE(chooser);
        enterFolder(folder);
        if (picked)
            chooser->setProperty("selectedFolder", QUrl::fromLocalFile(*picked));
        QMetaObject::invokeMethod(chooser, "accept");
    };

    choose(root.file("Holiday"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !player().scanning() && !player().playlist().isEmpty(); }));
    EXPECT_EQ(player().root(), root.file("Holiday"));
    EXPECT_EQ(player().playlist().size(), 3);

    choose(root.file("Holiday"), root.file("Holiday/Zeta"));
    ASSERT_TRUE(waitUntil([&] { return !player().scanning() && player().playlist().size() == 1; }));
    EXPECT_EQ(player().root(), root.file("Holiday/Zeta"));

    // Inside a folder without subfolders "Play" takes the folder itself.
    key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    chooser = shownChooser();
    ASSERT_TRUE(chooser);
    enterFolder(root.file("Holiday/Extras"));
    EXPECT_TRUE(waitUntil([&] {
        return chooser->property("chosenFolder").toUrl() ==
               QUrl::fromLocalFile(root.file("Holiday/Extras"));
    }));
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(
        waitUntil([&] { return !player().scanning() && player().root() == root.file("Holiday/Extras"); }));
}

// The same chooser asks where moved videos go: they go into the folder the user is in.
TEST_F(PlayerWindowUseTest, MoveHereMovesIntoTheFolderTheUserIsIn)
{
    TempFolder videos, destination;
    writeAll(videos.file("a.mp4"), "a");
    writeAll(destination.file("inner/keep.txt"), "");
    player().loadPlaylist({videos.file("a.mp4")}, PlayMode::folder, videos.path(), std::nullopt);
    answer({[&](const Question& q) {
        asked.append(q);
        enterFolder(destination.path());
        QMetaObject::invokeMethod(folderDialog(), "accept");
    }});
    app().moveVideos({videos.file("a.mp4")});
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return app().hasNotice(); }));
    EXPECT_EQ(readAll(destination.file("a.mp4")), "a");
    EXPECT_FALSE(QFileInfo::exists(destination.file("inner/a.mp4")));
}

// A tooltip goes away when a question takes over the window.
TEST_F(PlayerWindowUseTest, NoTooltipStaysOverADialog)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    QQuickItem* row = nullptr;
    // The recent folder's row: its delegate names the folder.
    const QString name = QFileInfo(folder.path()).fileName();
    const auto isFolderRow = [&](QQuickItem* label) {
        for (QQuickItem* up = label; up; up = up->parentItem())
            if (up->property("title").toString().contains(name) ||
                up->property("rowId").toString().contains(name))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("sidebarRowLabel") && node->isVisible() &&
                isFolderRow(node))
                row = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(window->contentItem());
        return row != nullptr;
    }));
    hover(row);
    ASSERT_TRUE(waitUntil([&] { return !toolTipShown().isEmpty(); }, 3000));
    key(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return openAlert() != nullptr; }));
    QTest::qWait(800);
    EXPECT_EQ(toolTipShown(), "");
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return openAlert() == nullptr; }));

    // The folder chooser.
    hover(row);
    ASSERT_TRUE(waitUntil([&] { return !toolTipShown().isEmpty(); }, 3000));
    key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QObject* chooser = window->findChild<QObject*>("playFolderDialog");
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(waitUntil([&] { return chooser->property("visible").toBool(); }));
    QTest::qWait(800);
    EXPECT_EQ(toolTipShown(), "");
    QMetaObject::invokeMethod(chooser, "reject");
    ASSERT_TRUE(waitUntil([&] { return !chooser->property("visible").toBool(); }));

    // The row under the pointer goes away (the recent list is cleared): so does its tooltip.
    hover(row);
    ASSERT_TRUE(waitUntil([&] { return !toolTipShown().isEmpty(); }, 3000));
    menu().clearRecentFolders();
    QTest::qWait(800);
    EXPECT_EQ(toolTipShown(), "");
}

namespace {

// The menu of the menu bar with that title, and what its items say.
QObject* barMenu(QQuickWindow* window, const QString& title)
{
    for (QObject* menu : window->findChildren<QObject*>())
        if (menu->inherits("QQuickMenu") && menu->property("title").toString() == title)
            return menu;
    return nullptr;
}

QStringList itemTexts(QObject* menu, const char* property = "text")
{
    QStringList texts;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        // An item hidden on purpose has no height (a closed menu shows none of its items).
        if (!entry || entry->height() <= 0)
            continue;
        texts.append(entry->inherits("QQuickMenuSeparator") ? QStringLiteral("—")
                                                            : entry->property(property).toString());
    }
    return texts;
}

} // namespace

// Each item shows its keys; the recent folders stand above "Clear Menu"; "No Rating" stands
// apart from the stars.
TEST_F(PlayerWindowUseTest, MenusShowTheirKeysAndKeepTheirOrder)
{
    makeMenus(window);
    QObject* playback = barMenu(window, "&Playback");
    ASSERT_TRUE(playback);
    EXPECT_EQ(itemTexts(playback),
              (QStringList{"Play", "Next", "Previous", "Next", "Previous", "Skip Forward 15 s",
                           "Skip Back 15 s", "—", "Order", "Speed", "—", "Stop"}));
    EXPECT_EQ(itemTexts(playback, "shortcutText"),
              (QStringList{"", "Down", "Up", "Ctrl+Right", "Ctrl+Left", "Right", "Left", "—", "", "", "—",
                           "Ctrl+."}));
    QObject* file = barMenu(window, "&File");
    EXPECT_EQ(itemTexts(file, "shortcutText").value(itemTexts(file).indexOf("Open Folder…")), "Ctrl+Shift+O");
    EXPECT_EQ(MainMenu::shortcutText(int(QKeySequence::Quit)), "Ctrl+Q");

    TempFolder first, second;
    folderOf(first, {"a.mp4"});
    folderOf(second, {"b.mp4"});
    ASSERT_TRUE(openFolder(first.path(), 1));
    ASSERT_TRUE(openFolder(second.path(), 1));
    QObject* recent = barMenu(window, "Open Recent Folder");
    ASSERT_TRUE(recent);
    EXPECT_EQ(itemTexts(recent), (QStringList{QFileInfo(second.path()).fileName(),
                                              QFileInfo(first.path()).fileName(), "—", "Clear Menu"}));

    QObject* stars = barMenu(window, "Stars");
    ASSERT_TRUE(stars);
    EXPECT_EQ(itemTexts(stars).value(0), "★");
    library().setRating(2, {player().currentPathText()});
    ASSERT_TRUE(waitUntil([&] { return itemTexts(stars).value(0) == "No Rating"; }));
    EXPECT_EQ(itemTexts(stars).mid(0, 3), (QStringList{"No Rating", "—", "★"}));
}

// The window starts without the items of its menus and without the dialogs it shows only when
// asked; its keys work before any menu was opened, and a menu opened for the first time holds
// all its items.
TEST_F(PlayerWindowUseTest, MenuItemsAndDialogsAreMadeWhenFirstNeededAndKeysWorkBefore)
{
    QObject* edit = barMenu(window, "&Edit");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->property("count").toInt(), 0);
    EXPECT_EQ(window->findChild<QObject*>("preferencesMenuItem"), nullptr);
    EXPECT_EQ(barMenu(window, "Stars"), nullptr);
    for (const char* dialog :
         {"noticeDialog", "hiddenPasswordSheet", "playFolderDialog", "shellFolderDialog", "shellSaveDialog"})
        EXPECT_EQ(window->findChild<QObject*>(dialog), nullptr) << dialog;

    const bool playlistWanted = app().showPlaylist();
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return app().showPlaylist() != playlistWanted; }));

    QMetaObject::invokeMethod(edit, "open");
    ASSERT_TRUE(waitUntil([&] { return edit->property("opened").toBool(); }));
    EXPECT_EQ(itemTexts(edit).value(0), "Select All");
    EXPECT_EQ(itemTexts(edit).last(), "Preferences…");
    ASSERT_TRUE(window->findChild<QObject*>("preferencesMenuItem"));
    QMetaObject::invokeMethod(edit, "close");
    ASSERT_TRUE(waitUntil([&] { return !edit->property("visible").toBool(); }));
}

// A menu closed with Escape leaves the menu bar at rest: the next click on a title opens its
// menu, and no title stays highlighted.
TEST_F(PlayerWindowUseTest, AfterEscapeTheNextClickOnATitleOpensItsMenu)
{
    const auto title = [&](const QString& text) { return menuBarTitle(window, text); };
    QObject* fileMenu = barMenu(window, "&File");
    QObject* viewMenu = barMenu(window, "&View");
    QQuickItem* file = title("&File");
    QQuickItem* view = title("&View");
    ASSERT_TRUE(fileMenu && viewMenu && file && view);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        clickItem(window, file);
        ASSERT_TRUE(waitUntil([&] { return fileMenu->property("opened").toBool(); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !fileMenu->property("visible").toBool(); }));
        EXPECT_FALSE(file->property("highlighted").toBool());

        clickItem(window, view);
        EXPECT_TRUE(waitUntil([&] { return viewMenu->property("opened").toBool(); }, 3000))
            << "the click only highlighted the title";
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !viewMenu->property("visible").toBool(); }));
    }
}

// A press on a title that ends beside it opens no menu and leaves no title lit; the next click on
// the title opens its menu, lit.
TEST_F(PlayerWindowUseTest, APressThatLeavesATitleLeavesItUnlit)
{
    QObject* fileMenu = barMenu(window, "&File");
    QQuickItem* file = menuBarTitle(window, "&File");
    ASSERT_TRUE(fileMenu && file);
    const auto point = clickablePoint(window, file);
    ASSERT_TRUE(point);
    const QPoint beside(window->width() / 2, window->height() / 2);
    QTest::mouseMove(window, *point);
    ASSERT_TRUE(waitUntil([&] { return file->property("highlighted").toBool(); }))
        << "hovering lights the title";
    QTest::mousePress(window, Qt::LeftButton, {}, *point);
    // Dragged with the button held, as a hand does (QTest's moves carry no button).
    for (const QPoint at : {(*point + beside) / 2, beside}) {
        QMouseEvent drag(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QGuiApplication::sendEvent(window, &drag);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, beside, window->mapToGlobal(beside), Qt::LeftButton,
                        Qt::NoButton, {});
    QGuiApplication::sendEvent(window, &release);
    // Before the pointer moves again, and before a frame could tell the bar where it is.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(fileMenu->property("visible").toBool());
    EXPECT_FALSE(file->property("highlighted").toBool()) << "the title stays lit with no menu open";

    clickItem(window, file);
    ASSERT_TRUE(waitUntil([&] { return fileMenu->property("opened").toBool(); }));
    EXPECT_TRUE(file->property("highlighted").toBool()) << "an open menu's title is not lit";
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !fileMenu->property("visible").toBool(); }));
}

// Disabled controls look disabled, and icons are drawn in the theme's colours.
// A screen reader hears what the video surface shows and how to use it.
TEST_F(PlayerWindowUseTest, TheVideoTellsAScreenReaderWhatItIsAndHowToUseIt)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(item("videoSurface"));
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->text(QAccessible::Name).startsWith("Video: "))
        << surface->text(QAccessible::Name).toStdString();
    EXPECT_EQ(surface->text(QAccessible::Description), "Click to play or pause, double-click for full screen");
}

TEST_F(PlayerWindowUseTest, DisabledControlsLookDisabledAndIconsShow)
{
    QQuickItem* recent = item("openRecentButton");
    QQuickItem* open = item("openFolderButton");
    ASSERT_FALSE(recent->isEnabled());
    const auto textColour = [](QQuickItem* button) {
        return button->property("palette").value<QObject*>()->property("buttonText").value<QColor>();
    };
    EXPECT_NE(textColour(recent), textColour(open));
    for (QQuickItem* button : {recent, open}) {
        QQuickItem* image = itemUnder(button, "image");
        ASSERT_TRUE(image);
        const QColor tint = image->property("color").value<QColor>();
        EXPECT_GT(tint.alpha(), 0);
        EXPECT_GT(tint.lightness(), 60) << "an icon drawn dark on the dark theme";
    }
}

// The notice is as wide as what it says, answers Return, and a click beside it leaves it open.
TEST_F(PlayerWindowUseTest, TheNoticeFitsItsTextAndClosesOnlyWhenAnswered)
{
    app().showNotice("Deleted: 1 done", "");
    QObject* dialog = window->findChild<QObject*>("noticeDialog");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_LE(dialog->property("width").toDouble(), 300);

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, window->height() - 10));
    QTest::qWait(300);
    EXPECT_TRUE(app().hasNotice());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));

    // A long detail wraps within a readable width.
    app().showNotice("Moved: 1 done, 1 failed",
                     QString("“a very long file name.mp4” could not be moved. ").repeated(6));
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_LE(dialog->property("width").toDouble(), 460);
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
}

// A notice that is only a title kept an empty band, a line high, between its title and its
// button; one with a detail shows it there.
TEST_F(PlayerWindowUseTest, ANoticeWithoutDetailHasItsButtonRightUnderItsTitle)
{
    struct Case {
        QString title;
        QString detail;
    };
    const Case cases[] = {
        {"Deleted: 1 done", ""},
        {"Moved: 1 done, 1 failed", "“a.mp4” could not be moved: the disk is full."},
    };
    for (const Case& c : cases) {
        app().showNotice(c.title, c.detail);
        QObject* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = window->findChild<QObject*>("noticeDialog");
            return dialog && dialog->property("opened").toBool();
        }));
        QTest::qWait(100); // the layout settles after the opening
        auto* header = dialog->property("header").value<QQuickItem*>();
        auto* footer = dialog->property("footer").value<QQuickItem*>();
        QQuickItem* detail = item("noticeDetail");
        ASSERT_TRUE(header && footer && detail);
        const double titleEnd = header->mapToScene(QPointF(0, header->height())).y();
        const double buttonsStart = footer->mapToScene(QPointF(0, 0)).y();
        if (c.detail.isEmpty()) {
            EXPECT_LE(buttonsStart - titleEnd, 1) << "an empty band under “" << c.title.toStdString() << "”";
        } else {
            const QRectF shown = detail->mapRectToScene(QRectF(0, 0, detail->width(), detail->height()));
            EXPECT_GE(shown.top(), titleEnd);
            EXPECT_LE(shown.bottom(), buttonsStart);
            EXPECT_GE(shown.height(), detail->implicitHeight()) << "the detail is cut";
        }
        key(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
}

// A notice of many storage troubles is taller than a small window: it stays within the window and
// its detail scrolls, from the keyboard too, down to the last trouble.
TEST_F(PlayerWindowUseTest, ANoticeTallerThanTheWindowScrollsToItsLastLine)
{
    ASSERT_TRUE(resizeWindow(window, {680, 480}));
    QStringList troubles;
    for (int i = 1; i <= 9; ++i)
        troubles.append(
            QString(
                "“file %1.json” could not be read in full. It was kept aside as “file %1.json.bad” beside "
                "it, and what could be read was kept: tags, ratings and places that were in the damaged part "
                "are missing until the copy is put back.")
                .arg(i));
    app().showNotice("“file 1.json” could not be read in full (and 8 more)", troubles.join("\n\n"));
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = window->findChild<QObject*>("noticeDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    QQuickTest::qWaitForPolish(window, 1000);
    auto* header = dialog->property("header").value<QQuickItem*>();
    auto* footer = dialog->property("footer").value<QQuickItem*>();
    QQuickItem* detail = item("noticeDetail");
    ASSERT_TRUE(header && footer && detail);
    const double titleEnd = header->mapToScene(QPointF(0, header->height())).y();
    const double buttonsStart = footer->mapToScene(QPointF(0, 0)).y();
    EXPECT_LE(footer->mapToScene(QPointF(0, footer->height())).y(), window->height())
        << "the OK button lies below the window";
    EXPECT_LE(detail->mapToScene(QPointF(0, 0)).y(), titleEnd + 20) << "the first trouble is out of sight";

    // The keys scroll the detail: End brings the last trouble into view between title and button.
    key(Qt::Key_End);
    QQuickTest::qWaitForPolish(window, 1000);
    // Its text, which a label cut to the dialog's height would hide in part.
    const double detailEnd = detail->mapToScene(QPointF(0, detail->implicitHeight())).y();
    EXPECT_LE(detailEnd, buttonsStart) << "the last trouble stays hidden under the button";
    EXPECT_GE(detailEnd, titleEnd);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
}

// Two notices given at once are both seen: the second opens when the first is answered.
TEST_F(PlayerWindowUseTest, TwoNoticesAreSeenOneAfterTheOther)
{
    app().showNotice("“tags.json” could not be read in full", "kept aside");
    app().showNotice("Videos not analysed",
                     "crash.mp4 was not analysed: the program stopped while reading it");
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = window->findChild<QObject*>("noticeDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    EXPECT_EQ(dialog->property("title").toString(), "“tags.json” could not be read in full");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return dialog->property("opened").toBool() &&
               dialog->property("title").toString() == "Videos not analysed";
    })) << dialog->property("title").toString().toStdString();
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
}

// A notice the program takes back closes its dialog once, without the dialog's closing telling
// the app again while the window follows it.
TEST_F(PlayerWindowUseTest, ANoticeTakenBackClosesItsDialogQuietly)
{
    QStringList warnings;
    QObject::connect(qmlEngine(window), &QQmlEngine::warnings, window, [&](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            warnings << error.toString();
    });
    app().showNotice("Deleted: 1 done", "");
    // The dialog is made the first time a notice needs it.
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = window->findChild<QObject*>("noticeDialog");
        return dialog && dialog->property("opened").toBool();
    }));

    app().dismissNotice();
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_FALSE(app().hasNotice());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    // It opens again for the next notice.
    app().showNotice("Moved: 1 done", "");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
}

// While a notice shows, the window behind it is darkened, as the user sees it on screen.
TEST_F(PlayerWindowUseTest, TheNoticeDarkensTheWindowBehindIt)
{
    // The mean brightness of what the window shows outside `spared`.
    const auto brightness = [&](QRect spared) {
        const QImage shot = window->grabWindow();
        const double scale = shot.width() / double(window->width());
        const QRect skip(spared.topLeft() * scale, spared.size() * scale);
        double sum = 0;
        int count = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                if (!skip.contains(x, y)) {
                    sum += qGray(shot.pixel(x, y));
                    ++count;
                }
        return count ? sum / count : 0.0;
    };
    QTest::qWait(200);
    const double before = brightness({});
    ASSERT_GT(before, 4) << "the window shows too little to see a shade on";

    app().showNotice("Deleted: 1 done", "");
    QObject* dialog = window->findChild<QObject*>("noticeDialog");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    QQuickItem* box = dialog->property("background").value<QQuickItem*>();
    ASSERT_TRUE(box);
    // The box itself and a margin for its frame are left out.
    const QRect boxArea =
        box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toAlignedRect().adjusted(-8, -8, 8, 8);
    double during = before;
    waitUntil([&] { return (during = brightness(boxArea)) <= before * 0.7; }, 3000);
    EXPECT_LE(during, before * 0.7) << "brightness " << before << " before, " << during
                                    << " behind the notice";

    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().hasNotice(); }));
    EXPECT_TRUE(waitUntil([&] { return brightness({}) >= before * 0.95; }, 3000)) << "the shade stays";
}

// At every width down to the window's minimum, with the library shown, every control of the bar
// lies inside the bar and apart from the others, and the picture stays inside the window.
TEST_F(PlayerWindowUseTest, TheBarLaysOutAtEveryWidth)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    for (const QSize size : {QSize(680, 420), QSize(820, 500), QSize(1040, 640), QSize(1920, 1080)}) {
        SCOPED_TRACE(QString("%1×%2").arg(size.width()).arg(size.height()).toStdString());
        ASSERT_TRUE(resizeWindow(window, size));
        // What is wrong with the layout; the sidebars slide and the bar refits, so it settles.
        const auto problems = [&] {
            QStringList found;
            QQuickItem* bar = item("transportBar");
            const QRectF barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
            if (barArea.right() > window->width() + 0.5)
                found.append("the bar reaches past the window");
            QList<QRectF> taken;
            QQuickItem* row = item("libraryToggle")->parentItem();
            for (QQuickItem* control : row->childItems()) {
                if (!control->isVisible() || control->width() <= 0 || control->objectName().isEmpty())
                    continue;
                const QRectF area =
                    control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
                if (!barArea.contains(area))
                    found.append(control->objectName() + " lies outside the bar");
                for (const QRectF& other : std::as_const(taken))
                    if (area.intersects(other))
                        found.append(control->objectName() + " overlaps another control");
                taken.append(area);
            }
            if (!item("playButton")->isVisible() || !item("nextButton")->isVisible())
                found.append("play or next is hidden");
            QQuickItem* surface = item("videoSurface");
            const QRectF picture = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
            if (picture.right() > barArea.right() + 0.5 || picture.left() < barArea.left() - 0.5)
                found.append("the picture reaches past the centre");
            return found;
        };
        waitUntil([&] { return problems().isEmpty(); }, 3000);
        EXPECT_EQ(problems(), QStringList());
    }
    // What has no room waits in the "More" menu.
    ASSERT_TRUE(resizeWindow(window, {680, 420}));
    ASSERT_TRUE(
        waitUntil([&] { return item("moreButton")->isVisible() && !item("orderPicker")->isVisible(); }));
}
