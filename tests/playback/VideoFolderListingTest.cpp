// Listing and counting the videos of a folder tree: what is left out, what is entered, and the
// order a folder playlist plays them in.

#include "playback/VideoFolderListing.h"

#include "TestSupport.h"

#include <QFile>
#include <atomic>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Each test gets a fresh tree from SetUp and compares what listVideos and countVideos return with
// hand-written lists and counts. Listings are compared as one line of text, so a mismatch in order
// shows as clearly as a missing path. The totals depend on the tree: a video added to SetUp also
// changes the full listing, the 13 and the 11 below.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// A tree with every kind of entry a listing has to judge.
class VideoFolderListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The content is a single byte, so entries can be judged by name and kind alone. "mp4" has
        // no extension, "clip.mp4.part" ends in another one, and "trip.mp4" is a folder in spite
        // of its name. B.mp4 beside b.mp4 needs a file system that tells case apart.
        for (const char* relative : {"a.MP4",
                                     "b.mkv",
                                     "B.mp4",
                                     "b.mp4",
                                     "notes.txt",
                                     "noext",
                                     "mp4",
                                     "clip.mp4.part",
                                     "clip10.mp4",
                                     "clip2.mp4",
                                     ".hidden.mp4",
                                     ".private/secret.mp4",
                                     "Clips/x.mov",
                                     "Clips/.thumbs/t.mp4",
                                     "Clips/Deep/Clips/y.webm",
                                     "Season 10/Episode 1.mp4",
                                     "Season 2/Episode 10.mp4",
                                     "Season 2/Episode 9.mp4",
                                     "Season 2/cover.jpg",
                                     "trip.mp4/inside.mp4"})
            writeAll(root.file(relative), "x");
        // A link to a video plays like the video; a link to a folder is not walked into.
        ASSERT_TRUE(QFile::link(root.file("Clips/x.mov"), root.file("link.mp4")));
        // If this link were followed, x.mov and y.webm would be listed a second time and the count
        // would be 15.
        ASSERT_TRUE(QFile::link(root.file("Clips"), root.file("Linked")));
    }

    QStringList expected(const QStringList& relatives) const
    {
        QStringList paths;
        for (const QString& relative : relatives)
            paths.append(root.path() + "/" + relative);
        return paths;
    }

    TempFolder root;
};

// Runs of digits compare as numbers, so clip2 precedes clip10. Whole relative paths are compared,
// not file names: y.webm precedes x.mov because "Deep" sorts before "x".
TEST_F(VideoFolderListing, ListsEveryVisibleVideoInNaturalOrderOfItsRelativePath)
{
    // B.mp4 and b.mp4 sort alike; they stay together in a fixed order.
    EXPECT_EQ(show(listVideos(root.path())),
              show(expected({"a.MP4", "b.mkv", "B.mp4", "b.mp4", "clip2.mp4", "clip10.mp4",
                             "Clips/Deep/Clips/y.webm", "Clips/x.mov", "link.mp4", "Season 2/Episode 9.mp4",
                             "Season 2/Episode 10.mp4", "Season 10/Episode 1.mp4", "trip.mp4/inside.mp4"})));
}

TEST_F(VideoFolderListing, ATrailingSlashGivesTheSameListing)
{
    // Comparing full paths also catches a doubled slash after the root.
    EXPECT_EQ(show(listVideos(root.path() + "/")), show(listVideos(root.path())));
}

TEST_F(VideoFolderListing, CountIsTheLengthOfTheListing)
{
    for (const QString& folder : {root.path(), root.file("Clips"), root.file("Season 2"),
                                  root.file("trip.mp4"), root.file(".private"), root.file("missing")})
        EXPECT_EQ(countVideos(folder), listVideos(folder).size()) << folder.toStdString();
    // Twelve files and link.mp4; the comparison above would also pass if both functions erred
    // alike.
    EXPECT_EQ(countVideos(root.path()), 13);
}

TEST_F(VideoFolderListing, OpeningAHiddenFolderItselfListsItsVideos)
{
    EXPECT_EQ(show(listVideos(root.file(".private"))), show(expected({".private/secret.mp4"})));
}

TEST_F(VideoFolderListing, WhatCannotBeListedGivesNothing)
{
    // QDir takes an empty path as the current directory, so that case needs its own check.
    for (const QString& folder : {root.file("missing"), root.file("a.MP4"), QString()}) {
        EXPECT_TRUE(listVideos(folder).isEmpty()) << folder.toStdString();
        EXPECT_EQ(countVideos(folder), 0) << folder.toStdString();
    }
}

TEST_F(VideoFolderListing, AnUnreadableSubfolderIsPassedOver)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    // Access is given back before the checks, since the files inside could not be deleted without
    // it.
    QFile::setPermissions(root.file("Season 2"), QFileDevice::Permissions());
    const QStringList listed = listVideos(root.path());
    QFile::setPermissions(root.file("Season 2"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The 13 videos less the two episodes in Season 2; cover.jpg never counted.
    EXPECT_EQ(listed.size(), 11) << show(listed);
    EXPECT_FALSE(listed.contains(root.file("Season 2/Episode 9.mp4")));
    EXPECT_TRUE(listed.contains(root.file("Season 10/Episode 1.mp4")));
}

TEST_F(VideoFolderListing, ACancelledListingIsCutShort)
{
    // Set before the call, so not even the videos directly in the root are returned.
    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(listVideos(root.path(), &cancel).isEmpty());
}

} // namespace
