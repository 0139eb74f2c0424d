// Kept copies of installed pack versions: keeping, listing, verifying, staging, pruning, deleting.

#include "modelpacks/KeptVersions.h"

#include "PackArchives.h"
#include "PackFixtures.h"
#include "modelpacks/PackInstaller.h"

#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

// Installs the bundle's items by hand: a file per file asset, a small folder per package.
AIBundle installed(const TempFolder& temp, const QString& id, const QByteArray& content,
                   const QString& title = {})
{
    // The file's checksum follows from its content, so two calls with different content give two
    // different entries of the same pack.
    AIBundleAsset file = assetFor("https://example.org/" + id + "/a", content, "tags/" + id + ".bin");
    // The package states 100 bytes while its folder holds only the few written below; keeping it
    // is expected to work all the same.
    AIBundleAsset package = makeAsset("tags/" + id + ".mlmodelc", 100, "https://example.org/" + id + "/m",
                                      AssetKind::modelPackage);
    writeAll(temp.file(file.install), content);
    writeAll(temp.file(package.install) + "/model.pt", content);
    AIBundle bundle = makeBundle(id, "tags", {file, package}, makeDescriptor());
    if (!title.isEmpty())
        bundle.title = title;
    return bundle;
}

} // namespace

TEST(KeptVersions, KeepsEachEntryOnce)
{
    TempFolder temp;
    const AIBundle bundle = installed(temp, "p", "v1");
    const auto kept = keepCurrentVersion(temp.path(), bundle, 10);
    ASSERT_TRUE(kept) << kept.error().text().toStdString();
    // The token is the first 12 characters of the entry's digest, so the same entry always finds
    // the same folder.
    EXPECT_EQ(kept->token, catalogueDigest(bundle).left(12));
    EXPECT_EQ(readAll(keptVersionPath(temp.path(), "p", kept->token) + "/tags/p.bin"), "v1");
    // The file alone is 2 bytes, so a larger total shows that the package was counted too.
    EXPECT_GT(kept->bytes, 2);
    // The second keep of the same entry copies nothing.
    QFile::remove(temp.file("tags/p.bin"));
    // With the installed file gone, a new copy would have to fail. Success, together with the
    // earlier time of 10, shows that the first copy was found and used.
    const auto again = keepCurrentVersion(temp.path(), bundle, 20);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->storedAt, 10);
    EXPECT_EQ(listKeptVersions(temp.path()).size(), 1u);
    EXPECT_EQ(verifyKeptCopy(temp.path(), *kept), std::nullopt);
}

TEST(KeptVersions, PrunesToTheNewestThreeSparingTheOneJustKept)
{
    TempFolder temp;
    // Each round has its own content and title, and so its own token; the number also serves as
    // the time, which makes T1 the oldest and the one dropped.
    for (int v = 1; v <= 4; ++v)
        ASSERT_TRUE(keepCurrentVersion(
            temp.path(), installed(temp, "p", "v" + QByteArray::number(v), QString("T%1").arg(v)), v));
    EXPECT_EQ(listKeptVersions(temp.path()).size(), 3u);
    EXPECT_EQ(listKeptVersions(temp.path()).front().bundle.title, "T4");
    EXPECT_EQ(listKeptVersions(temp.path()).back().bundle.title, "T2");
    // With the clock set back, the version just kept sorts last and stays too.
    ASSERT_TRUE(keepCurrentVersion(temp.path(), installed(temp, "p", "v5", "T5"), 0));
    // T5 carries time 0 and ranks behind T4, T3 and T2. Those three fill the limit, and T5 is
    // spared as the one just kept, which makes four.
    EXPECT_EQ(listKeptVersions(temp.path()).size(), 4u);
}

TEST(KeptVersions, ListingSkipsWhatThisProgramDoesNotWrite)
{
    TempFolder temp;
    const auto kept = keepCurrentVersion(temp.path(), installed(temp, "p", "v1"), 5);
    ASSERT_TRUE(kept);
    const QString folder = keptVersionPath(temp.path(), "p", kept->token);
    // Each name breaks the form of a token in one way: capital letters, 11 characters instead of
    // 12, letters outside hexadecimal, and a suffix. Each gets a readable version.json, so only
    // the name can be the reason to skip it.
    for (const QString& name :
         {kept->token.toUpper(), kept->token.left(11), QString("zzzzzzzzzzzz"), kept->token + ".keeping"})
        QDir().mkpath(folder + "/../" + name) &&
            QFile::copy(folder + "/version.json", folder + "/../" + name + "/version.json");
    // Equal times list by token.
    ASSERT_TRUE(keepCurrentVersion(temp.path(), installed(temp, "q", "w1"), 5));
    const auto list = listKeptVersions(temp.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_LT(list[0].token, list[1].token);

    // The same rule holds for a version handed in directly: its token is checked before it is used
    // for verifying or deleting.
    StoredVersion bad = *kept;
    bad.token = kept->token.toUpper();
    EXPECT_EQ(verifyKeptCopy(temp.path(), bad), "the kept copy\u2019s name is not one this app writes");
    EXPECT_EQ(deleteKeptVersion(temp.path(), bad).error().text(),
              "could not install " + bad.label() + ": the kept copy\u2019s name is not one this app writes");
}

TEST(KeptVersions, VerificationFindsWhatIsWrong)
{
    TempFolder temp;
    const auto kept = keepCurrentVersion(temp.path(), installed(temp, "p", "v1"), 5);
    ASSERT_TRUE(kept);
    const QString folder = keptVersionPath(temp.path(), "p", kept->token);
    // The damage grows step by step, and each sentence names the first thing found wrong.
    writeAll(folder + "/tags/p.bin", "changed");
    EXPECT_EQ(verifyKeptCopy(temp.path(), *kept),
              "the kept copy of tags/p.bin does not match the checksum it was kept with");
    // The file is made good again first, as its checksum failure would otherwise hide the state of
    // the package.
    writeAll(folder + "/tags/p.bin", "v1");
    // The package's folder stays behind without content, which is told apart from a folder that is
    // missing.
    QFile::remove(folder + "/tags/p.mlmodelc/model.pt");
    EXPECT_EQ(verifyKeptCopy(temp.path(), *kept), "the kept copy of tags/p.mlmodelc is empty");
    QDir(folder + "/tags/p.mlmodelc").removeRecursively();
    EXPECT_EQ(verifyKeptCopy(temp.path(), *kept), "the kept copy is missing tags/p.mlmodelc");
    // Without version.json the folder no longer counts as a kept copy, although tags/p.bin still
    // lies in it.
    QFile::remove(folder + "/version.json");
    EXPECT_EQ(verifyKeptCopy(temp.path(), *kept), "the kept copy is gone");
    EXPECT_TRUE(listKeptVersions(temp.path()).empty());
    EXPECT_EQ(stageKeptVersion(temp.path(), *kept, temp.file("staging")).error().text(),
              "could not install " + kept->label() + ": the kept copy is gone");
}

TEST(KeptVersions, StagesDeletesAndLabels)
{
    TempFolder temp;
    AIBundle bundle = installed(temp, "p", "v1");
    // A third asset, outside the pack's usual folder, shows that staging names items by their
    // position: index 2 becomes asset-2.
    bundle.assets.push_back(assetFor("https://example.org/c", "c", "models/c.bin"));
    writeAll(temp.file("models/c.bin"), "c");
    const auto kept = keepCurrentVersion(temp.path(), bundle, 5);
    ASSERT_TRUE(kept);
    const auto staged = stageKeptVersion(temp.path(), *kept, temp.file("models/downloads/activate-p-X"));
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->size(), 3u);
    EXPECT_EQ(QFileInfo((*staged)[2].second).fileName(), "asset-2");
    EXPECT_EQ(readAll((*staged)[0].second), "v1");
    EXPECT_TRUE(QFileInfo((*staged)[1].second).isDir());

    ASSERT_TRUE(deleteKeptVersion(temp.path(), *kept));
    // Deleting twice is an error and not a silent success.
    EXPECT_EQ(deleteKeptVersion(temp.path(), *kept).error().text(), kept->label() + " is not installed");
    // Only the version's own folder goes; the pack's folder above it stays.
    EXPECT_TRUE(QDir(temp.file("models/packs/p")).exists());

    StoredVersion label = *kept;
    label.bundle.pack->revision = "0123456789abcdef";
    EXPECT_EQ(label.label(), label.bundle.title + " \u00b7 revision 0123456789ab");
    label.bundle.pack.reset();
    EXPECT_EQ(label.label(), label.bundle.title);
    // Each character that is not allowed becomes one dash, so three characters give three dashes.
    EXPECT_EQ(sanitizeToken("\u00e9\u00e8!"), "---");
    // A letter with a combining accent is two code units but one character to the reader, and so
    // gives a single dash.
    EXPECT_EQ(sanitizeToken("e\u0301"), "-");
    // A name of dots alone could lead out of the folder when used as a path part, so it is
    // replaced, as an empty one is.
    EXPECT_EQ(sanitizeToken(".."), "bundle");
    EXPECT_EQ(sanitizeToken(""), "bundle");
    EXPECT_EQ(sanitizeToken("a.b_c-D"), "a.b_c-D");
}

TEST(KeptVersions, AFailedKeepSaysSoWithoutTalkingOfInstalling)
{
    TempFolder temp;
    AIBundle bundle = installed(temp, "p", "v1");
    // The content no longer matches the checksum in the entry, so the copy must be refused rather
    // than kept under a wrong token.
    writeAll(temp.file("tags/p.bin"), "altered after install");
    const auto altered = keepCurrentVersion(temp.path(), bundle, 1);
    ASSERT_FALSE(altered);
    EXPECT_FALSE(altered.error().text().contains("nothing was installed"));
    EXPECT_TRUE(altered.error().text().endsWith("\u2014 no copy was kept"));

    QFile::remove(temp.file("tags/p.bin"));
    const auto missing = keepCurrentVersion(temp.path(), bundle, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), bundle.title + " \u2014 nothing is installed at tags/p.bin");
    // Neither failure may leave a half-made copy behind.
    EXPECT_TRUE(temp.entries("models/packs/p").isEmpty());
}
