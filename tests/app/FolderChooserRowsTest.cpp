// The folder chooser's rows: which entries of a folder it shows and in what order, and how its
// listing, done off the window's thread, tells the window what it found.

#include "ui/player/FolderChooserRows.h"

#include "TestSupport.h"

#include <QDir>
#include <QSignalSpy>

using namespace brc;
using namespace brc::test;

namespace {

TEST(FolderChooserRows, ShowsTheVisibleSubfoldersByNameWhateverTheirCase)
{
    TempFolder folder;
    for (const char* name : {"beta", "Alpha", "alpha", "clip 10", "clip 9", ".hidden", "Ω omega"})
        ASSERT_TRUE(QDir().mkpath(folder.file(QString::fromUtf8(name))));
    writeAll(folder.file("a file.mp4"), "video");
    ASSERT_TRUE(QFile::link(folder.file("beta"), folder.file("link to beta")));

    // Names equal but for case keep one order every time, in the order of their names.
    EXPECT_EQ(listChooserFolders(folder.path()), (QStringList{"Alpha", "alpha", "beta", "clip 10", "clip 9",
                                                              "link to beta", QString::fromUtf8("Ω omega")}));
    EXPECT_EQ(listChooserFolders(folder.file("a file.mp4")), QStringList{});
    EXPECT_EQ(listChooserFolders(folder.file("gone")), QStringList{});
}

TEST(FolderChooserRows, ListsOffTheWindowAndSaysWhatItFound)
{
    TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.file("inner")));
    FolderChooserRows rows;
    EXPECT_EQ(rows.status(), FolderChooserRows::Status::Null);

    rows.setFolder(QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(rows.status(), FolderChooserRows::Status::Loading);
    ASSERT_TRUE(waitUntil([&] { return rows.status() == FolderChooserRows::Status::Ready; }));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.get(0, "fileName").toString(), "inner");
    EXPECT_EQ(rows.get(0, "fileUrl").toUrl(), QUrl::fromLocalFile(folder.file("inner")));
    EXPECT_FALSE(rows.get(1, "fileName").isValid());

    // A folder made meanwhile shows once it is listed again.
    ASSERT_TRUE(QDir().mkpath(folder.file("made")));
    rows.refresh();
    ASSERT_TRUE(waitUntil([&] { return rows.status() == FolderChooserRows::Status::Ready; }));
    EXPECT_EQ(rows.count(), 2);

    // A folder that is not there says so, with no rows; none at all lists nothing.
    rows.setFolder(QUrl::fromLocalFile(folder.file("gone")));
    ASSERT_TRUE(waitUntil([&] { return rows.status() == FolderChooserRows::Status::Missing; }));
    EXPECT_EQ(rows.count(), 0);
    rows.setFolder(QUrl());
    EXPECT_EQ(rows.status(), FolderChooserRows::Status::Null);

    // Only the last folder asked for is shown, whatever order the listings end in.
    rows.setFolder(QUrl::fromLocalFile(folder.file("gone")));
    rows.setFolder(QUrl::fromLocalFile(folder.path()));
    ASSERT_TRUE(waitUntil([&] { return rows.status() != FolderChooserRows::Status::Loading; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(rows.status(), FolderChooserRows::Status::Ready);
    EXPECT_EQ(rows.count(), 2);
}

} // namespace
