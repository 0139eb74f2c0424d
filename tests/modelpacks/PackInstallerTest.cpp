// The install pipeline: downloads tested against size and checksum, activation with rollback,
// recovery after an interruption, and removal.

#include "modelpacks/PackInstaller.h"

#include "PackArchives.h"
#include "PackFixtures.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/ModelSpace.h"

#include <QDirIterator>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Every file and folder under the support folder, to show that a failure wrote nothing.
QStringList everything(const QString& root)
{
    QStringList items;
    // Hidden and system entries are listed too, so a leftover dot file or dangling link also
    // counts as something written.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Cuts the root and the slash after it, so root must not end in a slash: "/tmp/x/tags/a" under
    // "/tmp/x" becomes "tags/a".
    while (it.hasNext())
        items << it.next().mid(root.size() + 1);
    // The iterator promises no order, and the tests compare against sorted literal lists.
    items.sort();
    return items;
}

// A support folder of its own plus a transport that answers from memory. Call add for each asset
// first, then install with the bundle made from them.
struct Pipeline {
    TempFolder temp;
    MemoryTransport transport;
    QString root() const { return temp.path(); }

    // Makes the bytes available at an address built from the name and returns the asset that
    // describes them. Updates use a new name, such as a2 after a1, so each version has its own
    // address while the install path stays the same.
    AIBundleAsset add(const QString& name, const QByteArray& bytes, const QString& install)
    {
        const QString url = "https://example.org/" + name;
        transport.files.insert(url, bytes);
        return assetFor(url, bytes, install);
    }

    // Runs recovery before staging, so leftovers of an interrupted activation are settled before
    // new files come in. A failed recovery is returned at once and nothing is downloaded.
    PackResult<> install(const AIBundle& bundle, PrepareHook prepare = {})
    {
        // Without a hook, plain files pass through as downloaded and every other kind is unwrapped
        // as an archive. A test that wants prepareAsset itself calls stageAssets directly.
        if (!prepare)
            prepare = [](const QString& file, const AIBundleAsset& asset) -> PackResult<QString> {
                return asset.kind == AssetKind::file ? PackResult<QString>(file) : unwrapArchive(file);
            };
        if (auto recovered = recoverInterruptedInstall(bundle, root()); !recovered)
            return recovered;
        return stageAssets(bundle, root(), transport, prepare, {});
    }
};

} // namespace

TEST(PackInstaller, InstallsPlainFilesAndWritesTheReceipt)
{
    Pipeline p;
    const AIBundle bundle =
        makeBundle("files", "tags", {p.add("a", "aaa", "tags/a.bin"), p.add("b", "bb", "models/b.bin")});
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    ASSERT_TRUE(stageAssets(bundle, p.root(), p.transport, prepareAsset, [&](std::int64_t r, std::int64_t t) {
        reports.push_back({r, t});
    }));
    EXPECT_EQ(readAll(p.temp.file("tags/a.bin")), "aaa");
    EXPECT_EQ(readAll(p.temp.file("models/b.bin")), "bb");
    EXPECT_EQ(readReceipt("files", p.root())->assets.size(), 2u);
    // Progress counts the whole bundle, not one asset: 3 bytes of "aaa" and 2 of "bb" end at 5 of
    // 5.
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{5, 5}));
    // The list is exact, so it also shows that the downloads folder is gone after a successful
    // install.
    EXPECT_EQ(everything(p.root()), (QStringList{"models", "models/b.bin", "models/receipts",
                                                 "models/receipts/files.json", "tags", "tags/a.bin"}));
}

TEST(PackInstaller, BadDownloadsInstallNothing)
{
    // Each case changes one thing about an otherwise installable bundle. The message is compared
    // whole, so rewording an error means changing it here too.
    struct Case {
        QString name;
        std::function<AIBundle(Pipeline&)> bundle;
        QString text;
    };
    const std::vector<Case> cases{
        {"wrong checksum",
         [](Pipeline& p) {
             // The replaced digest still has 64 hex digits, so the install fails on the comparison
             // and not on the form. The message shows the first twelve digits of each side;
             // 9834876dcfb0 begins the SHA-256 of "aaa".
             AIBundleAsset asset = p.add("a", "aaa", "tags/a.bin");
             asset.sha256 = QString(64, u'0');
             return makeBundle("p", "tags", {asset});
         },
         "tags/a.bin did not match its checksum (expected 000000000000\u2026, got 9834876dcfb0\u2026) \u2014 "
         "nothing "
         "was installed"},
        {"longer than declared",
         [](Pipeline& p) {
             // Four bytes are served and three declared. The checksum still belongs to the four
             // bytes, so only the size can be the reason for the failure.
             AIBundleAsset asset = p.add("a", "aaaa", "tags/a.bin");
             asset.bytes = 3;
             return makeBundle("p", "tags", {asset});
         },
         "the download for tags/a.bin is bigger than the 3-byte size its catalog entry declared \u2014 the "
         "catalog is "
         "wrong or lying, and nothing was installed"},
        {"second of three breaks off",
         [](Pipeline& p) {
             // Only b breaks off. The other two could be downloaded, so an empty folder afterwards
             // shows that one failure keeps the whole pack out.
             p.transport.fail = [](const QString& url) { return url.endsWith("/b"); };
             return makeBundle(
                 "p", "tags",
                 {p.add("a", "a", "tags/a"), p.add("b", "b", "tags/b"), p.add("c", "c", "tags/c")});
         },
         "the download did not finish: The remote host closed the connection"},
        {"http address",
         [](Pipeline& p) {
             AIBundleAsset asset = p.add("a", "a", "tags/a");
             asset.url = "http://example.org/a";
             return makeBundle("p", "tags", {asset});
         },
         "the catalogue lists a download address that is not a URL with secure HTTPS: http://example.org/a"},
        {"reserved path",
         [](Pipeline& p) { return makeBundle("p", "tags", {p.add("a", "a", "models/packs/x")}); },
         "the download list is invalid: reserved kept-version path: models/packs/x"},
        {"archive of two items",
         [](Pipeline& p) {
             // The archive matches its own size and checksum, so it gets through the download
             // checks and fails later, when the prepare hook unwraps it. The error then names the
             // staged item, asset-0, and not the install path.
             const QByteArray zip = zipBytes({{"one", "1"}, {"two", "2"}});
             AIBundleAsset asset = p.add("m", zip, "tags/m.mlmodelc");
             asset.kind = AssetKind::modelPackage;
             return makeBundle("p", "tags", {asset});
         },
         "could not install asset-0: the archive holds 2 items, expected one"},
    };
    for (const Case& c : cases) {
        // A new pipeline for each case keeps one case's files and failing transport away from the
        // next.
        Pipeline p;
        const AIBundle bundle = c.bundle(p);
        const auto outcome = p.install(bundle);
        ASSERT_FALSE(outcome) << c.name.toStdString();
        EXPECT_EQ(outcome.error().text(), c.text) << c.name.toStdString();
        // Not even an empty models folder may stay behind.
        EXPECT_EQ(everything(p.root()), QStringList()) << c.name.toStdString();
    }
}

TEST(PackInstaller, AFailedInstallLeavesThePreviousOneUntouched)
{
    Pipeline p;
    const AIBundle v1 =
        makeBundle("p", "tags", {p.add("a1", "old-a", "tags/a"), p.add("b1", "old-b", "tags/b")});
    ASSERT_TRUE(p.install(v1));
    // Of the update, a2 arrives and b2 does not. Swapping in each file as it arrived would leave
    // new-a beside old-b, a mix that belongs to neither version.
    p.transport.fail = [](const QString& url) { return url.endsWith("/b2"); };
    const AIBundle v2 =
        makeBundle("p", "tags", {p.add("a2", "new-a", "tags/a"), p.add("b2", "new-b", "tags/b")});
    ASSERT_FALSE(p.install(v2));
    EXPECT_EQ(readAll(p.temp.file("tags/a")), "old-a");
    EXPECT_EQ(readAll(p.temp.file("tags/b")), "old-b");
    // The receipt must go on describing v1, since those are the files still in place.
    EXPECT_EQ(readReceipt("p", p.root())->catalogDigest, catalogueDigest(v1));
    EXPECT_TRUE(p.temp.entries("models/downloads").isEmpty());
}

// An update that succeeds keeps no copy of the version it replaced: a model left beside itself
// would take its whole size again on every update, and the recovery at the next install would
// put the old version back.
TEST(PackInstaller, AnUpdateKeepsNoCopyOfTheVersionItReplaced)
{
    Pipeline p;
    // Packs the weights into a model folder that installs to the same path each time. The bundles
    // pair it with a plain file, so the update replaces both a folder and a file.
    const auto package = [&](const QString& name, const QByteArray& weights) {
        AIBundleAsset asset =
            p.add(name, packageZip("m.mlmodelc", {{"model.pt", weights}}), "tags/m.mlmodelc");
        asset.kind = AssetKind::modelPackage;
        return asset;
    };
    ASSERT_TRUE(p.install(makeBundle("p", "tags", {p.add("a1", "old-a", "tags/a"), package("m1", "old-w")})));
    const AIBundle v2 = makeBundle("p", "tags", {p.add("a2", "new-a", "tags/a"), package("m2", "new-w")});
    ASSERT_TRUE(p.install(v2));
    // A kept copy would appear here as tags/a.previous or tags/m.mlmodelc.previous.
    EXPECT_EQ(everything(p.root()),
              (QStringList{"models", "models/receipts", "models/receipts/p.json", "tags", "tags/a",
                           "tags/m.mlmodelc", "tags/m.mlmodelc/model.pt"}));
    // With no interrupted activation to repair, recovery must succeed and change nothing.
    ASSERT_TRUE(recoverInterruptedInstall(v2, p.root()));
    EXPECT_EQ(readAll(p.temp.file("tags/a")), "new-a");
    EXPECT_EQ(readAll(p.temp.file("tags/m.mlmodelc/model.pt")), "new-w");
}

// A downloads folder that is a link could send the staged files anywhere the link points.
TEST(PackInstaller, ADownloadsFolderThatIsALinkIsRefused)
{
    Pipeline p;
    TempFolder elsewhere;
    // Only the downloads folder itself is the link; its parent has to exist before the link can be
    // made.
    QDir().mkpath(p.temp.file("models"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), p.temp.file(downloadsFolder)));
    const auto outcome = p.install(makeBundle("p", "tags", {p.add("a", "aaa", "tags/a")}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the download list is invalid: symlink in download staging directory");
    // Checking the link's target as well shows that the refusal came before anything was staged
    // through it.
    EXPECT_TRUE(elsewhere.entries().isEmpty());
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/a")));
}

TEST(PackInstaller, ActivationRollsBackWhatItSwappedAndLeavesTheRestToRecovery)
{
    // Calls activateAssets directly on files placed by hand, so no download takes place and the
    // placeholder checksums of makeAsset do not matter.
    Pipeline p;
    writeAll(p.temp.file("tags/one"), "old-one");
    writeAll(p.temp.file("tags/two"), "old-two");
    writeAll(p.temp.file("staged/1"), "new-one");
    writeAll(p.temp.file("staged/3"), "new-three");
    const AIBundle bundle =
        makeBundle("p", "tags", {makeAsset("tags/one"), makeAsset("tags/two"), makeAsset("tags/three")});
    // The second staged item is missing, so its swap fails after the first went in.
    const auto outcome = activateAssets({{bundle.assets[0], p.temp.file("staged/1")},
                                         {bundle.assets[1], p.temp.file("staged/2")},
                                         {bundle.assets[2], p.temp.file("staged/3")}},
                                        bundle, p.root());
    ASSERT_FALSE(outcome);
    // Only the start of the message is compared, up to the path of the asset that failed; the text
    // after it is left open.
    EXPECT_TRUE(outcome.error().text().startsWith("could not install " + p.temp.file("tags/two")));
    // The new tags/one had already gone in, so reading old-one proves the rollback. The third
    // asset has a good staged file but must not go in after the second failed.
    EXPECT_EQ(readAll(p.temp.file("tags/one")), "old-one");
    EXPECT_EQ(readAll(p.temp.file("tags/two")), "old-two");
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/three")));
    // The set-aside copy has to be moved back, not copied, or the next recovery would find it and
    // act on it.
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/one.previous")));
    EXPECT_FALSE(readReceipt("p", p.root()));
}

TEST(PackInstaller, AReceiptThatCannotBeWrittenRollsBackEveryAsset)
{
    Pipeline p;
    writeAll(p.temp.file("tags/one"), "old-one");
    // A plain file where the receipts folder belongs makes the receipt impossible to write,
    // although both staged assets are there to be swapped in.
    writeAll(p.temp.file("models/receipts"), "a file where the folder belongs");
    writeAll(p.temp.file("staged/1"), "new-one");
    writeAll(p.temp.file("staged/2"), "new-two");
    const AIBundle bundle = makeBundle("p", "tags", {makeAsset("tags/one"), makeAsset("tags/two")});
    ASSERT_FALSE(activateAssets(
        {{bundle.assets[0], p.temp.file("staged/1")}, {bundle.assets[1], p.temp.file("staged/2")}}, bundle,
        p.root()));
    // Rollback has two forms: tags/one had an earlier version and gets it back, while tags/two had
    // none and must be gone again.
    EXPECT_EQ(readAll(p.temp.file("tags/one")), "old-one");
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/two")));
}

TEST(PackInstaller, AnInterruptedActivationIsRepairedBeforeTheNextInstall)
{
    Pipeline p;
    const AIBundle v1 = makeBundle("p", "tags", {p.add("a1", "old", "tags/a")});
    ASSERT_TRUE(p.install(v1));
    // Killed between the two swaps: the old copy moved aside, the new one not yet in.
    QFile::rename(p.temp.file("tags/a"), p.temp.file("tags/a.previous"));
    writeAll(p.temp.file("tags/a.partial"), "half");
    // A stale staging folder of an ended process, and one of this process.
    QDir().mkpath(p.temp.file("models/downloads/p-1-ABC"));
    // Carries the id of the running process, so it counts as a staging folder in use and must
    // survive the cleanup.
    const QString own = QString("models/downloads/p-%1-DEF").arg(::getpid());
    QDir().mkpath(p.temp.file(own));
    // This one and the plain "p" below have no process id in their names, yet they belong to pack
    // p and are cleared. The names starting with "activate-" and "q-" are not this pack's staging
    // folders and stay.
    QDir().mkpath(p.temp.file("models/downloads/p-x"));
    QDir().mkpath(p.temp.file("models/downloads/p"));
    QDir().mkpath(p.temp.file("models/downloads/activate-p-GHI"));
    QDir().mkpath(p.temp.file("models/downloads/q-1-JKL"));

    // The next install of the pack fails its checksum, but the old copy is back first.
    AIBundleAsset bad = p.add("a2", "new", "tags/a");
    // The bad checksum keeps the new file out, so an "old" read back afterwards can only come from
    // the recovery.
    bad.sha256 = QString(64, u'0');
    ASSERT_FALSE(p.install(makeBundle("p", "tags", {bad})));
    EXPECT_EQ(readAll(p.temp.file("tags/a")), "old");
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/a.partial")));
    EXPECT_FALSE(QFile::exists(p.temp.file("tags/a.previous")));
    // The failed install's own staging folder must be gone as well, since the list is exact.
    EXPECT_EQ(p.temp.entries("models/downloads"),
              (QStringList{"activate-p-GHI", QString("p-%1-DEF").arg(::getpid()), "q-1-JKL"}));

    // A finished swap whose activation did not end: the old copy wins.
    writeAll(p.temp.file("tags/a.previous"), "older");
    ASSERT_TRUE(recoverInterruptedInstall(v1, p.root()));
    EXPECT_EQ(readAll(p.temp.file("tags/a")), "older");
}

TEST(PackInstaller, RemovesAPackAndItsMarker)
{
    Pipeline p;
    // The model goes to the path the model space marker is about; the install is then expected to
    // leave a marker without a further call.
    const QString folder = QString::fromLatin1(modelpaths::visionModel);
    // The marker's dimension comes from this model.json: the output shape [1,8] gives 8.
    const QByteArray zip = packageZip(
        "m.mlmodelc", {{"model.pt", "w"}, {"model.json", R"({"outputs":[{"name":"e","shape":[1,8]}]})"}});
    AIBundleAsset asset = p.add("m", zip, folder);
    asset.kind = AssetKind::modelPackage;
    const AIBundle bundle = makeBundle("vision", "tags", {asset}, makeDescriptor("tags"));
    ASSERT_TRUE(p.install(bundle));
    const auto marker = readInstalledModelSpace(p.root());
    // Two separate checks: the first that reading worked, the second that a marker was there to
    // read.
    ASSERT_TRUE(marker && *marker);
    EXPECT_EQ((*marker)->dim, 8);
    EXPECT_TRUE((*marker)->matchesModel(p.root()));

    ASSERT_TRUE(removeBundle(bundle, p.root()));
    EXPECT_FALSE(QFile::exists(p.temp.file(ModelSpace::markerPath)));
    EXPECT_FALSE(QFile::exists(p.temp.file(folder)));
    // Removing a pack twice is an error, not a silent success. The message uses the title, which
    // makeBundle forms as "Pack " plus the id.
    const auto again = removeBundle(bundle, p.root());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Pack vision is not installed");
}

TEST(PackInstaller, DigestOfAFile)
{
    TempFolder temp;
    writeAll(temp.file("f"), "abc");
    // The expected value is the well-known SHA-256 of "abc". A read error turns into an empty
    // string and fails the comparison.
    EXPECT_EQ(sha256OfFile(temp.file("f")).value_or(""),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives an error that names its path, never the digest of empty input.
    EXPECT_EQ(sha256OfFile(temp.file("missing")).error().text(),
              "could not read the downloaded file at " + temp.file("missing"));
}
