/*
 * Runs readMetadata on small clips made by the ffmpeg program and on files that are no videos, and
 * compares the record it returns. Each test makes its files in its own folder and reads them once.
 * Without ffmpeg the clip tests stop at their first ASSERT.
 */
#include "metadata/FileMetadata.h"

#include "ClipFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/types.h>

namespace brc {
namespace {

using test::makeTaggedClip;
using test::TempFolder;

class FileMetadataTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so file names can repeat between tests.
    TempFolder folder;
};

TEST_F(FileMetadataTest, readsMakeModelSizeRateAndLocationOfAnMp4)
{
    const QString clip = folder.file("kyoto.mp4");
    ASSERT_TRUE(makeTaggedClip(
        clip, {{"make", "Apple"}, {"model", "iPhone 15 Pro"}, {"location", "+35.0116+135.7681/"}},
        "1920x1080", 120));
    const FileMetadata m = readMetadata(clip);
    EXPECT_EQ(m.make, "Apple");
    EXPECT_EQ(m.model, "iPhone 15 Pro");
    EXPECT_EQ(m.iso6709, "+35.0116+135.7681/");
    EXPECT_EQ(m.width, 1920);
    EXPECT_EQ(m.height, 1080);
    EXPECT_DOUBLE_EQ(m.fps, 120);
    // The reader passes the location on as text only; the place names stay unset.
    EXPECT_FALSE(m.city);
    EXPECT_FALSE(m.country);
}

TEST_F(FileMetadataTest, readsTheQuickTimeKeysACameraWrites)
{
    const QString clip = folder.file("camera.mov");
    ASSERT_TRUE(makeTaggedClip(clip,
                               {{"com.apple.quicktime.make", "Sony"},
                                {"com.apple.quicktime.model", "ILCE-7M4"},
                                {"com.apple.quicktime.location.ISO6709", "-33.8688+151.2093+012.000/"}},
                               "1280x720", 30));
    const FileMetadata m = readMetadata(clip);
    EXPECT_EQ(m.make, "Sony");
    EXPECT_EQ(m.model, "ILCE-7M4");
    EXPECT_EQ(m.iso6709, "-33.8688+151.2093+012.000/");
    EXPECT_EQ(m.height, 720);
    EXPECT_DOUBLE_EQ(m.fps, 30);
}

TEST_F(FileMetadataTest, aRotatedVideoReportsItsStoredSize)
{
    const QString clip = folder.file("portrait.mp4");
    // Turned for display the picture would be 1080x1920; the stored 1920x1080 is what must be
    // reported.
    ASSERT_TRUE(makeTaggedClip(clip, {}, "1920x1080", 30, {"-metadata:s:v:0", "rotate=90"}));
    const FileMetadata m = readMetadata(clip);
    EXPECT_EQ(m.width, 1920);
    EXPECT_EQ(m.height, 1080);
}

TEST_F(FileMetadataTest, aFileWithoutPictureHasNoSizeOrRate)
{
    const QString sound = folder.file("sound.mp4");
    ASSERT_TRUE(test::makeSoundOnly(sound));
    const FileMetadata m = readMetadata(sound);
    // Zero stands for "not known" in the size and the rate.
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(m.fps, 0);
}

TEST_F(FileMetadataTest, filesThatAreNoVideosGiveAnEmptyRecord)
{
    test::writeAll(folder.file("empty.mp4"), {});
    test::writeAll(folder.file("text.mp4"), "this is a note, not a video\n");
    test::writeAll(folder.file("locked.mp4"), "\0\0\0\x18"
                                              "ftypisom garbage");
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file("locked.mp4")).constData(), 0), 0);
    // A plain blocking open of a pipe nobody writes to would wait without end, so this case also
    // shows that readMetadata returns.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("pipe.mp4")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder.file("folder.mp4")));
    // missing.mp4 is not created above: a path that doesn't exist gives the same empty record.
    for (const char* name : {"empty.mp4", "text.mp4", "locked.mp4", "pipe.mp4", "folder.mp4", "missing.mp4"})
        EXPECT_EQ(readMetadata(folder.file(name)), FileMetadata{}) << name;
}

} // namespace
} // namespace brc
