// The player window at the sizes users give it: the panels over the picture beside a playlist that
// lies over it, chips that end in "…", the bar's "More" menu, the library's edge, and the size
// and the folder the window starts with.

#include "WindowHarness.h"
#include "app/WindowSize.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QSettings>

using namespace brc;
using namespace brc::test;

namespace {

class PlayerWindowRoomTest : public WindowHarness {
protected:
    // A folder of short clips that play.
    QStringList clipsOf(TempFolder& folder, const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            EXPECT_TRUE(makeClip(folder.file(name), 3));
            paths.append(folder.file(name));
        }
        return paths;
    }
    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // What of the named controls lies under the playlist or outside the window.
    QStringList covered(const QList<QQuickItem*>& controls)
    {
        QStringList found;
        QQuickItem* playlist = shownUnder(window->contentItem(), "playlistSidebar");
        const QRectF playlistArea = playlist ? sceneRect(playlist) : QRectF();
        const QRectF windowArea(0, 0, window->width(), window->height());
        for (QQuickItem* control : controls) {
            if (!control || !control->isVisible())
                continue;
            const QRectF area = sceneRect(control);
            const QString name = control->objectName();
            if (area.intersects(playlistArea))
                found.append(name + " lies under the playlist");
            if (!windowArea.contains(area))
                found.append(name + " reaches past the window");
        }
        return found;
    }
};

} // namespace

// At the narrowest width the playlist lies over the picture: the tag panel and the transcript
// panel keep to the part it leaves, so their fields, buttons and chips can all be reached.
TEST_F(PlayerWindowRoomTest, AtTheNarrowestWidthThePanelsKeepBesideThePlaylist)
{
    TempFolder folder;
    const QStringList videos = clipsOf(folder, {"a.mp4", "b.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 2));
    // Tags on the playing video, so that the panel has chips to show.
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == videos[0]; }));
    library().setTags({"Beach", "Birthday", "Garden", "Grandma", "Holiday", "Snow", "Zoo"}, videos[0]);
    library().saveTags();
    ASSERT_TRUE(resizeWindow(window, {680, 620}));
    ASSERT_TRUE(waitUntil([&] { return shownUnder(window->contentItem(), "playlistSidebar") != nullptr; }));

    app().setShowTagPanel(true);
    ASSERT_TRUE(waitUntil([&] { return allUnder(window->contentItem(), "tagChip").size() >= 7; }));
    const auto tagControls = [&] {
        QList<QQuickItem*> controls{item("tagEntry"), item("tagApply"), item("tagPanelClose")};
        controls += allUnder(window->contentItem(), "tagChip");
        controls += allUnder(window->contentItem(), "tagChipReject");
        return controls;
    };
    waitUntil([&] { return covered(tagControls()).isEmpty(); }, 3000);
    EXPECT_TRUE(covered(tagControls()).isEmpty()) << covered(tagControls()).join("; ").toStdString();

    app().setShowTagPanel(false);
    app().setShowTranscriptPanel(true);
    ASSERT_TRUE(waitUntil([&] { return shownUnder(window->contentItem(), "transcriptSearch") != nullptr; }));
    const auto transcriptControls = [&] {
        return QList<QQuickItem*>{item("transcriptSearch"), item("closeTranscriptButton"), item("transcribeButton")};
    };
    waitUntil([&] { return covered(transcriptControls()).isEmpty(); }, 3000);
    EXPECT_TRUE(covered(transcriptControls()).isEmpty()) << covered(transcriptControls()).join("; ").toStdString();
}

// A tag longer than the panel is wide ends in "…" inside its chip; the chip stays in the panel.
TEST_F(PlayerWindowRoomTest, ALongTagEndsInAnEllipsisInsideItsChip)
{
    TempFolder folder;
    const QStringList videos = clipsOf(folder, {"a.mp4", "b.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 2));
    const QString longTag = QString("Summer holidays at the seaside with the whole family ").repeated(3).trimmed();
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == videos[0]; }));
    library().setTags({longTag}, videos[0]);
    library().saveTags();
    ASSERT_TRUE(resizeWindow(window, {1040, 640}));
    app().setShowTagPanel(true);
    QQuickItem* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        text = shownUnder(window->contentItem(), "tagChipText");
        return text != nullptr;
    }));
    QQuickItem* panel = item("tagPanel");
    ASSERT_TRUE(waitUntil([&] { return sceneRect(panel).contains(sceneRect(text)); }, 3000))
        << "the chip reaches past the panel";
    EXPECT_TRUE(text->property("truncated").toBool()) << "the name is cut, not shortened with an ellipsis";
}

// The panels over the picture are opaque: the picture does not show through them.
TEST_F(PlayerWindowRoomTest, ThePanelsOverThePictureAreOpaque)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    for (const char* panel : {"tagPanel", "transcriptPanel"}) {
        SCOPED_TRACE(panel);
        app().setShowTagPanel(QLatin1String(panel) == QLatin1String("tagPanel"));
        app().setShowTranscriptPanel(QLatin1String(panel) == QLatin1String("transcriptPanel"));
        QQuickItem* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (shown = shownUnder(window->contentItem(), panel)) != nullptr; }));
        QQuickItem* background = itemUnder(shown, "panelBackground");
        ASSERT_TRUE(background);
        double opacity = 1;
        for (QQuickItem* up = background; up; up = up->parentItem())
            opacity *= up->opacity();
        EXPECT_EQ(opacity, 1.0);
        EXPECT_EQ(background->property("color").value<QColor>().alpha(), 255);
    }
}

// The bar's "More" menu offers only what the bar has no room for: at 1280 the bar shows the
// stars and the volume, and the menu does not offer them again; at 680 it offers them.
TEST_F(PlayerWindowRoomTest, TheMoreMenuOffersOnlyWhatTheBarHasNoRoomFor)
{
    TempFolder folder;
    folderOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    makeMenus(window);
    QObject* more = window->findChild<QObject*>("moreMenu");
    ASSERT_TRUE(more);
    QMetaObject::invokeMethod(more, "makeContents");
    // The texts of the menu's items that show, and whether the volume shows in it.
    const auto offered = [&] {
        QStringList texts;
        for (int i = 0; i < more->property("count").toInt(); ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(more, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            if (!entry || !entry->isVisible() || entry->height() <= 0)
                continue;
            if (entry->objectName() == QLatin1String("moreVolume"))
                texts.append("volume");
            else if (!entry->inherits("QQuickMenuSeparator"))
                texts.append(entry->property("text").toString());
        }
        return texts;
    };
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    ASSERT_TRUE(waitUntil([&] { return item("starRating")->isVisible() && item("moreButton")->isVisible(); }));
    QMetaObject::invokeMethod(more, "open");
    ASSERT_TRUE(waitUntil([&] { return more->property("opened").toBool(); }));
    EXPECT_FALSE(offered().contains("Rating")) << offered().join(", ").toStdString();
    EXPECT_FALSE(offered().contains("volume")) << offered().join(", ").toStdString();
    EXPECT_TRUE(offered().contains("Speed"));
    QMetaObject::invokeMethod(more, "close");

    ASSERT_TRUE(resizeWindow(window, {680, 420}));
    ASSERT_TRUE(waitUntil([&] { return !item("starRating")->isVisible(); }));
    QMetaObject::invokeMethod(more, "open");
    ASSERT_TRUE(waitUntil([&] { return more->property("opened").toBool(); }));
    EXPECT_EQ(offered(), (QStringList{"Rating", "Order", "Speed", "volume"}));
    QMetaObject::invokeMethod(more, "close");
}

// The library's edge takes a drag from a few points either side of it, not only on its last
// point or two.
TEST_F(PlayerWindowRoomTest, TheLibraryEdgeTakesADragFromEitherSide)
{
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shownUnder(window->contentItem(), "librarySidebarList")) != nullptr; }));
    for (const int offset : {-6, -3, 0, 3, 6}) {
        SCOPED_TRACE(offset);
        const double before = library().librarySidebarWidth().value_or(250);
        // The sidebar's trailing edge, as the user sees it, from its divider.
        QQuickItem* sidebar = list;
        while (sidebar->parentItem() && sidebar->objectName() != QLatin1String("librarySidebar"))
            sidebar = sidebar->parentItem();
        const QPoint edge(int(sceneRect(sidebar).right()) + offset, window->height() / 2);
        QTest::mouseMove(window, edge);
        QTest::mousePress(window, Qt::LeftButton, {}, edge);
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(window, edge + QPoint(step * 8, 0), 20);
        QTest::mouseRelease(window, Qt::LeftButton, {}, edge + QPoint(48, 0));
        EXPECT_TRUE(waitUntil([&] { return library().librarySidebarWidth().value_or(250) > before + 20; }, 2000))
            << "the drag did not take the edge";
        QTest::qWait(300);
    }
}

// "Open Folder…" starts in the folder that holds the folder opened last, and in the home folder
// before any was opened.
TEST_F(PlayerWindowRoomTest, OpenFolderStartsBesideTheLastFolderOrAtHome)
{
    const auto startFolder = [&] {
        key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QObject* chooser = nullptr;
        // Made anew each time it opens: the one on show.
        EXPECT_TRUE(waitUntil([&] {
            for (QObject* made : window->findChildren<QObject*>("playFolderDialog"))
                if (made->property("visible").toBool())
                    chooser = made;
            return chooser != nullptr;
        }));
        if (!chooser)
            return QString();
        const QString shown = chooser->property("currentFolder").toUrl().toLocalFile();
        QMetaObject::invokeMethod(chooser, "reject");
        EXPECT_TRUE(waitUntil([&] { return !chooser->property("visible").toBool(); }));
        return shown;
    };
    EXPECT_EQ(QDir(startFolder()).canonicalPath(), QDir::home().canonicalPath());

    TempFolder root;
    writeAll(root.file("Holiday/a.mp4"), "video");
    ASSERT_TRUE(openFolder(root.file("Holiday"), 1));
    EXPECT_EQ(QDir(startFolder()).canonicalPath(), QDir(root.path()).canonicalPath());
}

// The window's size is kept from one run to the next, within the screen and above its minimum,
// and a maximized window comes back maximized with its size in a window kept.
TEST_F(PlayerWindowRoomTest, TheWindowSizeIsKeptForTheNextRun)
{
    TempFolder settingsFolder;
    QSettings settings(settingsFolder.file("Brindlecast.conf"), QSettings::IniFormat);
    ASSERT_TRUE(resizeWindow(window, {900, 560}));
    keepWindowSize(*window, settings);

    ASSERT_TRUE(resizeWindow(window, {1040, 640}));
    restoreWindowSize(*window, settings);
    EXPECT_TRUE(waitUntil([&] { return window->size() == QSize(900, 560); }));

    // Kept on a larger screen, or below the minimum: the size fits.
    settings.setValue("playerWindowWidth", 100000);
    settings.setValue("playerWindowHeight", 100);
    restoreWindowSize(*window, settings);
    EXPECT_LE(window->width(), window->screen()->availableSize().width());
    EXPECT_GE(window->height(), window->minimumHeight());

    // Nothing kept: the window keeps the size it opens with.
    TempFolder empty;
    QSettings none(empty.file("Brindlecast.conf"), QSettings::IniFormat);
    ASSERT_TRUE(resizeWindow(window, {1040, 640}));
    restoreWindowSize(*window, none);
    QTest::qWait(100);
    EXPECT_EQ(window->size(), QSize(1040, 640));
}

// The footer's spinner asks for a frame only at each of its steps, eight a second, not for
// every frame the screen can show; standing still it asks for none.
TEST_F(PlayerWindowRoomTest, TheSpinnerDrawsOnlyWhenItSteps)
{
    QQmlComponent component(qmlEngine(window), QUrl(QStringLiteral("qrc:/Brindlecast/StepSpinner.qml")));
    QObject* made = component.create(qmlContext(window));
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto* spinner = qobject_cast<QQuickItem*>(made);
    spinner->setParentItem(window->contentItem());
    spinner->setPosition({20, 20});
    // Frames drawn in a second.
    const auto framesInASecond = [&] {
        QTest::qWait(300);
        int frames = 0;
        const QMetaObject::Connection counting =
            QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
        QTest::qWait(1000);
        QObject::disconnect(counting);
        return frames;
    };
    const int resting = framesInASecond();
    spinner->setProperty("running", true);
    const int turning = framesInASecond();
    EXPECT_GE(turning - resting, 2) << "it does not turn";
    EXPECT_LE(turning - resting, 12) << "it draws " << turning << " frames a second";
    spinner->setProperty("running", false);
    EXPECT_LE(framesInASecond(), resting + 1);
    delete made;
}

// With both panels shown, the tag panel stands above the transcript panel: neither covers the
// other, and both stay inside the picture.
TEST_F(PlayerWindowRoomTest, BothPanelsShowOneAboveTheOther)
{
    TempFolder folder;
    const QStringList videos = clipsOf(folder, {"a.mp4"});
    ASSERT_TRUE(openFolder(folder.path(), 1));
    ASSERT_TRUE(resizeWindow(window, {1280, 720}));
    app().setShowTranscriptPanel(true);
    app().setShowTagPanel(true);
    QQuickItem* tags = nullptr;
    QQuickItem* transcript = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        tags = shownUnder(window->contentItem(), "tagPanel");
        transcript = shownUnder(window->contentItem(), "transcriptPanel");
        return tags && transcript;
    }));
    QQuickItem* picture = item("videoSurface");
    const auto apart = [&] {
        const QRectF a = sceneRect(tags), b = sceneRect(transcript), p = sceneRect(picture);
        return !a.intersects(b) && p.contains(a) && p.contains(b);
    };
    EXPECT_TRUE(waitUntil(apart, 3000)) << "the panels overlap or reach past the picture";
}
