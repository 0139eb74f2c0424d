// The playlist sidebar in the real player window: a folder of clips in two subfolders with a
// missing and a garbage file, filtered by name and tags, sorted by every column both ways,
// selected with click, Ctrl and Shift, acted on through the row and Files menus (checked on
// disk and on the clipboard), shown as posters, and resized with one write of state.json.

#include "analysis/AnalysisStore.h"
#include "app/WindowHarness.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "library/TemporaryHome.h"
#include "ui/playlist/PlaylistRowsModel.h"
#include "ui/playlist/PlaylistSidebarModel.h"
#include "ui/playlist/TagChipsModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <sys/stat.h>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace brc;
using namespace brc::test;

namespace {

// A temporary home whose user-defaults file lies in it too.
class HomeWithSettings : public TemporaryHome {
public:
    HomeWithSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome()); }

private:
    ScopedEnv m_configEnv{"XDG_CONFIG_HOME", configHome()};
};

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class PlaylistSidebarTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        ASSERT_TRUE(resizeWindow(window, {1280, 800}));
        // One real clip, copied: the folder has videos in its root and in two subfolders.
        const QString first = root.file("Beach/a beach.mp4");
        ASSERT_TRUE(makeClip(first, 6, "160x90"));
        QDir().mkpath(root.file("Snow"));
        for (const char* name : {"Beach/b dunes.mp4", "Snow/c snow.mp4", "Snow/d ski.mp4", "e home.mp4"})
            ASSERT_TRUE(QFile::copy(first, root.file(name)));
        writeAll(root.file("f garbage.mp4"), QByteArray(4096, 'x'));
        writeAll(root.file("g gone.mp4"), QByteArray(4096, 'x'));
    }

    QString path(const QString& relative) const { return root.file(relative); }

    // Opens the folder and waits for its rows and the sidebar.
    void openRoot()
    {
        player().openFolder(root.path());
        ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 7 && sidebarModel(); }));
        ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 10; }));
        // The sidebar has slid in when its trailing edge meets the window's.
        QQuickItem* sidebar = item("playlistSidebar");
        ASSERT_TRUE(waitUntilFlushRight(sidebar));
        // The tag strip and the rows settle.
        QTest::qWait(300);
    }
    PlaylistSidebarModel* sidebarModel()
    {
        QQuickItem* sidebar = itemUnder(window->contentItem(), "playlistSidebar", false);
        return sidebar ? sidebar->property("model").value<PlaylistSidebarModel*>() : nullptr;
    }
    PlaylistRowsModel* rows() { return sidebarModel()->rows(); }
    QStringList rowIds() { return rows()->ids(); }
    QStringList names(const QStringList& paths)
    {
        QStringList result;
        for (const QString& p : paths)
            result.append(p.section('/', -1));
        return result;
    }
    QStringList visibleNames() { return names(player().visibleVideos()); }

    QQuickItem* row(const QString& name)
    {
        const QByteArray objectName = ("videoRow:" + name).toUtf8();
        QQuickItem* found = nullptr;
        waitUntil([&] {
            found = itemUnder(window->contentItem(), objectName.constData(), false);
            return found && found->isVisible();
        });
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void clickRow(const QString& name, Qt::KeyboardModifiers modifiers = {},
                  Qt::MouseButton button = Qt::LeftButton)
    {
        QQuickItem* target = row(name);
        ASSERT_NE(target, nullptr);
        clickItem(window, target, button, modifiers);
    }
    // Opens the row menu of the video and chooses the entry of that object name; a submenu
    // entry names its submenu's title first.
    void chooseInRowMenu(const QString& name, const char* entry, const QString& submenu = {})
    {
        clickRow(name, {}, Qt::RightButton);
        chooseInMenu("rowMenu", entry, submenu);
    }
    void chooseInMenu(const char* menuName, const char* entry, const QString& submenu = {})
    {
        QObject* menu = window->findChild<QObject*>(menuName);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        if (!submenu.isEmpty()) {
            QQuickItem* opener = nullptr;
            std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
                QObject* sub = node->property("subMenu").value<QObject*>();
                if (node->isVisible() && sub && sub->property("title").toString() == submenu)
                    opener = node;
                for (QQuickItem* child : node->childItems())
                    visit(child);
            };
            ASSERT_TRUE(waitUntil([&] {
                visit(window->contentItem());
                return opener != nullptr;
            }));
            click(opener);
            QObject* sub = opener->property("subMenu").value<QObject*>();
            ASSERT_TRUE(waitUntil([&] { return sub->property("opened").toBool(); }));
        }
        QQuickItem* target = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            target = itemUnder(window->contentItem(), entry, false);
            return target && target->isVisible() && target->width() > 0;
        })) << entry;
        click(target);
        waitUntil([&] { return !menu->property("visible").toBool(); });
    }
    static QQuickItem* itemUnder(QQuickItem* top, const char* name, bool expected)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(name) &&
                (!found || (node->isVisible() && !found->isVisible())))
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        if (top)
            visit(top);
        if (expected) {
            EXPECT_NE(found, nullptr) << name;
        }
        return found;
    }
    // Types into the field that has the focus.
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window, *c);
    }
    QJsonObject state() { return readObject(support.file("state.json")); }

    HomeWithSettings home;
    TempFolder root;
};

TEST_F(PlaylistSidebarTest, TheListShowsFolderHeadingsAndFiltersByNameRowByRow)
{
    openRoot();
    const QString rootName = QFileInfo(root.path()).fileName();
    EXPECT_EQ(rowIds(),
              QStringList({"#Beach", path("Beach/a beach.mp4"), path("Beach/b dunes.mp4"), "#" + rootName,
                           path("e home.mp4"), path("f garbage.mp4"), path("g gone.mp4"), "#Snow",
                           path("Snow/c snow.mp4"), path("Snow/d ski.mp4")}));
    EXPECT_EQ(sidebarModel()->countText(), "7 videos");
    const int resets = rows()->resets();

    // Typing filters after the pause; the clear button shows while there is text.
    QQuickItem* field = item("nameFilter");
    click(field);
    type("SNOW");
    ASSERT_TRUE(waitUntil([&] { return visibleNames() == QStringList({"c snow.mp4"}); }));
    EXPECT_TRUE(item("clearNameFilter")->isVisible());
    EXPECT_EQ(rowIds(), QStringList({"#Snow", path("Snow/c snow.mp4")}));
    EXPECT_EQ(sidebarModel()->countText(), "1 of 7 videos");
    EXPECT_EQ(item("footerCount")->property("text").toString(), "1 of 7 videos");

    click(item("clearNameFilter"));
    ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 10; }));
    EXPECT_FALSE(item("clearNameFilter")->isVisible());
    // Filtering and clearing changed rows, never the whole list.
    EXPECT_EQ(rows()->resets(), resets);
}

TEST_F(PlaylistSidebarTest, TagChipsWantRuleOutAndClearWithTheirCounts)
{
    library().setTags({"Beach", "dog"}, path("Beach/a beach.mp4"));
    library().setTags({"beach"}, path("Beach/b dunes.mp4"));
    library().setTags({"snow", "dog"}, path("Snow/c snow.mp4"));
    library().saveTags();
    openRoot();
    PlaylistSidebarModel* model = sidebarModel();
    ASSERT_TRUE(waitUntil([&] { return model->tagCount() == 3; })) << model->tagCount();
    EXPECT_EQ(item("tagStripTitle")->property("text").toString(), "Tags in this playlist (3)");
    // Beach and beach are one chip, named as first met; counts order the chips.
    QStringList chips;
    for (const TagChipsModel::Chip& chip : model->tagChips()->chips())
        chips.append(chip.name + " " + QString::number(chip.count));
    EXPECT_EQ(chips, QStringList({"Beach 2", "dog 2", "snow 1"}));
    const TagChipsModel::Chip& beach = model->tagChips()->chips()[0];

    click(item("tagChip:Beach"));
    ASSERT_TRUE(waitUntil([&] {
        return visibleNames() == QStringList({"a beach.mp4", "b dunes.mp4"});
    })) << player().tagFilter().join(",").toStdString();
    EXPECT_EQ(beach.state, "wanted");
    EXPECT_EQ(item("tagFilterCount")->property("text").toString(), "2 of 7");
    EXPECT_FALSE(item("tagModeSwitch")->isVisible());

    click(item("tagChip:dog"));
    ASSERT_TRUE(waitUntil([&] { return visibleNames() == QStringList({"a beach.mp4"}); }));
    EXPECT_TRUE(item("tagModeSwitch")->isVisible());
    click(item("tagMode:Any"));
    ASSERT_TRUE(waitUntil([&] { return visibleNames().size() == 3; }));
    EXPECT_EQ(visibleNames(), QStringList({"a beach.mp4", "b dunes.mp4", "c snow.mp4"}));

    // A second click rules the tag out; a third drops it.
    click(item("tagChip:Beach"));
    ASSERT_TRUE(waitUntil([&] { return visibleNames() == QStringList({"c snow.mp4"}); }));
    EXPECT_EQ(beach.state, "excluded");
    EXPECT_EQ(beach.help, "Hiding videos tagged “Beach” — click to stop");
    click(item("tagChip:Beach"));
    ASSERT_TRUE(waitUntil([&] {
        return visibleNames() == QStringList({"a beach.mp4", "c snow.mp4"});
    })) << visibleNames().join(",").toStdString()
        << " wanted " << player().tagFilter().join(",").toStdString() << " out "
        << player().tagExcluded().join(",").toStdString();

    click(item("tagFilterClear"));
    ASSERT_TRUE(waitUntil([&] { return visibleNames().size() == 7; }));
    EXPECT_FALSE(item("tagFilterClear")->isVisible());

    // Folding the strip away is remembered in the user defaults.
    click(item("tagStripExpand"));
    EXPECT_FALSE(model->chipsShowing());
    EXPECT_FALSE(QSettings("Brindlecast", "Brindlecast").value("playlistTagsExpanded", true).toBool());
}

// A video with thousands of tags lays out a bounded number of chips in the strip, and its row
// shows three and "+N"; "+N more" opens a list of every tag whose rows are made only as they come
// into sight, and a click there wants the tag as a chip would.
TEST_F(PlaylistSidebarTest, ThousandsOfTagsLayOutABoundedNumberOfChipsAndTheRestOnDemand)
{
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QStringLiteral("tag%1").arg(i, 4, 10, QChar('0')));
    library().setTags(many, path("Snow/d ski.mp4"));
    library().saveTags();
    openRoot();
    PlaylistSidebarModel* model = sidebarModel();
    ASSERT_TRUE(waitUntil([&] { return model->tagCount() == 5000; })) << model->tagCount();
    EXPECT_EQ(item("tagStripTitle")->property("text").toString(), "Tags in this playlist (5000)");
    int chips = 0;
    std::function<void(QQuickItem*)> count = [&](QQuickItem* node) {
        if (node->objectName().startsWith(QLatin1String("tagChip:")))
            ++chips;
        for (QQuickItem* child : node->childItems())
            count(child);
    };
    count(window->contentItem());
    EXPECT_EQ(chips, shownTagChipLimit);
    QQuickItem* rowChips = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (rowChips = row("d ski.mp4")) != nullptr; }));
    QStringList rowTexts;
    std::function<void(QQuickItem*)> texts = [&](QQuickItem* node) {
        if (node->isVisible() && node->inherits("QQuickText"))
            rowTexts.append(node->property("text").toString());
        for (QQuickItem* child : node->childItems())
            texts(child);
    };
    texts(rowChips);
    EXPECT_EQ(rowTexts.filter(QRegularExpression("^tag\\d+$")), many.mid(0, 3));
    EXPECT_TRUE(rowTexts.contains("+4997"));

    const QString shots = qEnvironmentVariable("BRC_TEST_SHOTS");
    if (!shots.isEmpty())
        window->grabWindow().save(shots + "/playlist-many-tags.png");
    QQuickItem* more = item("tagStripMore");
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->property("contentItem").value<QQuickItem*>()->property("text").toString(),
              QStringLiteral("+%1 more").arg(5000 - shownTagChipLimit));
    click(more);
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = item("tagStripAllList")) && list->height() > 0; }));
    EXPECT_EQ(list->property("count").toInt(), 5000);
    // The list makes its rows once it is laid out, a frame after it has its height.
    QList<QQuickItem*> rows;
    ASSERT_TRUE(waitUntil([&] { return !(rows = allUnder(list, "tagStripListed", false)).isEmpty(); }));
    const qsizetype made = rows.size();
    QQuickItem* first = nullptr;
    for (QQuickItem* row : rows)
        if (!first && row->property("text").toString().startsWith(many.first() + " "))
            first = row;
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 200) << "the list made a row for every tag";
    if (!shots.isEmpty())
        window->grabWindow().save(shots + "/playlist-all-tags.png");
    ASSERT_NE(first, nullptr);
    click(first);
    ASSERT_TRUE(waitUntil([&] { return visibleNames() == QStringList({"d ski.mp4"}); }));
}

TEST_F(PlaylistSidebarTest, ColumnTitlesSortByEveryColumnBothWays)
{
    ASSERT_TRUE(resizeWindow(window, {1500, 800}));
    library().setPlaylistWidth(600);
    openRoot();
    // Dates and sizes the files do not have: the sort reads the library's cache.
    const QStringList order{"Beach/a beach.mp4", "Beach/b dunes.mp4", "Snow/c snow.mp4", "Snow/d ski.mp4",
                            "e home.mp4",        "f garbage.mp4",     "g gone.mp4"};
    const QList<double> dates{500, 100, 700, 300, 600, 200, 400};
    const QList<qint64> sizes{5000, 3000, 1000, 7000, 2000, 6000, 4000};
    for (int i = 0; i < order.size(); ++i)
        library().setFileDetails(path(order[i]), dates[i], sizes[i]);

    struct Step {
        const char* title;
        bool descending;
        QStringList names;
    } steps[] = {
        {"sortTitle:name",
         false,
         {"a beach.mp4", "b dunes.mp4", "c snow.mp4", "d ski.mp4", "e home.mp4", "f garbage.mp4",
          "g gone.mp4"}},
        {"sortTitle:name",
         true,
         {"g gone.mp4", "f garbage.mp4", "e home.mp4", "d ski.mp4", "c snow.mp4", "b dunes.mp4",
          "a beach.mp4"}},
        {"sortTitle:date",
         true,
         {"c snow.mp4", "e home.mp4", "a beach.mp4", "g gone.mp4", "d ski.mp4", "f garbage.mp4",
          "b dunes.mp4"}},
        {"sortTitle:date",
         false,
         {"b dunes.mp4", "f garbage.mp4", "d ski.mp4", "g gone.mp4", "a beach.mp4", "e home.mp4",
          "c snow.mp4"}},
        {"sortTitle:size",
         true,
         {"d ski.mp4", "f garbage.mp4", "a beach.mp4", "g gone.mp4", "b dunes.mp4", "e home.mp4",
          "c snow.mp4"}},
        {"sortTitle:size",
         false,
         {"c snow.mp4", "e home.mp4", "b dunes.mp4", "g gone.mp4", "a beach.mp4", "f garbage.mp4",
          "d ski.mp4"}},
    };
    for (const Step& step : steps) {
        click(item(step.title));
        ASSERT_TRUE(waitUntil([&] { return visibleNames() == step.names; }))
            << step.title << " " << visibleNames().join(", ").toStdString();
        EXPECT_EQ(library().sortDescending(), step.descending) << step.title;
        EXPECT_EQ(state()["sortDescending"].toBool(), step.descending) << step.title;
        // No headings outside folder order.
        EXPECT_FALSE(rowIds().first().startsWith('#'));
    }
    // The sort menu's Folder Order brings the headings back.
    click(item("sortMenuButton"));
    chooseInMenu("sortMenu", "sortMenu:folder");
    ASSERT_TRUE(waitUntil([&] { return rowIds().first() == "#Beach"; }))
        << rawText(library().playlistSort()).toStdString() << " " << rowIds().first().toStdString();
    EXPECT_EQ(state()["playlistSort"].toString(), "folder");
}

// A sort that keeps the playing video near the top leaves the list at its top: the first row is
// whole, not half under the column titles.
TEST_F(PlaylistSidebarTest, AfterASortTheFirstRowIsWholeUnderTheColumnTitles)
{
    ASSERT_TRUE(resizeWindow(window, {1040, 640}));
    TempFolder corpus;
    for (const char* folder : {"A", "B"}) {
        QDir().mkpath(corpus.file(folder));
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), corpus.file(QString("%1/%2 clip %3.mp4")
                                                                               .arg(folder)
                                                                               .arg(QString(folder).toLower())
                                                                               .arg(i, 2, 10, QChar('0')))));
    }
    player().openFolder(corpus.path());
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 40 && sidebarModel(); }));
    ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
    // The pointer away from the rows, which would keep them still.
    QTest::mouseMove(window, QPoint(20, 20));
    player().playPath(corpus.file("A/a clip 06.mp4"));
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == corpus.file("A/a clip 06.mp4"); }));
    QQuickItem* list = item("playlistList");
    ASSERT_TRUE(list);
    // Where the list stands once it has stopped moving.
    const auto settledOffset = [&] {
        double last = -1e9;
        waitUntil([&] {
            QQuickTest::qWaitForPolish(window, 1000);
            QTest::qWait(300);
            QQuickItem* first = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
            const double now = first ? list->mapToScene({0, 0}).y() - first->mapToScene({0, 0}).y() : -1;
            const bool still = std::abs(now - last) < 0.5;
            last = now;
            return still;
        });
        return last;
    };
    EXPECT_NEAR(settledOffset(), 0, 0.5) << "at the start the first row stands under the column titles";

    // Sorts that keep the playing video among the first rows (the copies are all of one size).
    for (const char* title : {"sortTitle:size", "sortTitle:size", "sortTitle:name"}) {
        const auto sortNow = [&] { return std::pair(library().playlistSort(), library().sortDescending()); };
        const auto before = sortNow();
        click(item(title));
        QTest::mouseMove(window, QPoint(20, 20));
        ASSERT_TRUE(waitUntil([&] { return sortNow() != before; })) << title;
        EXPECT_NEAR(settledOffset(), 0, 0.5)
            << "after " << title << " the first row stands under the column titles";
    }
    // A playing video further down is brought to the middle.
    player().playPath(corpus.file("B/b clip 10.mp4"));
    EXPECT_TRUE(waitUntil(
        [&] { return list->property("contentY").toDouble() > list->property("originY").toDouble() + 200; }));
}

TEST_F(PlaylistSidebarTest, ClicksSelectWithCtrlAndShiftAndOnlyAPlainClickPlays)
{
    openRoot();
    clickRow("b dunes.mp4");
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == path("Beach/b dunes.mp4"); }));
    EXPECT_EQ(app().selection(), QStringList({path("Beach/b dunes.mp4")}));
    EXPECT_TRUE(row("b dunes.mp4")->property("current").toBool());

    clickRow("d ski.mp4", Qt::ControlModifier);
    EXPECT_EQ(app().selection(), QStringList({path("Beach/b dunes.mp4"), path("Snow/d ski.mp4")}));
    EXPECT_EQ(player().currentPathText(), path("Beach/b dunes.mp4"));
    EXPECT_TRUE(item("selectionLine")->isVisible());
    EXPECT_EQ(item("selectedCount")->property("text").toString(), "2 selected");
    EXPECT_FALSE(item("toolCount")->isVisible());

    // Shift runs from the anchor (the Ctrl-clicked row) over the heading to the clicked row.
    clickRow("a beach.mp4", Qt::ControlModifier);
    clickRow("e home.mp4", Qt::ShiftModifier);
    // Rows run in folder order: Beach, then the root's own videos, then Snow.
    EXPECT_EQ(QSet<QString>(app().selection().cbegin(), app().selection().cend()),
              QSet<QString>({path("Beach/a beach.mp4"), path("Beach/b dunes.mp4"), path("e home.mp4"),
                             path("Snow/d ski.mp4")}));
    EXPECT_EQ(player().currentPathText(), path("Beach/b dunes.mp4"));
    EXPECT_TRUE(row("e home.mp4")->property("selected").toBool());
    EXPECT_FALSE(row("f garbage.mp4")->property("selected").toBool());

    // All takes exactly the rows the filter shows; None empties the selection.
    click(item("nameFilter"));
    type("s");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 3; }));
    click(item("selectAll"));
    EXPECT_EQ(app().selection(), player().visibleVideos());
    EXPECT_EQ(app().selectionAnchor(), player().visibleVideos().first());
    EXPECT_EQ(item("selectedCount")->property("text").toString(), "3 selected");
    click(item("selectNone"));
    EXPECT_TRUE(app().selection().isEmpty());
    EXPECT_TRUE(item("toolCount")->isVisible());
}

TEST_F(PlaylistSidebarTest, RowMenuActionsChangeTagsStarsTheClipboardAndTheFiles)
{
    library().setTags({"Beach"}, path("Beach/a beach.mp4"));
    library().setTags({"dog"}, path("Snow/c snow.mp4"));
    library().saveTags();
    openRoot();

    // Copy Path.
    chooseInRowMenu("d ski.mp4", "playlistMenu:copyPath");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path("Snow/d ski.mp4"));

    // Tags and stars act on the selection when the clicked row is in it.
    clickRow("a beach.mp4");
    clickRow("b dunes.mp4", Qt::ControlModifier);
    chooseInRowMenu("b dunes.mp4", "playlistMenu:toggleTag:dog", "Tags");
    EXPECT_EQ(storedTags()[videoKey(path("Beach/a beach.mp4"))].toArray(), QJsonArray({"Beach", "dog"}));
    EXPECT_EQ(storedTags()[videoKey(path("Beach/b dunes.mp4"))].toArray(), QJsonArray({"dog"}));
    chooseInRowMenu("b dunes.mp4", "playlistMenu:rate:3", "Stars");
    EXPECT_EQ(library().getRating(path("Beach/a beach.mp4")), 3);
    EXPECT_TRUE(storedTags()[videoKey(path("Beach/b dunes.mp4"))].toArray().contains("3 Stars"));
    // Both carry the tag now: choosing it again takes it off both.
    chooseInRowMenu("a beach.mp4", "playlistMenu:toggleTag:dog", "Tags");
    EXPECT_FALSE(storedTags()[videoKey(path("Beach/a beach.mp4"))].toArray().contains("dog"));
    EXPECT_FALSE(storedTags()[videoKey(path("Beach/b dunes.mp4"))].toArray().contains("dog"));

    // Rename starts with the name selected without its extension, so typing keeps ".mp4".
    app().clearSelection();
    QString selected;
    answer({[&](const Question& q) {
        asked.append(q);
        QQuickItem* field = inAlert("shellAlertField");
        ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
        selected = field->property("selectedText").toString();
        click(inAlert("shellAlertCancel"));
    }});
    chooseInRowMenu("e home.mp4", "playlistMenu:rename");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(selected, "e home");

    // Rename: a name with "/" and a name already taken are refused, the disk untouched.
    answer({confirmWith("x/y.mp4")});
    chooseInRowMenu("e home.mp4", "playlistMenu:rename");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(asked.last().message, "Rename video");
    EXPECT_EQ(asked.last().fieldText, "e home.mp4");
    EXPECT_EQ(notice(), "Renamed: 1 failed | ✗ e home.mp4: a name cannot contain “/”");
    EXPECT_TRUE(QFile::exists(path("e home.mp4")));
    app().dismissNotice();
    answer({confirmWith("d ski")});
    chooseInRowMenu("c snow.mp4", "playlistMenu:rename");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_TRUE(notice().contains("is already in that folder")) << notice().toStdString();
    EXPECT_TRUE(QFile::exists(path("Snow/c snow.mp4")));
    app().dismissNotice();
    answer({confirmWith("c powder")});
    chooseInRowMenu("c snow.mp4", "playlistMenu:rename");
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("Snow/c powder.mp4")); }));
    EXPECT_FALSE(QFile::exists(path("Snow/c snow.mp4")));
    EXPECT_EQ(storedTags()[videoKey(path("Snow/c powder.mp4"))].toArray(), QJsonArray({"dog"}));
    app().dismissNotice();

    // Move and Delete act on the two selected videos and count them.
    const QString elsewhere = root.file("Elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(waitUntil([&] { return player().playlist().contains(path("Snow/c powder.mp4")); }));
    clickRow("a beach.mp4");
    clickRow("b dunes.mp4", Qt::ControlModifier);
    clickRow("b dunes.mp4", {}, Qt::RightButton);
    QObject* menu = window->findChild<QObject*>("rowMenu");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item("playlistMenu:move")->property("text").toString(), "Move 2 Videos…");
    EXPECT_EQ(item("playlistMenu:delete")->property("text").toString(), "Delete 2 Videos…");
    answer({chooseFolder(elsewhere)});
    click(item("playlistMenu:move"));
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(elsewhere + "/a beach.mp4"); }));
    EXPECT_TRUE(QFile::exists(elsewhere + "/b dunes.mp4"));
    EXPECT_FALSE(QFile::exists(path("Beach/a beach.mp4")));
    app().dismissNotice();

    ASSERT_TRUE(waitUntil([&] { return !player().playlist().contains(path("Beach/a beach.mp4")); }));
    ASSERT_TRUE(waitUntil([&] { return rows()->indexOf(path("Beach/a beach.mp4")) < 0; }));
    clickRow("d ski.mp4");
    answer({confirmWith()});
    chooseInRowMenu("d ski.mp4", "playlistMenu:delete");
    ASSERT_TRUE(waitForAnswers()) << notice().toStdString() << " asked " << asked.size();
    EXPECT_EQ(asked.last().message, "Move “d ski.mp4” to the Trash?");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.trashed("d ski.mp4")); }));
    EXPECT_FALSE(QFile::exists(path("Snow/d ski.mp4")));
}

TEST_F(PlaylistSidebarTest, TheFilesMenuActsOnTheSelectionElseThePlayingVideo)
{
    openRoot();
    ASSERT_TRUE(waitUntil([&] { return !player().currentPathText().isEmpty(); }));
    const QString playing = player().currentPathText();

    click(item("filesMenuButton"));
    QObject* menu = window->findChild<QObject*>("filesMenu");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item("playlistMenu:move")->property("text").toString(), "Move to Folder…");
    EXPECT_EQ(item("playlistMenu:delete")->property("text").toString(), "Delete…");
    answer({confirmWith()});
    click(item("playlistMenu:delete"));
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.trashed(playing.section('/', -1))); }))
        << notice().toStdString() << " " << playing.toStdString();
    app().dismissNotice();

    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 6; }));
    clickRow("c snow.mp4");
    clickRow("e home.mp4", Qt::ControlModifier);
    const QString elsewhere = root.file("Elsewhere");
    QDir().mkpath(elsewhere);
    click(item("filesMenuButton"));
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item("playlistMenu:move")->property("text").toString(), "Move 2 to Folder…");
    answer({chooseFolder(elsewhere)});
    click(item("playlistMenu:move"));
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] {
        return QFile::exists(elsewhere + "/c snow.mp4") && QFile::exists(elsewhere + "/e home.mp4");
    }));
}

// The tool row's Tag toggle opens and closes the tag panel and shows whether it is open, whoever
// opened it.
// Rows the name filter hides leave the selection: the count, the Files menu and the Trash
// question speak only of videos on show, and a question about several videos names the first few.
TEST_F(PlaylistSidebarTest, RowsTheNameFilterHidesLeaveTheSelection)
{
    TempFolder corpus;
    QStringList beach;
    for (const char* name :
         {"beach a1.mp4", "beach a2.mp4", "beach a3.mp4", "beach b1.mp4", "beach b2.mp4", "beach b3.mp4"}) {
        ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), corpus.file(name)));
        beach.append(corpus.file(name));
    }
    for (int i = 1; i <= 11; ++i)
        ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), corpus.file(QString("mountain %1.mp4").arg(i))));
    player().openFolder(corpus.path());
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 17 && sidebarModel(); }));
    ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));

    click(item("nameFilter"));
    type("beach");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 6; }));
    clickRow("beach a1.mp4");
    clickRow("beach b3.mp4", Qt::ShiftModifier);
    ASSERT_EQ(app().selection(), beach);
    QObject* menu = window->findChild<QObject*>("filesMenu");
    answer({cancelAlert()});
    click(item("filesMenuButton"));
    chooseInMenu("filesMenu", "playlistMenu:delete");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(asked.last().message, "Move 6 videos to the Trash?");
    EXPECT_TRUE(asked.last().informativeText.startsWith(
        "“beach a1.mp4”, “beach a2.mp4”, “beach a3.mp4” and 3 more.\n\nThe tags"))
        << asked.last().informativeText.toStdString();

    // Three of the six stay on show: the selection is those three, wherever it is counted.
    click(item("nameFilter"));
    type(" a");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 3; }));
    EXPECT_EQ(app().selection(), beach.mid(0, 3));
    EXPECT_EQ(item("selectedCount")->property("text").toString(), "3 selected");
    click(item("filesMenuButton"));
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item("playlistMenu:move")->property("text").toString(), "Move 3 to Folder…");
    EXPECT_EQ(item("playlistMenu:delete")->property("text").toString(), "Delete 3…");
    answer({cancelAlert()});
    chooseInMenu("filesMenu", "playlistMenu:delete");
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(asked.last().message, "Move 3 videos to the Trash?");
    EXPECT_TRUE(
        asked.last().informativeText.startsWith("“beach a1.mp4”, “beach a2.mp4” and “beach a3.mp4”.\n\n"))
        << asked.last().informativeText.toStdString();

    // None of them on show: nothing is selected and the counted forms are gone.
    click(item("nameFilter"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    type("mountain");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 11; }));
    EXPECT_TRUE(app().selection().isEmpty());
    EXPECT_FALSE(item("selectionLine")->isVisible());
    click(item("filesMenuButton"));
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item("playlistMenu:delete")->property("text").toString(), "Delete…");
    for (const QString& video : beach)
        EXPECT_TRUE(QFile::exists(video));
}

// At the default width the names can be read: while no video has an analysis record the AI's
// columns take no room, and once one has, its chips take only what the name leaves.
TEST_F(PlaylistSidebarTest, TheDefaultWidthShowsTheNames)
{
    openRoot();
    ASSERT_EQ(item("playlistSidebar")->width(), 320);
    const auto readable = [&](const QString& name) {
        QQuickItem* label = itemUnder(row(name), "rowName", true);
        return label && label->width() >= std::min(label->implicitWidth(), 130.0);
    };
    const QStringList names = {"a beach.mp4", "b dunes.mp4", "e home.mp4", "f garbage.mp4"};
    for (const QString& name : names)
        EXPECT_TRUE(waitUntil([&] { return readable(name); })) << name.toStdString() << " is cut short";
    EXPECT_FALSE(item("verdictTitle")->isVisible());
    EXPECT_FALSE(itemUnder(row("a beach.mp4"), "verdictChip:safe", true)->isVisible());

    ai().analysisStore()->mark(NsfwLabel::safe, {path("Beach/a beach.mp4")});
    EXPECT_TRUE(waitUntil([&] { return item("verdictTitle")->isVisible(); }));
    EXPECT_TRUE(itemUnder(row("e home.mp4"), "verdictChip:safe", true)->isVisible());
    for (const QString& name : names)
        EXPECT_TRUE(waitUntil([&] { return readable(name); })) << name.toStdString() << " is cut short";
}

// The rows never move under a pointer resting on them: a new video far down is brought into
// view only while the pointer is elsewhere. A tag filter shows its few rows from the top.
TEST_F(PlaylistSidebarTest, TheRowsStayStillUnderThePointerAndFilterResultsShowFromTheTop)
{
    TempFolder corpus;
    QStringList clips;
    for (int i = 1; i <= 60; ++i) {
        clips.append(corpus.file(QString("clip %1.mp4").arg(i, 2, 10, QChar('0'))));
        ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), clips.last()));
    }
    for (int i = 0; i < 6; ++i)
        library().setTags({"Beach"}, clips[i]);
    player().openFolder(corpus.path());
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 60 && sidebarModel(); }));
    ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
    QQuickItem* list = item("playlistList");
    ASSERT_TRUE(list);
    const auto contentY = [&] { return list->property("contentY").toDouble(); };

    const QPoint onRows = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
    QTest::mouseMove(window, onRows - QPoint(0, 5));
    QTest::mouseMove(window, onRows);
    const double before = contentY();
    player().playPath(clips[45]);
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clips[45]; }));
    // A scroll would have begun within a few frames.
    for (int frame = 0; frame < 4; ++frame) {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(1000);
    }
    EXPECT_EQ(contentY(), before) << "the rows moved under the pointer";

    QTest::mouseMove(window, QPoint(20, 20));
    player().playPath(clips[50]);
    EXPECT_TRUE(waitUntil([&] { return contentY() > before + 100; }))
        << "the playing row was not brought into view";

    player().cycleTagFilter("Beach");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 6; }));
    EXPECT_TRUE(waitUntil([&] { return std::abs(contentY() - list->property("originY").toDouble()) < 1; }))
        << "the list stays scrolled down at " << contentY();
}

// Tags added while the pointer rests on the sidebar's Tag button: the tag strip above it keeps its
// lines of chips, so the button stays under the pointer until the pointer moves.
TEST_F(PlaylistSidebarTest, TheTagStripKeepsItsLinesWhileThePointerRestsOnTheSidebar)
{
    library().setTags({"Beach", "dog"}, path("Beach/a beach.mp4"));
    library().saveTags();
    openRoot();
    QQuickItem* sidebar = item("playlistSidebar");
    QQuickItem* chips = item("tagStripChips");
    QQuickItem* button = item("tagToggle");
    ASSERT_TRUE(sidebar && chips && button);
    const double oneLine = chips->height();
    const auto point = clickablePoint(window, button);
    ASSERT_TRUE(point);
    QTest::mouseMove(window, *point - QPoint(0, 2));
    QTest::mouseMove(window, *point);
    ASSERT_TRUE(waitUntil([&] { return sidebar->property("layoutHeld").toBool(); }));
    const double buttonAt = button->mapToScene({0, 0}).y();

    // Tags enough for a second line of chips, as the tag panel adds them.
    library().setTags({"harbour at dawn", "old town walls", "street food market"}, path("Snow/c snow.mp4"));
    library().saveTags();
    player().refreshPlaylist();
    ASSERT_TRUE(waitUntil([&] { return sidebarModel()->tagCount() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return chips->property("fullHeight").toDouble() > oneLine; }))
        << "the new chips fit the line: the test shows nothing";
    QQuickTest::qWaitForPolish(window, 1000);
    EXPECT_EQ(chips->height(), oneLine);
    EXPECT_EQ(button->mapToScene({0, 0}).y(), buttonAt) << "the Tag button moved under the resting pointer";

    // The pointer moves on: every line shows.
    QTest::mouseMove(window, *point + QPoint(3, 0));
    EXPECT_TRUE(waitUntil([&] { return chips->height() > oneLine; }));
}

TEST_F(PlaylistSidebarTest, EachFolderShowsItsRowsTogetherUnderOneHeading)
{
    // "z last.mp4" sorts after the Snow folder: the root's own videos lie on both sides of it.
    ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), path("z last.mp4")));
    player().openFolder(root.path());
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 8 && sidebarModel(); }));
    ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
    const QString rootName = QFileInfo(root.path()).fileName();
    EXPECT_EQ(rowIds(),
              QStringList({"#Beach", path("Beach/a beach.mp4"), path("Beach/b dunes.mp4"), "#" + rootName,
                           path("e home.mp4"), path("f garbage.mp4"), path("g gone.mp4"), path("z last.mp4"),
                           "#Snow", path("Snow/c snow.mp4"), path("Snow/d ski.mp4")}));

    // On screen: one heading for the root, and its last video right under its others.
    QQuickItem* list = item("playlistList");
    ASSERT_TRUE(list);
    const QByteArray headingName = ("heading:" + rootName).toUtf8();
    int headings = 0;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
        if (node->objectName() == QLatin1String(headingName) && node->isVisible())
            ++headings;
        for (QQuickItem* child : node->childItems())
            visit(child);
    };
    visit(list);
    EXPECT_EQ(headings, 1);
    QQuickItem* gone = row("g gone.mp4");
    QQuickItem* last = row("z last.mp4");
    ASSERT_TRUE(gone && last);
    EXPECT_NEAR(last->mapToScene({0, 0}).y(), gone->mapToScene({0, gone->height()}).y(), 1);
}

TEST_F(PlaylistSidebarTest, TheRowsStayPutWhenTheSelectionLineComesAndGoes)
{
    openRoot();
    clickRow("a beach.mp4");
    ASSERT_TRUE(waitUntil([&] { return app().selection().size() == 1; }));
    QQuickItem* below = row("e home.mp4");
    ASSERT_TRUE(below);
    const double before = below->mapToScene({0, 0}).y();

    clickRow("b dunes.mp4", Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return item("selectionLine")->isVisible(); }));
    QQuickTest::qWaitForPolish(window, 1000);
    EXPECT_EQ(below->mapToScene({0, 0}).y(), before) << "the rows moved when the selection line came";

    click(item("selectNone"));
    ASSERT_TRUE(waitUntil([&] { return !item("selectionLine")->isVisible(); }));
    QQuickTest::qWaitForPolish(window, 1000);
    EXPECT_EQ(below->mapToScene({0, 0}).y(), before) << "the rows moved when the selection line went";
}

// The one tooltip the controls share, as the control's attached ToolTip hands it out.
static QObject* sharedToolTip(QQuickItem* control)
{
    for (QObject* child : control->children())
        if (child->inherits("QQuickToolTipAttached"))
            return child->property("toolTip").value<QObject*>();
    return nullptr;
}

TEST_F(PlaylistSidebarTest, TooltipsTellWhatTheirControlDoesNowAndLeaveForTheMenuItOpens)
{
    openRoot();
    QQuickItem* toggle = item("tagToggle");
    QObject* tip = sharedToolTip(toggle);
    ASSERT_TRUE(tip);
    const auto showsFor = [&](QQuickItem* control) {
        return tip->property("opened").toBool() && tip->property("parent").value<QObject*>() == control;
    };

    // Clicked as soon as the pointer is on it, before its tooltip appears: the tooltip tells
    // what the next click does.
    ASSERT_TRUE(clickItem(window, toggle));
    ASSERT_TRUE(waitUntil([&] { return app().showTagPanel(); }));
    ASSERT_TRUE(waitUntil([&] { return showsFor(toggle); })) << "no tooltip over the Tag toggle";
    EXPECT_EQ(tip->property("text").toString(), "Hide the tag panel");

    // A menu opened under the resting pointer: the control's tooltip leaves while it is open.
    QQuickItem* sort = item("sortMenuButton");
    const auto point = clickablePoint(window, sort);
    ASSERT_TRUE(point);
    QTest::mouseMove(window, *point);
    ASSERT_TRUE(waitUntil([&] { return showsFor(sort); })) << "no tooltip over the sort button";
    QTest::mouseClick(window, Qt::LeftButton, {}, *point);
    QObject* menu = window->findChild<QObject*>("sortMenu");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_TRUE(waitUntil([&] { return !tip->property("visible").toBool(); }, 2000))
        << "the tooltip stays over the open menu";
    EXPECT_TRUE(menu->property("opened").toBool());
    key(Qt::Key_Escape);
}

TEST_F(PlaylistSidebarTest, EveryControlFitsTheSidebarFromItsDefaultToItsNarrowestWidth)
{
    openRoot();
    QQuickItem* sidebar = item("playlistSidebar");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), 320);
    for (const double width : {320.0, 260.0}) {
        library().setPlaylistWidth(width);
        ASSERT_TRUE(waitUntil([&] { return sidebar->width() == width; })) << width;
        QQuickTest::qWaitForPolish(window);
        const QRectF bounds = sidebar->mapRectToScene(QRectF(0, 0, sidebar->width(), sidebar->height()));
        for (const char* name : {"nameFilter", "styleIcons", "styleList", "aiMenuButton", "filesMenuButton",
                                 "toolCount", "lookAlikeToggle", "tagToggle", "playlistHideButton"}) {
            QQuickItem* control = item(name);
            ASSERT_NE(control, nullptr) << name;
            const QRectF at = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
            EXPECT_LE(at.right(), bounds.right()) << name << " ends at " << at.right() << ", the sidebar "
                                                  << width << " wide at " << bounds.right();
            EXPECT_GE(at.left(), bounds.left()) << name << " at " << width;
        }
    }
}

TEST_F(PlaylistSidebarTest, TheTagToggleFollowsTheTagPanel)
{
    openRoot();
    QQuickItem* toggle = item("tagToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());
    click(toggle);
    ASSERT_TRUE(waitUntil([&] { return app().showTagPanel(); }));
    EXPECT_TRUE(toggle->property("checked").toBool());
    app().setShowTagPanel(false);
    ASSERT_TRUE(waitUntil([&] { return !toggle->property("checked").toBool(); }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitUntil([&] { return toggle->property("checked").toBool(); }));
    click(toggle);
    ASSERT_TRUE(waitUntil([&] { return !app().showTagPanel(); }));
}

TEST_F(PlaylistSidebarTest, MissingAndGarbageFilesGetTheirBadgesAndTheRestKeepsWorking)
{
    openRoot();
    QFile::remove(path("g gone.mp4"));
    clickRow("g gone.mp4");
    ASSERT_TRUE(waitUntil([&] { return player().problems().contains(path("g gone.mp4")); }, 15000));
    EXPECT_EQ(player().problems().value(path("g gone.mp4")), PlaybackController::FileProblem::missing);
    clickRow("f garbage.mp4");
    ASSERT_TRUE(waitUntil([&] { return player().problems().contains(path("f garbage.mp4")); }, 15000));
    EXPECT_EQ(player().problems().value(path("f garbage.mp4")), PlaybackController::FileProblem::corrupted);

    QQuickItem* missing = itemUnder(row("g gone.mp4"), "fileBadge:missing", true);
    QQuickItem* corrupted = itemUnder(row("f garbage.mp4"), "fileBadge:corrupted", true);
    ASSERT_TRUE(missing && corrupted);
    EXPECT_TRUE(missing->isVisible());
    EXPECT_TRUE(corrupted->isVisible());
    // The row menu looks for the missing file: the moved-files panel comes, scoped to it, and its
    // search lists the reference found nowhere.
    chooseInRowMenu("g gone.mp4", "playlistMenu:findMissing");
    ASSERT_TRUE(waitUntil([&] { return program->duplicates().movedArmed(); }));
    EXPECT_EQ(program->duplicates().movedScan()->scopePaths(),
              std::optional(QStringList{path("g gone.mp4")}));
    QQuickItem* panel = item("movedScanPanel");
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->height() > 0; }));
    click(item("movedScanButton"));
    ASSERT_TRUE(waitUntil([&] { return program->duplicates().movedScan()->hasResults(); }, 15000));
    EXPECT_TRUE(panel->isVisible());
    click(item("movedDone"));
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));

    // The Files menu's search covers the whole playlist again.
    click(item("filesMenuButton"));
    chooseInMenu("filesMenu", "playlistMenu:findMovedOrMissing");
    ASSERT_TRUE(waitUntil([&] { return program->duplicates().movedArmed() && panel->isVisible(); }));
    EXPECT_FALSE(program->duplicates().movedScan()->scopePaths().has_value());
    click(item("movedDone"));

    // The rest plays.
    clickRow("a beach.mp4");
    ASSERT_TRUE(waitUntil([&] { return player().head()->position() > 0; }, 15000));
}

// The moved-files panel kept the first playlist's result ("All 0 in place — scanned “work”") after
// the playlist turned to another folder, its Scan searched the old folder again, and a tagged video
// moved within the new folder was not found.
TEST_F(PlaylistSidebarTest, TheMovedFilesPanelFollowsThePlaylistsFolder)
{
    TempFolder places;
    const QString work = places.file("work");
    const QString play = places.file("play");
    QDir().mkpath(work);
    ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), work + "/here.mp4"));
    QDir().mkpath(play + "/new");
    ASSERT_TRUE(QFile::copy(path("Beach/a beach.mp4"), play + "/new/moved.mp4"));
    library().setTags({"Here"}, work + "/here.mp4");
    // Tagged where it was before it moved within the folder.
    library().setTags({"Moved", "Dog"}, play + "/old/moved.mp4");
    library().saveTags();
    const auto status = [&] { return item("movedStatus")->property("text").toString(); };

    player().openFolder(work);
    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 1 && sidebarModel(); }));
    ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
    click(item("filesMenuButton"));
    chooseInMenu("filesMenu", "playlistMenu:findMovedOrMissing");
    ASSERT_TRUE(waitUntil([&] { return program->duplicates().movedArmed(); }));
    QQuickItem* panel = item("movedScanPanel");
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->height() > 0; }));
    click(item("movedScanButton"));
    ASSERT_TRUE(waitUntil([&] { return status() == "All 1 in place — scanned “work”"; }, 15000))
        << status().toStdString();

    // Another folder: what was found in "work" goes, and the panel waits to scan this one.
    player().openFolder(play);
    ASSERT_TRUE(waitUntil([&] { return player().playlist() == QStringList{play + "/new/moved.mp4"}; }));
    ASSERT_TRUE(waitUntil([&] {
        return status() == "Will check tagged videos in “play”, then repair what it can";
    })) << status().toStdString();
    EXPECT_TRUE(panel->isVisible());
    click(item("movedScanButton"));
    ASSERT_TRUE(waitUntil([&] { return status() == "Repaired 1 — scanned “play”"; }, 15000))
        << status().toStdString();
    EXPECT_EQ(library().getTags(play + "/new/moved.mp4"), (QStringList{"Moved", "Dog"}));
    EXPECT_TRUE(library().getTags(play + "/old/moved.mp4").isEmpty());
    if (qEnvironmentVariableIsSet("BRC_SHOT"))
        window->grabWindow().save(qEnvironmentVariable("BRC_SHOT") + "-moved.png");

    // Scan again searches this folder again.
    click(item("movedScanButton"));
    ASSERT_TRUE(waitUntil([&] { return status() == "All 1 in place — scanned “play”"; }, 15000))
        << status().toStdString();
    click(item("movedDone"));
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

TEST_F(PlaylistSidebarTest, TheGridShowsTilesWithoutHeadingsAndTheStyleIsSaved)
{
    openRoot();
    click(item("styleIcons"));
    EXPECT_EQ(state()["playlistStyle"].toString(), "icons");
    ASSERT_TRUE(
        waitUntil([&] { return itemUnder(window->contentItem(), "playlistGrid", false) != nullptr; }));
    EXPECT_EQ(sidebarModel()->tiles()->rowCount(), 7);
    EXPECT_FALSE(item("columnHeader")->isVisible());
    QQuickItem* tile = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (tile = itemUnder(window->contentItem(), "iconTile:a beach.mp4", false)); }));
    // The poster arrives through the queue.
    QQuickItem* poster = itemUnder(tile, "poster", true);
    ASSERT_TRUE(waitUntil([&] { return poster->property("status").toInt() == 1; }, 15000));
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(state()["playlistStyle"].toString(), "list");
}

TEST_F(PlaylistSidebarTest, GridRowsFollowEachOtherWithoutEmptyBands)
{
    openRoot();
    click(item("styleIcons"));
    // Tiles in order: a beach, b dunes | e home, f garbage | ... (two columns at every width here).
    for (const int width : {680, 1280, 1920}) {
        ASSERT_TRUE(resizeWindow(window, {width, 800}));
        QQuickItem* first = nullptr;
        QQuickItem* below = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            first = itemUnder(window->contentItem(), "iconTile:a beach.mp4", false);
            below = itemUnder(window->contentItem(), "iconTile:e home.mp4", false);
            return first && below && first->isVisible() && below->isVisible();
        })) << width;
        QQuickTest::qWaitForPolish(window, 1000);
        ASSERT_LT(first->mapToScene({0, 0}).y(), below->mapToScene({0, 0}).y())
            << width << " px: not two rows";
        // From the bottom of what the upper tile shows to the top of the tile under it: the gap
        // between rows and at most one unused line of name.
        const double shownBottom = first->mapToScene({0, first->childrenRect().bottom()}).y();
        const double nextTop = below->mapToScene({0, below->childrenRect().top()}).y();
        EXPECT_LE(nextTop - shownBottom, 32) << width << " px: an empty band between the rows";
        EXPECT_GE(nextTop - shownBottom, 10) << width << " px: rows touch";
    }
}

TEST_F(PlaylistSidebarTest, ADragOfTheEdgeResizesLiveAndWritesTheStateOnce)
{
    openRoot();
    QQuickItem* handle = item("playlistWidthHandle");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(support.file("state.json")); }));
    QTest::qWait(300);
    const ino_t before = inodeOf(support.file("state.json"));
    const auto grip = clickablePoint(window, handle);
    ASSERT_TRUE(grip);
    const QPoint point = *grip;
    QTest::mousePress(window, Qt::LeftButton, {}, point);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(window, point - QPoint(10 * step, 0));
        EXPECT_EQ(inodeOf(support.file("state.json")), before) << step;
    }
    EXPECT_EQ(library().playlistWidth(), 420);
    QTest::mouseRelease(window, Qt::LeftButton, {}, point - QPoint(100, 0));
    EXPECT_NE(inodeOf(support.file("state.json")), before);
    EXPECT_EQ(state()["playlistWidth"].toDouble(), 420);
    EXPECT_EQ(item("playlistSidebar")->width(), 420);
}
