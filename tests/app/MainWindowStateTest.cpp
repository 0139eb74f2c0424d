// The player window keeps what it shows in step with what happens: the bar stops when a folder
// whose every video is hidden replaces the playing one, the picture follows the list's current
// row when the playing video leaves the hidden list, the moved-files search of a library folder
// shows its panel with no playlist open, a folder row's count follows a delete, a name that is
// not UTF-8 gets its poster and its facts, and a clicked folder row stays under the pointer.

#include "WindowHarness.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "library/FileNameBytes.h"
#include "playback/HiddenVideosController.h"
#include "playback/PlaylistPaths.h"
#include "ui/player/VideoInfo.h"
#include "ui/playlist/PlaylistRowsModel.h"
#include "ui/playlist/PlaylistSidebarModel.h"
#include "ui/playlist/PosterQueue.h"

#include <QQuickItemGrabResult>
#include <fcntl.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

class MainWindowStateTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        ASSERT_TRUE(resizeWindow(window, {1280, 800}));
    }

    // The library sidebar's row of that id once it is on show and still.
    QQuickItem* sidebarRow(const QString& id)
    {
        const QByteArray name = ("sidebarRow:" + id).toUtf8();
        QQuickItem* found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            found = shownUnder(window->contentItem(), name.constData());
            return found != nullptr;
        })) << name.constData();
        return found;
    }
    // A click on the row's label (below the gap that parts it from the row above), the pointer
    // left where it clicked.
    QPoint clickSidebarRow(const QString& id)
    {
        QQuickItem* row = sidebarRow(id);
        if (!row)
            return {};
        const double gap = row->property("gap").toDouble();
        const auto point = clickablePoint(window, row, QPointF(row->width() / 2, (row->height() + gap) / 2));
        if (!point)
            return {};
        QTest::mouseMove(window, *point);
        QTest::mouseClick(window, Qt::LeftButton, {}, *point);
        return *point;
    }
    QString rowTitle(const QString& id)
    {
        QQuickItem* row = sidebarRow(id);
        return row ? row->property("title").toString() : QString();
    }
    bool playingFor(double seconds)
    {
        return player().head()->playing() && std::abs(player().head()->duration() - seconds) < 0.5;
    }

    TempFolder videos;
};

} // namespace

TEST_F(MainWindowStateTest, AFolderWhoseEveryVideoIsHiddenStopsTheBar)
{
    const QString a = videos.file("Open/a.mp4");
    const QString b = videos.file("All hidden/b.mp4");
    ASSERT_TRUE(makeClip(a, 4));
    ASSERT_TRUE(makeClip(b, 4));
    library().hideVideos({b});
    library().noteRecentFolder(videos.file("All hidden"));
    player().openFolder(videos.file("Open"));
    ASSERT_TRUE(waitUntil([&] { return playingFor(4); }));

    clickSidebarRow("recent:" + videos.file("All hidden"));
    ASSERT_TRUE(waitUntil([&] { return player().root() == videos.file("All hidden") && !player().scanning(); }));
    EXPECT_TRUE(player().playlist().isEmpty());
    // What the bar shows: Play, nothing elapsed, no length.
    EXPECT_TRUE(waitUntil([&] { return !player().head()->playing(); })) << "the bar still plays";
    EXPECT_EQ(player().head()->duration(), 0);
    EXPECT_EQ(item("playButton")->property("accessibleName").toString(), "Play");
    EXPECT_EQ(item("positionSlider")->property("value").toDouble(), 0);
    // Nothing comes back to play it a moment later.
    QTest::qWait(600);
    EXPECT_FALSE(player().head()->playing());
}

TEST_F(MainWindowStateTest, UnhidingThePlayingVideoPlaysTheRowTheListMarks)
{
    const QString a = videos.file("Kept/a.mp4");
    const QString b = videos.file("Kept/b.mp4");
    const QString c = videos.file("Kept/c.mp4");
    // a plays longer than the test waits: it never ends and advances by itself.
    ASSERT_TRUE(makeClip(a, 40, "160x90"));
    ASSERT_TRUE(makeClip(b, 7));
    ASSERT_TRUE(makeClip(c, 5));
    library().hideVideos({a, b, c});
    player().openHiddenVideos();
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == a && playingFor(40); }));

    // Files → Unhide, with nothing selected, acts on the playing video.
    click(item("filesMenuButton"));
    QObject* menu = window->findChild<QObject*>("filesMenu");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    QQuickItem* unhide = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (unhide = shownUnder(window->contentItem(), "playlistMenu:unhide")); }));
    click(unhide);
    ASSERT_TRUE(waitUntil([&] { return player().playlist() == QStringList{b, c}; }));

    // The list marks b; the picture and the bar show b too, still playing.
    EXPECT_EQ(player().currentPathText(), b);
    EXPECT_TRUE(waitUntil([&] { return playingFor(7); }))
        << "the bar shows a video of " << player().head()->duration() << " s";
}

TEST_F(MainWindowStateTest, FindMissingFilesOfALibraryFolderShowsItsPanelWithNoPlaylistOpen)
{
    const QString folder = videos.file("Trips");
    ASSERT_TRUE(makeClip(videos.file("Trips/a.mp4"), 2));
    library().pinFolder(folder);
    ASSERT_TRUE(player().playlist().isEmpty());

    clickItem(window, sidebarRow("pinned:" + folder), Qt::RightButton);
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (entry = shownUnder(window->contentItem(), "sidebarMenu:findMissing")); }));
    click(entry);

    // The playlist sidebar comes on screen with the panel of the search, though nothing plays.
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* panel = shownUnder(window->contentItem(), "movedScanPanel");
        return panel && panel->width() > 0 && panel->mapToScene({panel->width(), 0}).x() <= window->width() + 1;
    })) << "the moved-files panel is not on show";
    EXPECT_TRUE(player().playlist().isEmpty());
    QQuickItem* sidebar = shownUnder(window->contentItem(), "playlistSidebar");
    ASSERT_TRUE(sidebar);
    EXPECT_TRUE(waitUntilFlushRight(sidebar));
}

TEST_F(MainWindowStateTest, AFolderRowCountsAgainAfterADelete)
{
    const QString folder = videos.file("work");
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        ASSERT_TRUE(makeClip(videos.file(QString("work/") + name), 2));
    library().pinFolder(folder);
    EXPECT_TRUE(waitUntil([&] { return rowTitle("pinned:" + folder) == "work (3)"; }))
        << rowTitle("pinned:" + folder).toStdString();

    // A video comes from outside the app; opening the folder counts it again.
    ASSERT_TRUE(QFile::copy(videos.file("work/a.mp4"), videos.file("work/d.mp4")));
    player().openFolder(folder);
    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 4; }));
    EXPECT_TRUE(waitUntil([&] { return rowTitle("pinned:" + folder) == "work (4)"; }))
        << "on opening the row reads " << rowTitle("pinned:" + folder).toStdString();
    app().setSelection({videos.file("work/c.mp4")});
    answer({confirmWith()});
    app().moveToTrash({videos.file("work/c.mp4")});
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return rowTitle("pinned:" + folder) == "work (3)"; }))
        << "the row reads " << rowTitle("pinned:" + folder).toStdString();
}

TEST_F(MainWindowStateTest, ANameThatIsNotUtf8GetsItsPosterAndItsFacts)
{
    // "caf\xe9.mp4": Latin-1, not UTF-8. The clip is made under a plain name and renamed by bytes.
    const QString plain = videos.file("Odd/plain.mp4");
    ASSERT_TRUE(makeClip(plain, 3));
    const QByteArray oddBytes = QFile::encodeName(videos.file("Odd/")) + QByteArray("caf\xe9.mp4");
    ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), oddBytes.constData()), 0);
    const QString odd = decodeFileName(oddBytes);
    ASSERT_FALSE(fileIsGone(odd));

    player().openFolder(videos.file("Odd"));
    ASSERT_TRUE(waitUntil([&] { return player().playlist() == QStringList{odd}; }));
    // Its poster comes through the image provider by the name's own bytes.
    QString path;
    bool big = false;
    ASSERT_TRUE(PosterQueue::parseId(PosterQueue::posterUrl(odd, false).mid(QString("image://poster/").size()),
                                     &path, &big));
    EXPECT_EQ(path, odd);
    QQuickItem* poster = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        // Its object name holds the name as text; the row is the playlist's only one.
        QQuickItem* row = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName().startsWith("videoRow:") && node->isVisible())
                row = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(window->contentItem());
        poster = row ? shownUnder(row, "poster") : nullptr;
        return poster && poster->property("status").toInt() == 1; // Image.Ready
    })) << "no poster for the row";

    // Video Info tells its size and dates.
    app().setSelection({odd});
    key(Qt::Key_I, Qt::ControlModifier);
    QQuickWindow* info = program->infoWindow();
    ASSERT_TRUE(info);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info));
    VideoInfo* model = info->findChild<VideoInfo*>();
    ASSERT_TRUE(waitUntil([&] { return model->factsLoaded(); }));
    for (const char* label : {"Size", "Length", "Picture", "Changed"}) {
        QQuickItem* value = item(("infoValue_" + QByteArray(label)).constData(), info);
        ASSERT_TRUE(value) << label;
        EXPECT_NE(value->property("text").toString(), "—") << label;
    }
}

TEST_F(MainWindowStateTest, AClickedRecentFolderStaysUnderTheStillPointer)
{
    QStringList folders;
    for (const char* name : {"one", "two", "three"}) {
        folders.append(videos.file(name));
        ASSERT_TRUE(makeClip(videos.file(QString(name) + "/a.mp4"), 2));
    }
    // Recent lists the last noted first: three, two, one.
    for (const QString& folder : folders)
        library().noteRecentFolder(folder);
    QQuickItem* one = sidebarRow("recent:" + folders[0]);
    ASSERT_TRUE(one);
    const double before = one->mapToScene({0, 0}).y();

    const QPoint pointer = clickSidebarRow("recent:" + folders[0]);
    ASSERT_TRUE(waitUntil([&] { return player().root() == folders[0] && !player().playlist().isEmpty(); }));
    QTest::qWait(500);
    one = sidebarRow("recent:" + folders[0]);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->mapToScene({0, 0}).y(), before) << "the clicked row moved under the still pointer";
    EXPECT_EQ(library().recent().first(), folders[0]);

    // Once the pointer moves, the list shows the new order: the folder on top.
    QTest::mouseMove(window, pointer + QPoint(0, 3));
    QTest::mouseMove(window, pointer + QPoint(0, 6));
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* row = sidebarRow("recent:" + folders[0]);
        QQuickItem* three = sidebarRow("recent:" + folders[2]);
        return row && three && row->mapToScene({0, 0}).y() < three->mapToScene({0, 0}).y();
    })) << "the new order never showed";
}

TEST_F(MainWindowStateTest, AClickedPinnedFolderStaysPutWhenTheResumeRowGoes)
{
    const QString garden = videos.file("garden");
    const QString trips = videos.file("trips");
    ASSERT_TRUE(makeClip(videos.file("garden/a.mp4"), 2));
    ASSERT_TRUE(makeClip(videos.file("trips/b.mp4"), 2));
    library().pinFolder(garden);
    // Last run ended in trips: the Resume row stands at the top while nothing plays.
    library().setSession(Session{"folder", trips, videos.file("trips/b.mp4"), std::nullopt, std::nullopt});
    ASSERT_TRUE(sidebarRow("resume"));
    QQuickItem* row = sidebarRow("pinned:" + garden);
    ASSERT_TRUE(row);
    const double before = row->mapToScene({0, 0}).y();

    const QPoint pointer = clickSidebarRow("pinned:" + garden);
    ASSERT_TRUE(waitUntil([&] { return player().root() == garden && !player().playlist().isEmpty(); }));
    QTest::qWait(500);
    row = sidebarRow("pinned:" + garden);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mapToScene({0, 0}).y(), before) << "the clicked row moved under the still pointer";
    EXPECT_TRUE(row->property("current").toBool()) << "the clicked folder is not marked as playing";

    // The pointer moves: the Resume row goes and the rows take their new places.
    QTest::mouseMove(window, pointer + QPoint(0, 3));
    QTest::mouseMove(window, pointer + QPoint(0, 6));
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* now = sidebarRow("pinned:" + garden);
        return now && now->mapToScene({0, 0}).y() < before;
    })) << "the Resume row never went";
}
