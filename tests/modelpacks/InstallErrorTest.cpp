// The sentence of every pack failure, and the receipt an installed pack leaves.

#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/InstalledReceipt.h"

#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

TEST(InstallError, Texts)
{
    using E = ModelInstallError;
    // Checksums are shown by their first 12 characters and an ellipsis; the five characters of
    // "abcde" are fewer than that and appear whole, with the ellipsis still added.
    const std::vector<std::pair<E, QString>> cases{
        {E::badURL("http://x"),
         "the catalogue lists a download address that is not a URL with secure HTTPS: http://x"},
        {E::http("https://h/ai-bundles.json", 404),
         "the download was refused (HTTP 404) \u2014 https://h/ai-bundles.json"},
        {E::transport("Connection closed"), "the download did not finish: Connection closed"},
        {E::hashMismatch("tags/a", sha64, "abcde"), "tags/a did not match its checksum (expected "
                                                    "0123456789ab\u2026, got abcde\u2026) \u2014 nothing was "
                                                    "installed"},
        {E::oversizedAsset("tags/a", 1048576), "the download for tags/a is bigger than the 1048576-byte size "
                                               "its catalog entry declared \u2014 the catalog "
                                               "is wrong or lying, and nothing was installed"},
        {E::installFailed("asset-0", "why"), "could not install asset-0: why"},
        {E::nothingToRemove("Tags"), "Tags is not installed"},
        // A copy that cannot be kept after a good install says nothing about installing.
        {E::keptHashMismatch("tags/a", sha64, sha64),
         "tags/a did not match its checksum (expected 0123456789ab\u2026, got 0123456789ab\u2026) \u2014 no "
         "copy was "
         "kept"},
        {E::nothingToKeep("Tags", "tags/a"), "Tags \u2014 nothing is installed at tags/a"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(installErrorText(error), text);
}

TEST(InstalledReceipt, WritesSizesOnDiskAndReadsBack)
{
    // One asset is a single file and the other a folder with a nested, empty file, so both ways of
    // measuring a size are covered.
    TempFolder temp;
    const QString root = temp.path();
    writeAll(root + "/tags/a.bin", "12345");
    writeAll(root + "/tags/m.mlmodelc/model.pt", "abc");
    writeAll(root + "/tags/m.mlmodelc/sub/x", "");
    const AIBundle bundle = makeBundle("p", "tags", {makeAsset("tags/a.bin"), makeAsset("tags/m.mlmodelc")});
    // Each asset is paired with the place its content lies at, which is where the sizes come from.
    ASSERT_TRUE(writeReceipt(
        bundle, {{bundle.assets[0], root + "/tags/a.bin"}, {bundle.assets[1], root + "/tags/m.mlmodelc"}},
        root));
    const auto receipt = readReceipt("p", root);
    ASSERT_TRUE(receipt);
    // The digest ties the receipt to this exact catalogue entry, so a changed entry can be told
    // from the installed one.
    EXPECT_EQ(receipt->catalogDigest, catalogueDigest(bundle));
    EXPECT_EQ(receipt->catalogVersion, 1);
    ASSERT_EQ(receipt->assets.size(), 2u);
    EXPECT_EQ(receipt->assets[0].bytes, 5);
    // The folder's size is compared with onDiskBytes() and not with a fixed number; the check
    // below only requires that the 3 bytes of model.pt are in it.
    EXPECT_EQ(receipt->assets[1].bytes, onDiskBytes(root + "/tags/m.mlmodelc").value());
    EXPECT_GE(receipt->assets[1].bytes, 3);
    EXPECT_FALSE(readAll(receiptPath("p", root)).contains('\n')); // compact

    // Something that is not there has no size, which differs from a size of zero.
    EXPECT_FALSE(onDiskBytes(root + "/missing"));
    removeReceipt("p", root);
    // Removing a receipt that is already gone must do no harm.
    removeReceipt("p", root);
    EXPECT_FALSE(readReceipt("p", root));
}
