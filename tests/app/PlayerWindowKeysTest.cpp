// The player window from the keyboard alone: Tab reaches every control a mouse can use, in the
// order they stand in, and shows where it is; Return presses the button it is on; the playlist
// answers the arrows; and the menu bar works after a choice made with the keys.

#include "WindowHarness.h"

#include <QQmlEngine>
#include <QSet>

using namespace brc;
using namespace brc::test;

namespace {

class PlayerWindowKeysTest : public WindowHarness {
protected:
    // What has the keys: the list whose row has them, or the control's object name (its type when
    // it has none).
    QString focusName()
    {
        QQuickItem* focused = window->activeFocusItem();
        if (!focused)
            return {};
        for (QQuickItem* up = focused; up; up = up->parentItem())
            if (up->objectName() == QLatin1String("librarySidebarList") ||
                up->objectName() == QLatin1String("playlistList"))
                return up->objectName();
        return focused->objectName().isEmpty() ? QString(focused->metaObject()->className())
                                               : focused->objectName();
    }
    // The names Tab goes through from where the keys are, once round (at most `limit` presses).
    QStringList tabRound(int limit = 120)
    {
        QStringList seen;
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            QQuickTest::qWaitForPolish(window, 1000);
            const QString name = focusName();
            if (!seen.isEmpty() && name == seen.first())
                break;
            seen.append(name);
        }
        return seen;
    }
    // Presses Tab until the item of that name has the keys; false when a round passes first.
    bool tabTo(const QString& name)
    {
        for (int i = 0; i < 120; ++i) {
            key(Qt::Key_Tab);
            if (focusName() == name)
                return true;
        }
        return false;
    }
    QQuickItem* title(const QString& text) { return menuBarTitle(window, text); }
    QObject* barMenu(const QString& text)
    {
        for (QObject* menu : window->findChildren<QObject*>())
            if (menu->inherits("QQuickMenu") && menu->property("title").toString() == text)
                return menu;
        return nullptr;
    }
    static QQuickItem* menuItemAt(QObject* menu, int index)
    {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        return entry;
    }
};

} // namespace

// Tab goes round the whole window: the library, the bar under the picture, then the playlist
// with its filter, its buttons, its rows and its footer; each control shows a ring while it has
// the keys.
TEST_F(PlayerWindowKeysTest, TabReachesEveryControlInTheOrderTheyStand)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4", "b.mp4", "c.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 3));
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    ASSERT_TRUE(waitUntil([&] { return shownUnder(window->contentItem(), "playlistList") != nullptr; }));

    const QStringList round = tabRound();
    const QStringList wanted{"librarySidebarList", "libraryToggle", "tagsToggle", "transcriptToggle",
                             "previousButton",     "playButton",    "nextButton", "playlistButton",
                             "nameFilter",         "aiMenuButton",  "filesMenuButton", "tagToggle",
                             "playlistList",       "playlistHideButton"};
    for (const QString& name : wanted)
        EXPECT_TRUE(round.contains(name)) << name.toStdString() << " is not reached; Tab went " << round.join(", ").toStdString();
    // In the order they stand: left to right, the bar before the playlist.
    const auto at = [&](const QString& name) {
        // Counted from the library's list, wherever the round started.
        const qsizetype start = round.indexOf("librarySidebarList");
        const qsizetype found = round.indexOf(name);
        return (found - start + round.size()) % round.size();
    };
    for (qsizetype i = 1; i < wanted.size(); ++i)
        EXPECT_LT(at(wanted[i - 1]), at(wanted[i])) << wanted[i - 1].toStdString() << " and " << wanted[i].toStdString();

    // A button reached with Tab shows it.
    ASSERT_TRUE(tabTo("playButton"));
    EXPECT_TRUE(window->activeFocusItem()->property("visualFocus").toBool());
    // The name filter shows it is the field the keys are in: its frame, and its prompt.
    QQuickItem* filterFrame = item("nameFilterFrame");
    ASSERT_TRUE(filterFrame);
    const auto framed = [&] {
        return filterFrame->property("border").value<QObject*>()->property("width").toDouble() >= 2;
    };
    EXPECT_FALSE(framed());
    ASSERT_TRUE(tabTo("nameFilter"));
    EXPECT_TRUE(framed()) << "the name filter shows nothing but a caret while the keys are in it";
    bool prompted = false;
    for (QQuickItem* child : window->activeFocusItem()->childItems())
        prompted = prompted || (child->inherits("QQuickPlaceholderText") && child->isVisible());
    EXPECT_TRUE(prompted) << "the prompt went with the keys";
    key(Qt::Key_Tab);
    EXPECT_FALSE(framed());
    // The row the keys are on has a ring; a click elsewhere leaves no ring behind.
    ASSERT_TRUE(tabTo("playlistList"));
    ASSERT_TRUE(waitUntil([&] { return shownUnder(window->contentItem(), "rowKeyRing") != nullptr; }));
    EXPECT_EQ(allUnder(window->contentItem(), "rowKeyRing").size(), 1);
}

// In the playlist the arrows go from row to row, Return plays the row the keys are on, and
// Escape gives the keys back to the player: Down is the next video again.
TEST_F(PlayerWindowKeysTest, TheArrowsAndReturnWorkThePlaylist)
{
    TempFolder folder;
    const QStringList videos = folderOf(folder, {"a.mp4", "b.mp4", "c.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 3));
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == videos[0]; }));
    ASSERT_TRUE(tabTo("playlistList"));
    QQuickItem* list = item("playlistList");
    // The video of the row the keys are on (the list's rows hold folder headings too).
    const auto keyPath = [&] {
        QString path;
        QMetaObject::invokeMethod(list->property("model").value<QObject*>(), "pathAt", Q_RETURN_ARG(QString, path),
                                  Q_ARG(int, list->property("currentIndex").toInt()));
        return path;
    };
    // The keys start on the playing video.
    EXPECT_EQ(keyPath(), videos[0]);

    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(keyPath(), videos[2]);
    EXPECT_EQ(player().currentPathText(), videos[0]) << "Down played the next video";
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return player().currentPathText() == videos[1]; }));
    EXPECT_EQ(app().selection(), QStringList{videos[1]});

    key(Qt::Key_Escape);
    EXPECT_FALSE(list->hasActiveFocus());
    key(Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return player().currentPathText() == videos[2]; }));
}

// Return presses the button the keys are on: in the window (Space stays play and pause) and in
// a dialog.
TEST_F(PlayerWindowKeysTest, ReturnPressesTheFocusedButton)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4", "b.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 2));
    ASSERT_FALSE(app().showTagPanel());
    ASSERT_TRUE(tabTo("tagsToggle"));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return app().showTagPanel(); }));

    // The shell's question: Tab to Cancel and Return answers it so.
    std::optional<std::optional<QString>> answer;
    requests().ask({.message = "Move 1 video to the Trash?", .confirmTitle = "Move to Trash"},
                   [&](std::optional<QString> given) { answer = given; });
    ASSERT_TRUE(waitUntil([&] { return openAlert() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return window->activeFocusItem() != nullptr; }));
    for (int i = 0; i < 10 && focusName() != "shellAlertCancel"; ++i)
        key(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "shellAlertCancel");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value()) << "Return did not press Cancel";
}

// A menu item chosen with the keys while the pointer rests on the menu's title leaves the bar
// at rest: the next click on another title opens its menu, and no title stays highlighted.
TEST_F(PlayerWindowKeysTest, AfterAChoiceWithTheKeysTheNextClickOnATitleOpensItsMenu)
{
    QQuickItem* view = title("&View");
    QQuickItem* edit = title("&Edit");
    QObject* viewMenu = barMenu("&View");
    QObject* editMenu = barMenu("&Edit");
    ASSERT_TRUE(view && edit && viewMenu && editMenu);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const bool posters = library().showThumbnails();
        clickItem(window, view);
        ASSERT_TRUE(waitUntil([&] { return viewMenu->property("opened").toBool(); }));
        // Down to "Poster Frames", and Return.
        for (int i = 0; i < 10; ++i) {
            key(Qt::Key_Down);
            QQuickItem* current = menuItemAt(viewMenu, viewMenu->property("currentIndex").toInt());
            if (current && current->property("text").toString() == "Poster Frames")
                break;
        }
        key(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !viewMenu->property("visible").toBool(); }));
        ASSERT_NE(library().showThumbnails(), posters) << "Return did not choose the item";

        clickItem(window, edit);
        EXPECT_TRUE(waitUntil([&] { return editMenu->property("opened").toBool(); }, 3000))
            << "the click only highlighted the title";
        EXPECT_FALSE(view->property("highlighted").toBool());
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !editMenu->property("visible").toBool(); }));
        EXPECT_FALSE(edit->property("highlighted").toBool());
    }
}

// A menu opened with → from its neighbour has its first item current: Return chooses it.
TEST_F(PlayerWindowKeysTest, AMenuOpenedWithAnArrowTakesReturnAtOnce)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4", "b.mp4", "c.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 3));
    QObject* fileMenu = barMenu("&File");
    QObject* editMenu = barMenu("&Edit");
    ASSERT_TRUE(fileMenu && editMenu);
    clickItem(window, title("&File"));
    ASSERT_TRUE(waitUntil([&] { return fileMenu->property("opened").toBool(); }));
    key(Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return editMenu->property("opened").toBool(); }));
    EXPECT_EQ(editMenu->property("currentIndex").toInt(), 0);
    // "Select All".
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return app().selection().size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return !editMenu->property("visible").toBool(); }));
}

// Tab reaches every tag chip of the tag panel, and the list of tags scrolls the chip the keys are
// on into view.
TEST_F(PlayerWindowKeysTest, TabBringsEveryTagChipIntoView)
{
    TempFolder folder;
    ASSERT_TRUE(makeClip(folder.file("a.mp4"), 3));
    ASSERT_TRUE(openFolder(folder.path(), 1));
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == folder.file("a.mp4"); }));
    QStringList tags;
    for (int i = 0; i < 24; ++i)
        tags.append(QString("Tag number %1").arg(i, 2, 10, QChar('0')));
    library().setTags(tags, folder.file("a.mp4"));
    library().saveTags();
    ASSERT_TRUE(resizeWindow(window, {1040, 640}));
    app().setShowTagPanel(true);
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shownUnder(window->contentItem(), "yourTagsList")) != nullptr; }));
    // The panel has slid in and laid out its chips.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* slot = shownUnder(window->contentItem(), "tagSlot");
        return slot && slot->property("shown").toDouble() == 1.0 && list->height() > 0 &&
               allUnder(list, "tagChip").size() == tags.size();
    }));
    QQuickTest::qWaitForPolish(window, 1000);
    QSet<QString> reached;
    for (int i = 0; i < 200 && reached.size() < tags.size(); ++i) {
        key(Qt::Key_Tab);
        QQuickItem* focused = window->activeFocusItem();
        if (!focused || focused->objectName() != QLatin1String("tagChipBody"))
            continue;
        const QString tag = focused->parentItem()->property("tag").toString();
        reached.insert(tag);
        QQuickTest::qWaitForPolish(window, 1000);
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        const QRectF chip = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(chip)) << tag.toStdString() << " is out of view";
    }
    EXPECT_EQ(reached.size(), tags.size());
}

// The empty screen's "Open a Folder…" and the chooser it opens, from the keys alone: the
// highlighted buttons show a ring while the keys are on them, Tab comes round to the chooser's
// list, and Return after a click on a row plays that folder.
TEST_F(PlayerWindowKeysTest, TheFolderChooserWorksFromTheKeys)
{
    TempFolder root;
    writeAll(root.file("Holiday/a.mp4"), "video");
    writeAll(root.file("Zeta/b.mp4"), "video");
    const auto ringOn = [&](QQuickItem* button) {
        QQuickItem* ring = button ? itemUnder(button, "keyRing") : nullptr;
        return ring && ring->isVisible();
    };
    ASSERT_TRUE(tabTo("openFolderButton"));
    EXPECT_TRUE(ringOn(window->activeFocusItem())) << "no ring on Open a Folder…";
    key(Qt::Key_Return);
    QObject* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QObject* shown : window->findChildren<QObject*>("playFolderDialog"))
            if (shown->property("opened").toBool())
                chooser = shown;
        return chooser != nullptr;
    }));
    chooser->setProperty("currentFolder", QUrl::fromLocalFile(root.path()));
    QList<QQuickItem*> rows;
    ASSERT_TRUE(
        waitUntil([&] { return (rows = allUnder(window->contentItem(), "folderChooserRow")).size() == 2; }));
    EXPECT_EQ(focusName(), "folderChooserList") << "the chooser opens with the keys on its list";

    // Tab goes round the chooser's controls and comes back to its list.
    QStringList round;
    for (int i = 0; i < 20; ++i) {
        key(Qt::Key_Tab);
        round.append(focusName());
        if (round.last() == "folderChooserList")
            break;
        if (round.last() == "folderChooserAccept") {
            EXPECT_TRUE(ringOn(window->activeFocusItem())) << "no ring on Play";
        }
    }
    EXPECT_EQ(round.last(), "folderChooserList") << "Tab went " << round.join(", ").toStdString();
    EXPECT_TRUE(round.contains("folderChooserAccept")) << "Tab went " << round.join(", ").toStdString();

    // A click on a row picks it and leaves the keys on the list: Return plays it.
    QQuickItem* zeta = nullptr;
    for (QQuickItem* row : std::as_const(rows))
        if (row->property("text").toString() == "Zeta")
            zeta = row;
    ASSERT_TRUE(zeta);
    click(zeta);
    EXPECT_EQ(focusName(), "folderChooserList");
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !player().scanning() && player().root() == root.file("Zeta"); }))
        << "Return played " << player().root().value_or("nothing").toStdString();
}
