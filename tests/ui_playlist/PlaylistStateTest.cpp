// The playlist sidebar as the files and the filters change under it: the name filter finds a
// name however its accents are spelt and says when nothing matches, the list comes back from past
// its end when a filter narrows it, the rows under a resting pointer stay put while the first tag
// brings the tag strip, the column the list is sorted by is the one that shows, a .ts file gets
// its poster, and the AI menu says which videos "these" are and takes a click right after it opens.

#include "app/WindowHarness.h"
#include "ui/playlist/PlaylistRowsModel.h"
#include "ui/playlist/PlaylistSidebar.h"
#include "ui/playlist/PlaylistSidebarModel.h"

#include <QProcess>
#include <QSignalSpy>

using namespace brc;
using namespace brc::test;

namespace {

class PlaylistStateTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        ASSERT_TRUE(resizeWindow(window, {1280, 800}));
        ASSERT_TRUE(makeClip(root.file("seed.mp4"), 2, "160x90"));
    }
    // Copies of the seed clip under these names, then the folder opened and its sidebar in place.
    void openCopies(const QStringList& names)
    {
        for (const QString& name : names)
            ASSERT_TRUE(QFile::copy(root.file("seed.mp4"), folder.file(name)));
        player().openFolder(folder.path());
        ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == names.size() && sidebarModel(); }));
        ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
        QTest::qWait(300);
    }
    PlaylistSidebarModel* sidebarModel()
    {
        QQuickItem* sidebar = shownUnder(window->contentItem(), "playlistSidebar");
        return sidebar ? sidebar->property("model").value<PlaylistSidebarModel*>() : nullptr;
    }
    QStringList visibleNames()
    {
        QStringList names;
        for (const QString& path : player().visibleVideos())
            names.append(path.section('/', -1));
        return names;
    }
    QQuickItem* row(const QString& name)
    {
        const QByteArray objectName = ("videoRow:" + name).toUtf8();
        QQuickItem* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = shownUnder(window->contentItem(), objectName.constData())); }))
            << objectName.constData();
        return found;
    }
    void typeInFilter(const QString& text)
    {
        QQuickItem* field = item("nameFilter");
        click(field);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        // Each character as the keyboard sends it, a combining mark as a key of its own.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    void rest(QPoint at)
    {
        QTest::mouseMove(window, at - QPoint(0, 4));
        QTest::mouseMove(window, at);
        QTest::qWait(100);
    }

    TempFolder root;
    TempFolder folder;
};

} // namespace

TEST_F(PlaylistStateTest, TheNameFilterFindsANameHoweverItsAccentsAreSpelt)
{
    const QString composed = QString::fromUtf8("Pi\xc3\xb1" "a colada.mp4");            // ñ as one character
    openCopies({composed, QString::fromUtf8("Man\xcc\x83" "ana.mp4").normalized(QString::NormalizationForm_D), "plain.mp4"});
    const struct Case {
        QString typed;
        QStringList found;
    } cases[] = {
        {QString::fromUtf8("pin\xcc\x83" "a"), {composed}},                                  // NFD finds NFC
        {QString::fromUtf8("PI\xc3\x91" "A"), {composed}},                                   // case and NFC
        {QString::fromUtf8("ma\xc3\xb1" "ana"), {QString::fromUtf8("Man\xcc\x83" "ana.mp4").normalized(QString::NormalizationForm_D)}}, // NFC finds NFD
    };
    for (const Case& c : cases) {
        typeInFilter(c.typed);
        EXPECT_TRUE(waitUntil([&] { return visibleNames() == c.found; }))
            << c.typed.toStdString() << " found " << visibleNames().join(", ").toStdString();
        QQuickItem* none = shownUnder(window->contentItem(), "noFilterMatches");
        EXPECT_TRUE(!none) << "the empty-result text shows with rows on show";
    }

    // Nothing found: the list says so, with what was typed.
    typeInFilter("zebra");
    ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().isEmpty(); }));
    QQuickItem* none = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (none = shownUnder(window->contentItem(), "noFilterMatches")); }))
        << "an empty list with no word of why";
    if (none) {
        EXPECT_TRUE(none->property("text").toString().contains("zebra"))
            << none->property("text").toString().toStdString();
    }
}

TEST_F(PlaylistStateTest, ANarrowerFilterBringsTheListBackFromPastItsEnd)
{
    QStringList names;
    for (int i = 1; i <= 60; ++i)
        names.append(QString("%1 %2.mp4").arg(i % 5 == 0 ? "match" : "clip").arg(i, 2, 10, QChar('0')));
    // Rows of two heights: tagged rows are taller without posters.
    library().setShowThumbnails(false);
    for (int i = 1; i <= 60; i += 2)
        library().setTags({"Beach"}, folder.file(names[i - 1]));
    openCopies(names);
    // The list, then the poster grid.
    const struct Style {
        PlaylistStyle style;
        const char* view;
        const char* rowName;
    } styles[] = {{PlaylistStyle::list, "playlistList", "videoRow:"}, {PlaylistStyle::icons, "playlistGrid", "iconTile:"}};
    for (const Style& s : styles) {
        library().setPlaylistStyle(s.style);
        typeInFilter("");
        ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 60; }));
        QQuickItem* view = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (view = shownUnder(window->contentItem(), s.view)); })) << s.view;
        QTest::qWait(300);
        // Scrolled to the very end.
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        ASSERT_TRUE(waitUntil([&] { return view->property("contentY").toDouble() > 300; })) << s.view;
        QTest::qWait(200);

        // Typed as a person types: each letter narrows the list on its own.
        click(item("nameFilter"));
        for (const char c : QByteArray("match")) {
            QTest::keyClick(window, c);
            QTest::qWait(200);
        }
        ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 12; }));
        // Rows of the result stand inside the view, not above it.
        const auto rowsInView = [&] {
            int shown = 0;
            const QRectF seen(view->mapToScene({0, 0}), QSizeF(view->width(), view->height()));
            for (int i = 5; i <= 60; i += 5) {
                const QByteArray name = s.rowName + QString("match %1.mp4").arg(i, 2, 10, QChar('0')).toUtf8();
                for (QQuickItem* r : allUnder(view, name.constData(), true))
                    if (seen.intersects(QRectF(r->mapToScene({0, 0}), QSizeF(r->width(), r->height()))))
                        ++shown;
            }
            return shown;
        };
        EXPECT_TRUE(waitUntil([&] { return rowsInView() > 0; }))
            << s.view << ": no row in view, the view at " << view->property("contentY").toDouble();

        // The filter narrows while the list still scrolls down to a video that just started.
        typeInFilter("");
        ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 60; }));
        QMetaObject::invokeMethod(view, "positionViewAtBeginning");
        QTest::qWait(200);
        player().playPath(folder.file(names.last()));
        for (const char c : QByteArray("match"))
            QTest::keyClick(window, c);
        ASSERT_TRUE(waitUntil([&] { return player().visibleVideos().size() == 12; }));
        QTest::qWait(500);
        EXPECT_TRUE(waitUntil([&] { return rowsInView() > 0; }))
            << s.view << " after a scroll: no row in view, the view at " << view->property("contentY").toDouble();
    }
}

TEST_F(PlaylistStateTest, TheRowsUnderTheRestingPointerStayWhileTheFirstTagComes)
{
    // Without posters a row grows by its tag line.
    library().setShowThumbnails(false);
    openCopies({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"});
    QQuickItem* strip = item("tagFilterStrip");
    ASSERT_FALSE(strip->isVisible());
    QQuickItem* target = row("d.mp4");
    ASSERT_TRUE(target);
    const QPoint onD = target->mapToScene({target->width() / 2, target->height() / 2}).toPoint();
    rest(onD);
    const double before = target->mapToScene({0, 0}).y();
    const double heightBefore = row("a.mp4")->height();

    // The first tag of the playlist comes while the pointer rests on d.
    library().setTags({"Beach"}, folder.file("a.mp4"));
    player().refreshPlaylist();
    QTest::qWait(600);
    EXPECT_FALSE(strip->isVisible()) << "the tag strip pushed the rows down under the pointer";
    EXPECT_EQ(row("d.mp4")->mapToScene({0, 0}).y(), before) << "d moved under the resting pointer";
    EXPECT_EQ(row("a.mp4")->height(), heightBefore) << "the tagged row grew under the resting pointer";

    // The pointer moves: the new layout shows.
    QTest::mouseMove(window, onD + QPoint(5, 3));
    EXPECT_TRUE(waitUntil([&] { return strip->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return row("a.mp4")->height() > heightBefore; }));

    // Away from the sidebar a change shows at once.
    QTest::mouseMove(window, QPoint(20, 300));
    library().setTags({}, folder.file("a.mp4"));
    player().refreshPlaylist();
    EXPECT_TRUE(waitUntil([&] { return !strip->isVisible(); }));
}

TEST_F(PlaylistStateTest, TheSortedColumnIsTheOneThatShowsWhenOnlyOneFits)
{
    // A width where, with posters off, only one of the date and the size fits.
    double width = 0;
    for (double w = PlaylistSidebar::minimumWidth; w <= PlaylistSidebar::maximumWidth; w += 1) {
        const auto layout = PlaylistSidebar::columnLayout(w, false, false);
        if (layout.showDate && !layout.showSize) {
            width = w;
            break;
        }
    }
    ASSERT_GT(width, 0);
    library().setShowThumbnails(false);
    library().setPlaylistWidth(width);
    openCopies({"a.mp4", "b.mp4"});
    ASSERT_TRUE(item("sortTitle:date")->isVisible());

    // File Size from the sort menu: its title has no room yet.
    click(item("sortMenuButton"));
    QQuickItem* bySize = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bySize = shownUnder(window->contentItem(), "sortMenu:size")); }));
    click(bySize);
    ASSERT_TRUE(waitUntil([&] { return sidebarModel()->sortKey() == "size"; }));
    EXPECT_TRUE(waitUntil([&] { return item("sortTitle:size")->isVisible(); }))
        << "sorted by size with the size column away";
    EXPECT_FALSE(item("sortTitle:date")->isVisible());

    // Sorted by name, the date has its place back.
    click(item("sortTitle:name"));
    EXPECT_TRUE(waitUntil([&] { return item("sortTitle:date")->isVisible() && !item("sortTitle:size")->isVisible(); }));
}

TEST_F(PlaylistStateTest, ATransportStreamGetsItsPoster)
{
    // As a camera or a recorder writes one: H.264 and AAC in an MPEG transport stream.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=160x90:rate=25:duration=3", "-f", "lavfi", "-i",
                                           "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts",
                                           folder.file("stream.ts")}),
              0);
    ASSERT_TRUE(QFile::copy(root.file("seed.mp4"), folder.file("clip.mp4")));
    player().openFolder(folder.path());
    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 2 && sidebarModel(); }));
    ASSERT_TRUE(library().showThumbnails());
    for (const char* name : {"clip.mp4", "stream.ts"}) {
        QQuickItem* poster = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem* r = row(name);
            poster = r ? shownUnder(r, "poster") : nullptr;
            return poster && poster->property("status").toInt() == 1 && poster->property("implicitWidth").toDouble() > 1;
        })) << name << " has no poster";
    }
}

TEST_F(PlaylistStateTest, TheAIMenuSaysTheseAreThePlaylistsVideosNotTheSelection)
{
    openCopies({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    app().setSelection({folder.file("a.mp4"), folder.file("b.mp4")});
    const QVariantList menu = sidebarModel()->aiMenu();
    ASSERT_FALSE(menu.isEmpty());
    const QVariantMap classify = menu.first().toMap();
    EXPECT_TRUE(classify.value("text").toString().startsWith("Classify These 4 Videos"))
        << classify.value("text").toString().toStdString();
    if (classify.value("enabled").toBool()) {
        EXPECT_TRUE(classify.value("tip").toString().contains("all 4 videos the playlist shows"))
            << classify.value("tip").toString().toStdString();
    }
}

TEST_F(PlaylistStateTest, AClickRightAfterTheAIMenuOpensChoosesTheEntryUnderIt)
{
    openCopies({"a.mp4", "b.mp4"});
    QQuickItem* button = item("aiMenuButton");
    QObject* menu = window->findChild<QObject*>("aiMenu");
    ASSERT_TRUE(button && menu);
    // Where "Set Up AI Features…" stands once the menu is open and drawn.
    click(button);
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (entry = shownUnder(window->contentItem(), "playlistMenu:setUpAI")); }));
    QQuickTest::qWaitForPolish(window, 1000);
    const QPoint onEntry = entry->mapToScene({entry->width() / 2, entry->height() / 2}).toPoint();
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    const QString sortBefore = sidebarModel()->sortKey();
    QSignalSpy asked(sidebarModel(), &PlaylistSidebarModel::windowRequested);

    // Opened with a click and the entry clicked at once: both clicks arrive together, as a quick
    // hand's do, and are handled before the window lays out or draws again.
    const QPointF onButton = button->mapToScene({button->width() / 2, button->height() / 2});
    for (const QPointF at : {onButton, QPointF(onEntry)}) {
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
            QCoreApplication::sendEvent(window, &event);
        }
    }
    EXPECT_TRUE(waitUntil([&] { return asked.count() == 1; })) << "the click did not choose the entry";
    EXPECT_EQ(sidebarModel()->sortKey(), sortBefore) << "the click went to what lies under the menu";
    EXPECT_EQ(app().settingsTab(), "ai");
}
