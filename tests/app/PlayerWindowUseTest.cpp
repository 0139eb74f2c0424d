// The player window as a user meets it: what stays selected when the playlist changes, hover and
// tooltips, clicks on the video, and the folder choosers.

#include "WindowHarness.h"
#include "app/MainMenu.h"
#include "playback/VideoSurface.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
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
    // A folder of files named like videos (they need not play).
    QStringList folderOf(TempFolder& folder, const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            writeAll(folder.file(name), "video");
            paths.append(folder.file(name));
        }
        return paths;
    }
    bool openFolder(const QString& folder, qsizetype count)
    {
        player().openFolder(folder);
        return waitUntil([&] { return !player().scanning() && player().playlist().size() == count; });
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
    void hover(QQuickItem* target)
    {
        const QPoint point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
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
    EXPECT_TRUE(toolTipShown().startsWith("Show or hide the library"));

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
