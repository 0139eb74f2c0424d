// The frame-vector cache on disk: widths, namespaces, listing, and frame names, which the Python
// engine gives as the program does.

#include "suggestions/EmbeddingCache.h"

#include "BuildPaths.h"
#include "TestSupport.h"
#include "modelpacks/ModelSpace.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>

using namespace brc;

namespace {

// Checks the cache that stores one vector of floats per frame name under "frames", in a temporary
// support folder made by each test that touches the disk. One helper builds vectors and the other
// writes the marker that moves the cache to another namespace. The last two tests cover the names
// themselves: frameHash must depend on the pixels alone, and the Python engine must reach the same
// names from the same raw pixels.
std::vector<float> filled(size_t width, float value)
{
    return std::vector<float>(width, value);
}

// Writes the marker of a space of width 4 with the given digest. The "tags" folder is made first;
// a cache that is already open picks the digest up as its namespace.
void writeMarker(const test::TempFolder& support, const QString& digest)
{
    QDir().mkpath(support.file("tags"));
    const ModelSpace space{ModelSpace::tagAdapter(), digest, 4, ModelSpace::tagPreprocess()};
    test::writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
}

} // namespace

TEST(EmbeddingCacheTest, ReadsOnlyVectorsOfItsWidth)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    const QString key = "3f00112233445566778899aabbccddee";
    // With no marker written the namespace is siglip2_base, and the first two characters of the
    // key, here "3f", name the subfolder.
    EXPECT_EQ(cache.path(key), support.file("frames/siglip2_base/3f/" + key + ".f32"));
    EXPECT_FALSE(cache.load(key));
    cache.store(key, filled(4, 0.5f));
    EXPECT_EQ(cache.load(key), filled(4, 0.5f));
    // Four floats of 4 bytes each: the file holds the bare vector with no header, so its size
    // alone tells the width.
    EXPECT_EQ(QFileInfo(cache.path(key)).size(), 16);

    cache.store("aa00", filled(3, 1)); // another width: nothing written
    EXPECT_FALSE(QFileInfo::exists(cache.path("aa00")));
    // Against the 16 bytes expected: nothing, three floats, a size that is no whole number of
    // floats, and five floats. A longer file is refused too, not cut to width.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray(12, '\0'), QByteArray(15, '\0'), QByteArray(20, '\0')}) {
        test::writeAll(cache.path("bb00"), bytes);
        EXPECT_FALSE(cache.load("bb00")) << bytes.size();
    }
}

TEST(EmbeddingCacheTest, FollowsTheInstalledSpaceUnlessPinned)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    cache.store("ab01", filled(4, 1));
    // Pinned before the marker exists, so this copy stays with siglip2_base while the unpinned
    // cache moves on to the digest.
    const EmbeddingCache old = cache.pinned();
    const QString digest(64, QLatin1Char('c'));
    writeMarker(support, digest);
    EXPECT_EQ(cache.currentNamespace(), digest);
    EXPECT_FALSE(cache.load("ab01"));
    cache.store("ab02", filled(4, 2));
    EXPECT_TRUE(QFileInfo::exists(support.file("frames/" + digest + "/ab/ab02.f32")));
    // The move leaves the old files in place: the pinned copy still finds ab01, but not ab02,
    // which went to the new namespace.
    EXPECT_EQ(old.load("ab01"), filled(4, 1));
    EXPECT_FALSE(old.load("ab02"));
}

TEST(EmbeddingCacheTest, ListsKeysBySubfolderThenName)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    for (const char* key : {"ff01", "0a02", "0a01"})
        cache.store(key, filled(4, 1));
    // Neither file may be listed: one lacks the .f32 ending, the other lies outside a
    // two-character subfolder.
    test::writeAll(cache.path("0a03") + ".tmp", QByteArray(16, '\0'));
    test::writeAll(support.file("frames/siglip2_base/loose.f32"), QByteArray(16, '\0'));
    EXPECT_EQ(cache.keys(), (QStringList{"0a01", "0a02", "ff01"}));
}

TEST(EmbeddingCacheTest, FramesAreNamedByTheirPicture)
{
    QImage red(8, 8, QImage::Format_RGB888);
    red.fill(Qt::red);
    QImage blue(8, 8, QImage::Format_RGB888);
    blue.fill(Qt::blue);
    const auto a = frameHash(red);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 32);
    EXPECT_EQ(frameHash(red), a);
    EXPECT_NE(frameHash(blue), a);
    // A picture that cannot be encoded has no name (never the name of empty input).
    EXPECT_FALSE(frameHash(QImage()));
    EXPECT_EQ(frameHashOf({}), "e3b0c44298fc1c149afbf4c8996fb924");
}

TEST(EmbeddingCacheTest, ThePythonEngineNamesFramesAsTheProgramDoes)
{
    // Pictures of odd, tiny and kept sizes, with every byte value in play.
    std::vector<QImage> pictures;
    // Rows of 1, 7 and 370 pixels take 3, 21 and 1110 bytes, which QImage pads to a multiple of
    // four; 384 pixels need no padding.
    for (const QSize size : {QSize(1, 1), QSize(7, 5), QSize(370, 370), QSize(384, 216)}) {
        QImage image(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < size.width() * 3; ++x)
                row[x] = uchar((x * 7 + y * 13 + (x * y) % 11) % 256);
        }
        pictures.push_back(image);
    }
    QJsonArray frames;
    for (const QImage& picture : pictures) {
        QByteArray pixels;
        // Copied row by row to leave the padding out, since the engine is given only width, height
        // and packed RGB bytes.
        for (int y = 0; y < picture.height(); ++y)
            pixels.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3);
        frames.append(QJsonArray{QString::fromLatin1(pixels.toBase64()), picture.width(), picture.height()});
    }
    const char* script = R"PY(
import base64, importlib.util, json, sys
spec = importlib.util.spec_from_file_location("engine", sys.argv[1])
e = importlib.util.module_from_spec(spec)
spec.loader.exec_module(e)
print(json.dumps([e.frame_hash(base64.b64decode(p), w, h) for p, w, h in json.loads(sys.stdin.read())]))
)PY";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py")});
    python.write(QJsonDocument(frames).toJson(QJsonDocument::Compact));
    // The script reads its input to the end, so it would wait forever if the channel stayed open.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray names = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Checked before the loop, which pairs names and pictures by position.
    ASSERT_EQ(names.size(), qsizetype(pictures.size()));
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto png = framePng(pictures[i]);
        ASSERT_TRUE(png);
        // A PNG any reader takes back to the same pixels.
        EXPECT_EQ(QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB888), pictures[i]);
        EXPECT_EQ(names[qsizetype(i)].toString(), *frameHash(pictures[i])) << pictures[i].width();
    }
}
