// The catalogue document: strict decoding, the digest that names one exact entry, total sizes.

#include "PackFixtures.h"
#include "modelpacks/AIBundle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <limits>

using namespace brc;
using namespace brc::test;

namespace {

QByteArray catalogueWith(const QString& bundleJson)
{
    return QStringLiteral(R"({"version":1,"bundles":[%1]})").arg(bundleJson).toUtf8();
}

// %1 is the hash, %2 the kind and %3 whatever follows the assets. Text for %3 has to bring its own
// leading comma, as in `,"extra":true`; the empty text leaves a plain entry.
const QString goodBundle = QStringLiteral(
    R"({"id":"a","title":"A","what":"w","feature":"tags","assets":[{"url":"https://h/x","sha256":"%1","bytes":3,)"
    R"("kind":"%2","install":"tags/a"}]%3})");

} // namespace

TEST(Catalogue, DecodesEntriesWithAndWithoutPack)
{
    const auto plain = AIBundleManifest::decode(catalogueWith(goodBundle.arg(sha64, "file", "")));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->bundles.size(), 1u);
    EXPECT_FALSE(plain->bundles[0].pack);
    EXPECT_EQ(plain->bundles[0].assets[0].kind, AssetKind::file);

    const QString pack =
        QString::fromUtf8(QJsonDocument(makeDescriptor().toJson()).toJson(QJsonDocument::Compact));
    // The kind "coreMLPackage" is read as a model package, and the unknown key `extra` does not
    // make the strict decoder refuse the entry.
    const auto packed = AIBundleManifest::decode(
        catalogueWith(goodBundle.arg(sha64, "coreMLPackage", ",\"pack\":" + pack + ",\"extra\":true")));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->bundles[0].pack, makeDescriptor());
    EXPECT_EQ(packed->bundles[0].assets[0].kind, AssetKind::modelPackage);
}

// Each entry differs from the good one in a single place, so a refusal can only come from that
// change. The replacements look for exact text: if `goodBundle` is reworded they change nothing,
// and the entry decodes and fails the test.
TEST(Catalogue, RejectsTheWholeDocumentForOneBadValue)
{
    const QStringList bad{
        goodBundle.arg(sha64, "zip", ""), // unknown kind
        goodBundle.arg(sha64, "file", "").replace("\"bytes\":3", "\"bytes\":1.5"),
        goodBundle.arg(sha64, "file", "").replace("\"bytes\":3", "\"bytes\":\"3\""),
        goodBundle.arg(sha64, "file", "").replace("\"what\":\"w\",", ""), // missing key
        goodBundle.arg(sha64, "file", ",\"pack\":{\"version\":1}"),       // incomplete descriptor
    };
    for (const QString& bundle : bad)
        EXPECT_FALSE(AIBundleManifest::decode(catalogueWith(bundle))) << bundle.toStdString();
    EXPECT_FALSE(AIBundleManifest::decode("{\"version\":1}"));
    EXPECT_FALSE(AIBundleManifest::decode("not json"));
}

// Equal entries give equal digests, and a changed title alone gives another one, even though the
// id and the assets stay the same.
TEST(Catalogue, DigestNamesOneExactEntry)
{
    AIBundle bundle = makeBundle("pack-1", "tags", {}, makeDescriptor());
    const QString digest = catalogueDigest(bundle);
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(digest, catalogueDigest(bundle));
    AIBundle retitled = bundle;
    retitled.title += " (new)";
    EXPECT_NE(catalogueDigest(retitled), digest);

    // The byte form: keys sorted at every level, "/" escaped, integers plain.
    AIBundle small = makeBundle("b", "tags", {makeAsset("tags/x", 5, "https://h/p")});
    small.title = "T\u00e9 \"q\"";
    small.what = "w";
    EXPECT_EQ(QString::fromUtf8(canonicalBundleJson(small)),
              QStringLiteral(R"({"assets":[{"bytes":5,"install":"tags\/x","kind":"file","sha256":")") +
                  sha64 +
                  QStringLiteral(R"(","url":"https:\/\/h\/p"}],"feature":"tags","id":"b","title":"T)") +
                  QStringLiteral("\u00e9 \\\"q\\\"\",\"what\":\"w\"}"));
}

// The largest value plus 1 stays at the largest value, where plain signed addition would overflow.
// A negative size counts as nothing: 5, -3 and 7 give 12, not 9.
TEST(Catalogue, TotalBytesSkipsNegativesAndSaturates)
{
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    AIBundle bundle = makeBundle("a", "tags", {makeAsset("tags/a", most), makeAsset("tags/b", 1)});
    EXPECT_EQ(bundle.totalBytes(), most);
    bundle.assets = {makeAsset("tags/a", 5), makeAsset("tags/b", -3), makeAsset("tags/c", 7)};
    EXPECT_EQ(bundle.totalBytes(), 12);
    bundle.assets.clear();
    EXPECT_EQ(bundle.totalBytes(), 0);
}

// 2^63 - 1 has no exact double; the nearest is 2^63. The test therefore holds only if the number
// is read as an integer all the way.
TEST(Catalogue, LargestSizeDecodesExactly)
{
    const auto manifest = AIBundleManifest::decode(catalogueWith(
        goodBundle.arg(sha64, "file", "").replace("\"bytes\":3", "\"bytes\":9223372036854775807")));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->bundles[0].assets[0].bytes, std::numeric_limits<std::int64_t>::max());
}
