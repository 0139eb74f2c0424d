// The frame-vector cache on disk: widths, namespaces, listing, and frame names.

#include "suggestions/EmbeddingCache.h"

#include "TestSupport.h"
#include "modelpacks/ModelSpace.h"

#include <QDir>

using namespace brc;

namespace {

std::vector<float> filled(size_t width, float value)
{
    return std::vector<float>(width, value);
}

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
    EXPECT_EQ(cache.path(key), support.file("frames/siglip2_base/3f/" + key + ".f32"));
    EXPECT_FALSE(cache.load(key));
    cache.store(key, filled(4, 0.5f));
    EXPECT_EQ(cache.load(key), filled(4, 0.5f));
    EXPECT_EQ(QFileInfo(cache.path(key)).size(), 16);

    cache.store("aa00", filled(3, 1)); // another width: nothing written
    EXPECT_FALSE(QFileInfo::exists(cache.path("aa00")));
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
    const EmbeddingCache old = cache.pinned();
    const QString digest(64, QLatin1Char('c'));
    writeMarker(support, digest);
    EXPECT_EQ(cache.currentNamespace(), digest);
    EXPECT_FALSE(cache.load("ab01"));
    cache.store("ab02", filled(4, 2));
    EXPECT_TRUE(QFileInfo::exists(support.file("frames/" + digest + "/ab/ab02.f32")));
    EXPECT_EQ(old.load("ab01"), filled(4, 1));
    EXPECT_FALSE(old.load("ab02"));
}

TEST(EmbeddingCacheTest, ListsKeysBySubfolderThenName)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    for (const char* key : {"ff01", "0a02", "0a01"})
        cache.store(key, filled(4, 1));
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
