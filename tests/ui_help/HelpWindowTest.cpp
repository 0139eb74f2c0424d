// The help window: each page opened from the Help menu, a shortcut table whose every row names
// the keys the player window really binds, the data page's path and credits, and the empty
// stage's tour.

#include "app/WindowHarness.h"
#include "ui/help/HelpWindowModel.h"
#include "ui/shared/MainMenu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QSettings>

using namespace brc;
using namespace brc::test;

namespace {

// Drives the program's help window and checks it against the player window, the data tables and
// the library. Most tests enter through fromMenu, which triggers a Help menu item and hands back
// the program's help window; the tests then look items up by object name and click them or read
// their properties. The chosen page is read in two ways: app().helpPage() gives the id that was
// asked for, and shownPage gives the object name of what the loader really holds. SetUp has to
// redirect the settings before the harness starts, because the tour flag must begin unset.
class HelpWindowTest : public WindowHarness {
protected:
    void SetUp() override
    {
        // The tour flag goes to a settings file of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        // Both formats are redirected before the harness's own SetUp runs, because setPath does
        // not affect QSettings objects that already exist.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        WindowHarness::SetUp();
    }

    // Chooses the Help menu's item for `page`.
    QQuickWindow* fromMenu(const QString& page)
    {
        // The menu bar sits beside the window's content; its menus hold their items.
        QObject* entry = nullptr;
        makeMenus(window);
        // A missing menu bar leaves entry null, so it ends in the same failure as a missing item.
        if (auto* bar = window->property("menuBar").value<QObject*>())
            entry = bar->findChild<QObject*>("helpMenuItem_" + page);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and null is returned. Callers must check the result before using it.
        EXPECT_TRUE(entry) << page.toStdString();
        if (!entry)
            return nullptr;
        // Emits the item's signal directly, so no menu has to be opened or clicked on screen.
        QMetaObject::invokeMethod(entry, "triggered");
        QQuickWindow* help = program->helpWindow();
        EXPECT_TRUE(help);
        if (help) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(help));
        }
        return help;
    }
    // Gives the object name of the item the loader holds now, or an empty string when there is no
    // loader or nothing is loaded in it.
    QString shownPage(QQuickWindow* help)
    {
        auto* loader = item("helpPage", help);
        auto* page = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        return page ? page->objectName() : QString();
    }
    void saveShot(QQuickWindow* help, const QString& name)
    {
        // Without BRC_TEST_SHOTS no picture is grabbed, so ordinary runs write nothing.
        if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
            help->grabWindow().save(folder + "/" + name + ".png");
    }
    // The shortcuts of the player window's actions, by the action's text, as key chips show them.
    QMultiHash<QString, QString> windowShortcuts()
    {
        // A multi-hash, because several shortcuts can share one text, above all those filed under
        // "(window)".
        QMultiHash<QString, QString> keys;
        // Both the window and its content item are searched. An object found twice merely enters
        // its keys twice, which does not matter to a check that asks only whether a key is
        // present.
        QList<QObject*> all = window->findChildren<QObject*>();
        all += window->contentItem()->findChildren<QObject*>();
        for (QObject* child : all) {
            if (child->inherits("QQuickAction")) {
                const QVariant shortcut = child->property("shortcut");
                // An action's shortcut may hold either a string or a key sequence. A string is
                // taken as written and a sequence is turned into its portable text, so both reach
                // keyCapText in the same kind of form.
                const QString portable = shortcut.typeId() == QMetaType::QString
                                             ? shortcut.toString()
                                             : shortcut.value<QKeySequence>().toString();
                if (!portable.isEmpty())
                    keys.insert(child->property("text").toString(), keyCapText(portable));
            } else if (child->inherits("QQuickShortcut")) {
                // A Shortcut object has no text of its own, so these all go under one made-up name
                // that the table of doers can refer to.
                keys.insert("(window)", keyCapText(child->property("sequence").toString()));
            }
        }
        return keys;
    }

    // GoogleTest builds a new fixture for each test, so a tour flag saved by one test is not seen
    // by the next. The folder lasts for the whole test, including the restart in the tour test.
    TempFolder settingsFolder;
};

} // namespace

TEST_F(HelpWindowTest, EachMenuItemOpensTheOneWindowOnItsPage)
{
    struct Case {
        QString page;
        QString shown;
    };
    const Case cases[] = {
        {"quickStart", "quickStartPage"}, {"shortcuts", "shortcutsPage"}, {"data", "dataPage"}};
    QQuickWindow* first = nullptr;
    for (const Case& c : cases) {
        QQuickWindow* help = fromMenu(c.page);
        ASSERT_TRUE(help);
        // The window from the first round is the one the later rounds are compared with.
        if (!first)
            first = help;
        EXPECT_EQ(help, first) << "one window, brought forward";
        EXPECT_EQ(help->title(), "Help");
        EXPECT_EQ(app().helpPage(), c.page);
        EXPECT_EQ(shownPage(help), c.shown);
        saveShot(help, "help-" + c.page);
    }
    // The hidden-videos page is reached from the window's own list.
    click(item("helpPageRow_hidden", first), first);
    EXPECT_EQ(app().helpPage(), "hidden");
    EXPECT_EQ(shownPage(first), "hiddenPage");
    saveShot(first, "help-hidden");
    EXPECT_EQ(first->minimumWidth(), 620);
    EXPECT_EQ(first->minimumHeight(), 440);
}

// Tab walks the list of pages with a ring on the focused one, and Return opens that page.
TEST_F(HelpWindowTest, TabShowsWhereTheKeyboardFocusIs)
{
    QQuickWindow* help = fromMenu("quickStart");
    ASSERT_TRUE(help);
    activate(help);
    // True when the focused item's background is visible and has a border at least 2 wide. With no
    // focus, no background or no border it is false, so it can be polled while focus is still
    // moving.
    const auto ringShown = [&](QQuickItem* focused) {
        QQuickItem* ring = focused ? focused->property("background").value<QQuickItem*>() : nullptr;
        return ring && ring->isVisible() && ring->property("border").value<QObject*>() &&
               ring->property("border").value<QObject*>()->property("width").toDouble() >= 2;
    };
    QStringList visited;
    for (int i = 0; i < 2; ++i) {
        pressKey(help, Qt::Key_Tab);
        // The focus item is read afresh on each try, since focus and ring may arrive some time
        // after the key press.
        ASSERT_TRUE(waitUntil([&] { return help->activeFocusItem() && ringShown(help->activeFocusItem()); }))
            << "Tab " << i + 1 << " shows no focus; focus is on "
            << (help->activeFocusItem() ? help->activeFocusItem()->metaObject()->className() : "nothing");
        visited.append(help->activeFocusItem()->objectName());
    }
    EXPECT_EQ(visited, (QStringList{"helpPageRow_quickStart", "helpPageRow_shortcuts"}));
    saveShot(help, "help-keyboard-focus");
    // The window was opened on quickStart and focus now stands on the shortcuts row, so the new
    // page differs from the one it began with.
    pressKey(help, Qt::Key_Return);
    EXPECT_EQ(app().helpPage(), "shortcuts");
}

TEST_F(HelpWindowTest, EveryShortcutRowNamesTheKeysTheWindowBinds)
{
    const QMultiHash<QString, QString> bound = windowShortcuts();
    // What each row says it does, and the items of the player window that do it.
    const QHash<QString, QStringList> doers{
        {"Play or pause", {"(window)"}},
        {"Skip back or forward (Settings sets how far)", {"Skip Back 15 s", "Skip Forward 15 s"}},
        {"Next or previous video", {"Next", "Previous"}},
        {"Stop", {"Stop"}},
        {"Full screen, and the way out", {"Full Screen", "(window)"}},
        {"Open a folder", {"Open Folder…"}},
        {"Open a profile", {"Open Profile…"}},
        {"Make a new profile", {"New Profile…"}},
        {"Show or hide the library", {"Hide Library", "Show Library"}},
        {"Show or hide the playlist", {"Hide Playlist", "Show Playlist"}},
        {"Poster frames", {"as Icons"}},
        {"The list", {"as List"}},
        {"Tag what is playing", {"Tag This Video…"}},
        {"Rate the playing video 5 stars", {"Rate 5 Stars"}},
        {"Publish this profile's tags to the shares", {"Publish"}},
        {"Select all the videos showing, or none of them", {"Select All", "Deselect All"}},
        {"Everything known about one video", {"Get Info"}},
    };
    int checked = 0;
    for (const ShortcutSection& section : shortcutSections()) {
        for (const ShortcutRow& row : section.rows) {
            // Rows that the table of doers does not mention are passed over here. The count after
            // the loop therefore matters: a reworded row would otherwise drop out of the check
            // unnoticed.
            if (!doers.contains(row.what))
                continue;
            QStringList offered;
            // A text that no action bears adds nothing. This lets a row list both "Hide Library"
            // and "Show Library" and pass with whichever of them the window has at the moment.
            for (const QString& doer : doers.value(row.what))
                offered += bound.values(doer);
            for (const QString& chip : row.keys)
                EXPECT_TRUE(offered.contains(chip))
                    << row.what.toStdString() << ": " << chip.toStdString() << " is not bound there";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 18);

    // And the keys the design's table got wrong are right here.
    const auto keysOf = [](const QString& what) {
        for (const ShortcutSection& section : shortcutSections())
            for (const ShortcutRow& row : section.rows)
                if (row.what == what)
                    return row.keys;
        // An empty list stands for a text found in no row as well as for a row without keys.
        return QStringList();
    };
    EXPECT_EQ(keysOf("Open a folder"), QStringList{"Ctrl+Shift+O"});
    EXPECT_EQ(keysOf("Show or hide the library"), QStringList{"Ctrl+Shift+L"});
    EXPECT_TRUE(keysOf("Tag Profiles").isEmpty()) << "that item has no key";
}

// The shortcut table stands in rows from the first showing: no row lies over the next one, and
// each row's keys stand inside their row.
TEST_F(HelpWindowTest, ShortcutRowsStandApartWhenThePageFirstShows)
{
    QQuickWindow* help = fromMenu("shortcuts");
    ASSERT_TRUE(help);
    ASSERT_TRUE(waitUntil([&] { return shownPage(help) == "shortcutsPage"; }));
    // Qt Quick positions and layouts settle during polish, so positions read earlier could be out
    // of date.
    QQuickTest::qWaitForPolish(help, 2000);
    QList<QQuickItem*> rows = allUnder(help->contentItem(), "shortcutRow");
    // With too few rows the loop below would compare little or nothing and still pass.
    ASSERT_GT(rows.size(), 10);
    // Scene coordinates put rows with different parents on one scale.
    const auto top = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };
    // The order in the item tree need not be the order on screen, and the loop below compares
    // neighbours.
    std::sort(rows.begin(), rows.end(), [&](QQuickItem* a, QQuickItem* b) { return top(a) < top(b); });
    saveShot(help, "help-shortcuts-first-showing");
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        const QString what = itemUnder(rows[i], "shortcutWhat")->property("text").toString();
        // Half a pixel is allowed for rounding: a row at 100 that is 32 high ends at 132, so the
        // next may start at 131.5 but not at 131.4.
        EXPECT_LE(top(rows[i]) + rows[i]->height(), top(rows[i + 1]) + 0.5)
            << "the row \"" << what.toStdString() << "\" lies over the next one: it stands at "
            << top(rows[i]) << ", " << rows[i]->height() << " high, and the next at " << top(rows[i + 1]);
        for (QQuickItem* chip : allUnder(rows[i], "keyChip")) {
            const double chipTop = top(chip);
            EXPECT_TRUE(chipTop >= top(rows[i]) - 0.5 &&
                        chipTop + chip->height() <= top(rows[i]) + rows[i]->height() + 0.5)
                << "a key of \"" << what.toStdString() << "\" stands outside its row";
        }
    }
}

TEST_F(HelpWindowTest, DataPageCopiesTheRealPathAndGivesTheCredits)
{
    QQuickWindow* help = fromMenu("data");
    ASSERT_TRUE(help);
    auto* model = help->findChild<HelpWindowModel*>();
    QStringList opened;
    // The opener only records the path, so the click can be checked by what it asked to open.
    model->setOpener([&](const QString& path) { opened.append(path); });
    // Puts other text on the clipboard first, so that finding the path there afterwards shows the
    // click copied it.
    QGuiApplication::clipboard()->setText("something else");
    click(item("copyPathButton", help), help);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), support.path());
    click(item("openSupportButton", help), help);
    EXPECT_EQ(opened, QStringList{support.path()});
    EXPECT_EQ(item("supportPathText", help)->property("text").toString(), support.path());
    const QString credits = item("creditsText", help)->property("text").toString();
    EXPECT_TRUE(credits.contains("GeoNames"));
    EXPECT_TRUE(credits.contains("GNU General Public License"));
    // The tags are said to live where they do, and nothing is promised that never ships here.
    bool tagsNamed = false;
    for (const DataItem& entry : dataItems()) {
        EXPECT_NE(entry.name, "tags.json");
        EXPECT_FALSE(entry.what.contains("prompt table")) << entry.name.toStdString();
        // tags.json must be mentioned in the description of profiles/, not listed as an entry of
        // its own.
        tagsNamed = tagsNamed || (entry.name == "profiles/" && entry.what.contains("tags.json"));
    }
    EXPECT_TRUE(tagsNamed);
    // Every file and folder the program keeps at the top of the support folder is told of.
    QStringList named;
    for (const DataItem& entry : dataItems())
        named.append(entry.name);
    // The check runs one way: entries beyond these names are allowed.
    for (const char* kept : {"profiles/", "state.json", "thumbs/", "tags/", "models/", "engine/", "hidden.json",
                             "analysis.json", "frames/", "faces/", "fingerprints.json", "share-marks.json",
                             "durations.json"})
        EXPECT_TRUE(named.contains(kept)) << kept << " is left out";
    EXPECT_TRUE(library().bundle().startsWith(support.file("profiles/")));
}

TEST_F(HelpWindowTest, HiddenPageFollowsTheListAndTheLock)
{
    // The page is chosen before the window opens, so this also covers opening straight onto a page
    // without the menu.
    app().setHelpPage("hidden");
    program->openWindow("help");
    QQuickWindow* help = program->helpWindow();
    ASSERT_TRUE(help);
    EXPECT_EQ(item("hiddenCountLine", help)->property("text").toString(), "0 videos are hidden right now.");
    EXPECT_FALSE(item("showHiddenVideosButton", help)->isEnabled());
    EXPECT_FALSE(item("lockNowButton", help)->isEnabled());
    library().hideVideos({"/v/a.mp4"});
    // Read straight after the change with no wait, so the line must follow the library at once.
    // One video also switches the wording to the singular.
    EXPECT_EQ(item("hiddenCountLine", help)->property("text").toString(), "1 video is hidden right now.");
    EXPECT_TRUE(item("showHiddenVideosButton", help)->isEnabled());
    library().lock()->setUnlocked(true);
    // The video is still hidden, but the button is off while the lock is open: it needs both a
    // hidden video and a closed lock.
    EXPECT_FALSE(item("showHiddenVideosButton", help)->isEnabled());
    click(item("lockNowButton", help), help);
    EXPECT_FALSE(library().lock()->isUnlocked());
    EXPECT_TRUE(item("showHiddenVideosButton", help)->isEnabled());
}

TEST_F(HelpWindowTest, TheTourOpensTheQuickStartOnceForGood)
{
    // Starts from another page, so that quickStart below must come from the tour button.
    app().setHelpPage("data");
    QQuickItem* tour = item("takeTourButton");
    ASSERT_TRUE(tour);
    EXPECT_TRUE(tour->isVisible());
    click(tour);
    QQuickWindow* help = program->helpWindow();
    ASSERT_TRUE(help);
    EXPECT_EQ(app().helpPage(), "quickStart");
    EXPECT_EQ(shownPage(help), "quickStartPage");
    EXPECT_FALSE(tour->isVisible());
    EXPECT_TRUE(QSettings().value("tourTaken").toBool());
    // Also after a restart.
    program.reset();
    // The old program is destroyed first, and the new one gets the same support folder and the
    // same redirected settings, as a real restart would.
    program = std::make_unique<BrindlecastApp>(support.path());
    ASSERT_TRUE(program->showPlayerWindow());
    // The harness's pointer still refers to the old program's window until it is set again here.
    window = program->playerWindow();
    EXPECT_FALSE(item("takeTourButton")->isVisible());
}
