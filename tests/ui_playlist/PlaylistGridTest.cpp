// The poster grid in the real player window: each row is as tall as its own tallest tile, so a
// row of short names sits close under the one above it while a long, much-tagged name has room;
// a row under a resting pointer keeps its height until the pointer moves; rows growing above the
// view leave the tiles in view where they are; and the arrows go from tile to tile.

#include "app/WindowHarness.h"
#include "ui/playlist/PlaylistSidebarModel.h"

using namespace brc;
using namespace brc::test;

namespace {

const QString longName = QString::fromUtf8(
    "e \xc3\x9c"
    "berraschungsgeburtstagsfeier f\xc3\xbcr Gro\xc3\x9fmutter \xc3\x81gnes im Schrebergarten.mp4");
const QStringList manyTags = {"Geburtstag", "Familie", "Garten", "Sommer", "Kuchen", "Gro\xc3\x9fmutter"};

class PlaylistGridTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        ASSERT_TRUE(resizeWindow(window, {1280, 800}));
        ASSERT_TRUE(makeClip(root.file("seed.mp4"), 2, "160x90"));
        library().setPlaylistStyle(PlaylistStyle::icons);
    }
    // Copies of the seed clip under these names, then the folder opened with its grid in place.
    void openCopies(const QStringList& names)
    {
        for (const QString& name : names)
            ASSERT_TRUE(QFile::copy(root.file("seed.mp4"), folder.file(name)));
        player().openFolder(folder.path());
        ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == names.size(); }));
        ASSERT_TRUE(waitUntilFlushRight(item("playlistSidebar")));
        ASSERT_TRUE(waitUntil([&] { return (grid = shownUnder(window->contentItem(), "playlistGrid")); }));
        QTest::qWait(300);
    }
    PlaylistSidebarModel* sidebarModel()
    {
        QQuickItem* sidebar = shownUnder(window->contentItem(), "playlistSidebar");
        return sidebar ? sidebar->property("model").value<PlaylistSidebarModel*>() : nullptr;
    }
    // The tile of that name on show (names need not be Latin-1).
    QQuickItem* tile(const QString& name)
    {
        const QString objectName = "iconTile:" + name;
        QQuickItem* found = nullptr;
        const std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == objectName && node->isVisible())
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        EXPECT_TRUE(waitUntil([&] {
            visit(window->contentItem());
            return found != nullptr;
        })) << objectName.toStdString();
        return found;
    }
    // Where a tile's drawing starts and ends in the window (its selection and key ring included).
    double topOf(QQuickItem* t) { return t->mapToScene({0, t->childrenRect().top()}).y(); }
    double bottomOf(QQuickItem* t) { return t->mapToScene({0, t->childrenRect().bottom()}).y(); }
    void tag(const QString& name, const QStringList& tags)
    {
        library().setTags(tags, folder.file(name));
        player().refreshPlaylist();
    }
    void settle()
    {
        QQuickTest::qWaitForPolish(window, 1000);
        QTest::qWait(200);
    }

    TempFolder root;
    TempFolder folder;
    QQuickItem* grid = nullptr;
};

} // namespace

TEST_F(PlaylistGridTest, EachRowIsAsTallAsItsOwnTallestTile)
{
    // Two columns: a b | c d | e… f | g h | i j, where e has a long name and many tags.
    library().setTags(manyTags, folder.file(longName));
    openCopies({"a.mp4", "b.mp4", "c.mp4", "d.mp4", longName, "f.mp4", "g.mp4", "h.mp4", "i.mp4", "j.mp4"});
    ASSERT_EQ(sidebarModel()->gridColumns(), 2);
    settle();

    // Rows of short untagged names follow each other with the gap between rows and no band.
    for (const auto& [upper, lower] : {std::pair{"a.mp4", "c.mp4"}, std::pair{"g.mp4", "i.mp4"}}) {
        QQuickItem* above = tile(upper);
        QQuickItem* below = tile(lower);
        ASSERT_TRUE(above && below);
        EXPECT_GE(topOf(below) - bottomOf(above), 10) << upper << " and " << lower << " touch";
        EXPECT_LE(topOf(below) - bottomOf(above), 14) << "an empty band of " << topOf(below) - bottomOf(above)
                                                      << " px between " << upper << " and " << lower;
    }
    // The long, tagged name has its two lines and its chips, and the row under it starts below them.
    QQuickItem* tall = tile(longName);
    QQuickItem* under = tile("g.mp4");
    ASSERT_TRUE(tall && under);
    EXPECT_GT(bottomOf(tall) - topOf(tall), bottomOf(tile("a.mp4")) - topOf(tile("a.mp4")) + 30);
    EXPECT_GE(topOf(under) - bottomOf(tall), 10) << "the tall tile runs into the row under it";
    EXPECT_LE(topOf(under) - bottomOf(tall), 14);
    // Its neighbour in the row stands at the same height.
    EXPECT_EQ(topOf(tile("f.mp4")), topOf(tall));
}

TEST_F(PlaylistGridTest, ARowUnderTheRestingPointerKeepsItsHeightUntilThePointerMoves)
{
    openCopies({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4"});
    QQuickItem* d = tile("d.mp4");
    ASSERT_TRUE(d);
    const QPoint onD = d->mapToScene({d->width() / 2, 30}).toPoint();
    QTest::mouseMove(window, onD - QPoint(0, 4));
    QTest::mouseMove(window, onD);
    QTest::qWait(100);
    const double before = topOf(d);
    const double aHeight = bottomOf(tile("a.mp4")) - topOf(tile("a.mp4"));

    // a's row would grow by its chips while the pointer rests on d below it.
    tag("a.mp4", manyTags);
    QTest::qWait(600);
    EXPECT_EQ(topOf(tile("d.mp4")), before) << "d moved under the resting pointer";
    EXPECT_EQ(bottomOf(tile("a.mp4")) - topOf(tile("a.mp4")), aHeight) << "a grew under the resting pointer";

    // The pointer moves: a's row takes its chips and d moves down.
    QTest::mouseMove(window, onD + QPoint(5, 3));
    EXPECT_TRUE(waitUntil([&] { return bottomOf(tile("a.mp4")) - topOf(tile("a.mp4")) > aHeight; }));
    EXPECT_TRUE(waitUntil([&] { return topOf(tile("d.mp4")) > before; }));
    EXPECT_GE(topOf(tile("c.mp4")) - bottomOf(tile("a.mp4")), 10) << "a's chips run into the row under it";
}

TEST_F(PlaylistGridTest, RowsGrowingAboveTheViewLeaveTheTilesInViewWhereTheyAre)
{
    QStringList names;
    for (int i = 1; i <= 80; ++i)
        names.append(QString("clip %1.mp4").arg(i, 2, 10, QChar('0')));
    // The tag strip is there from the start.
    library().setTags({"Beach"}, folder.file(names.last()));
    openCopies(names);
    // The first video plays, and stops there: the next would bring its tile into view.
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == folder.file(names.first()); }));
    player().stop();
    QTest::mouseMove(window, QPoint(20, 300));
    settle();
    // Row 20 (clips 41 and 42) at the top of the view.
    QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 0));
    settle();
    // Where a tile stands in the view (the tag strip above the view grows with new tags).
    const auto inView = [&](const char* name) {
        QQuickItem* t = tile(name);
        return t ? t->mapToItem(grid, {0, t->childrenRect().top()}).y() : -1;
    };
    const double before = inView("clip 45.mp4");
    ASSERT_GT(before, 0);

    // Rows above the view grow.
    for (const char* name : {"clip 37.mp4", "clip 03.mp4"}) {
        tag(name, manyTags);
        settle();
        EXPECT_EQ(inView("clip 45.mp4"), before) << "the tiles in view moved when " << name << " grew";
    }
    // Scrolled back to the top, the grown rows show their chips without running into the next.
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    settle();
    EXPECT_GE(topOf(tile("clip 05.mp4")) - bottomOf(tile("clip 03.mp4")), 10);
}

// A tag longer than a tile is wide ends in "…" inside its tile, beside a neighbour with short ones.
TEST_F(PlaylistGridTest, ALongTagEndsInAnEllipsisWithinItsTile)
{
    const QString longTag = "Schrebergartenkolonie am Stadtrand von Wanne-Eickel";
    library().setTags({longTag, "Garten"}, folder.file("a.mp4"));
    library().setTags({"Sommer"}, folder.file("b.mp4"));
    openCopies({"a.mp4", "b.mp4"});
    settle();
    QQuickItem* first = tile("a.mp4");
    ASSERT_TRUE(first);
    QQuickItem* chip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QQuickItem* shown : allUnder(first, "clusterChip"))
            if (shown->property("text").toString() == longTag)
                chip = shown;
        return chip != nullptr;
    }));
    settle();
    // The tile's column is 132 wide, centred in the tile.
    const double left = first->mapToScene({(first->width() - 132) / 2, 0}).x();
    const QRectF drawn = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
    EXPECT_GE(drawn.left(), left - 0.5);
    EXPECT_LE(drawn.right(), left + 132 + 0.5)
        << "the chip runs " << drawn.right() - left - 132 << " past its tile";
    EXPECT_TRUE(chip->property("truncated").toBool()) << "the name is cut without an ellipsis";
}

TEST_F(PlaylistGridTest, TheArrowsGoFromTileToTileAndReturnPlays)
{
    openCopies({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == folder.file("a.mp4"); }));
    grid->forceActiveFocus(Qt::TabFocusReason);
    // The keys start on the playing tile, with a ring on it alone.
    EXPECT_TRUE(waitUntil([&] { return grid->property("keyAt").toInt() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return allUnder(window->contentItem(), "tileKeyRing").size() == 1; }));
    key(Qt::Key_Down);
    EXPECT_EQ(grid->property("keyAt").toInt(), 2) << "Down goes a row of tiles";
    key(Qt::Key_Right);
    EXPECT_EQ(grid->property("keyAt").toInt(), 3);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(grid->property("keyAt").toInt(), 3) << "Down went past the last row";
    QQuickItem* ring = shownUnder(tile("d.mp4"), "tileKeyRing");
    EXPECT_NE(ring, nullptr) << "the ring is not on d";
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return player().currentPathText() == folder.file("d.mp4"); }));
}
