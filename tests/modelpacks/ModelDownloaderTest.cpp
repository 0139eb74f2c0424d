// The model downloader end to end: a catalogue and packs served over HTTPS from a loopback server,
// installs, switches back to kept versions, forgets and removals, with AI availability following
// each step; refusals, failures and the texts the user reads.

#include "modelpacks/ModelDownloader.h"

#include "HttpsTestServer.h"
#include "PackArchives.h"
#include "PackFixtures.h"
#include "library/JsonFile.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/ModelSpace.h"
#include "modelpacks/NetworkTransport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;
using Feature = AICapability::Feature;
using Kind = ModelDownloader::State::Kind;

namespace {

// One server serves all tests of the program and starts at the first use. Tests stay apart by the
// address prefix that each harness makes for itself.
HttpsTestServer& server()
{
    static HttpsTestServer instance;
    return instance;
}

// Lists everything below the root by relative path; the added 1 drops the slash after the root.
// Hidden and system entries are included, so that a forgotten temporary file shows up too. An
// empty folder gives an empty list.
QStringList everything(const QString& root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        items << it.next().mid(root.size() + 1);
    return items;
}

// Packages are unpacked but not loaded here; loading real models is the AI module's tests' part.
PackResult<QString> unpackOnly(const QString& file, const AIBundleAsset& asset)
{
    // A file asset passes through as it is. A package is unwrapped, so the archive checks still
    // run although no model is loaded.
    return asset.kind == AssetKind::file ? PackResult<QString>(file) : unwrapArchive(file);
}

// One downloader with its own support folder and its own corner of the shared server. The folder
// is declared before the downloader, so it is destroyed after it and outlives whatever the
// downloader still does there.
struct Harness {
    TempFolder support;
    // A fresh identifier for each harness, so that files of the same name in two tests get
    // different addresses.
    QString prefix = "/" + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<ModelDownloader> downloader;
    int changes = 0;

    explicit Harness(PrepareHook prepare = unpackOnly)
    {
        downloader = std::make_unique<ModelDownloader>(
            support.path(), std::make_shared<NetworkTransport>(server().authorities()), std::move(prepare),
            server().url(prefix + "/ai-bundles.json"));
        // Counts the notices, so that a test can compare them with the downloader's revision.
        downloader->onArtifactsChanged = [this] { ++changes; };
    }

    // Serves a file under this harness's prefix and returns the asset that names it.
    AIBundleAsset publish(const QString& name, const QByteArray& bytes, const QString& install,
                          AssetKind kind = AssetKind::file)
    {
        // Publishing a name again replaces what was served, while an asset returned earlier keeps
        // the old checksum.
        server().serve(prefix + "/" + name, {200, bytes});
        return assetFor(server().url(prefix + "/" + name).toString(), bytes, install, kind);
    }

    AIBundleAsset publishPackage(const QString& name, const QByteArray& content, const QString& install)
    {
        // The folder inside the archive has a fixed name that differs from the install path; the
        // installed package takes its name from the asset.
        return publish(name, packageZip("pkg.mlmodelc", {{"model.pt", content}, {"model.json", "{}"}}),
                       install, AssetKind::modelPackage);
    }

    void publishCatalogue(const std::vector<AIBundle>& bundles, qint64 version = 1)
    {
        // Goes through the manifest's own JSON form, so the downloader reads and checks the
        // catalogue as it would a real one. A test can publish again at any time to change it.
        AIBundleManifest manifest{version, bundles};
        server().serve(prefix + "/ai-bundles.json", {200, QJsonDocument(manifest.toJson()).toJson()});
    }

    void run(QFuture<void> future)
    {
        // A failed ASSERT leaves only this function and not the test that called it, so tests
        // check the state again afterwards.
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 60000));
    }

    const ModelDownloader::State& state() const { return downloader->state(); }
    // Assessed from the folder on each call, so it shows what is on disk now and not what the
    // downloader remembers.
    AICapability ai() const { return AICapability::assessLocal(support.path()); }
};

// Two calls with different content give two versions of one pack: the ID and the install path are
// the same. The revision is part of the archive's name, so the older archive stays on the server
// beside the newer one.
AIBundle visionPack(Harness& h, const QByteArray& content, const QString& revision)
{
    ModelPackDescriptor pack = makeDescriptor("tags");
    pack.revision = revision;
    AIBundle bundle =
        makeBundle("vision", "tags",
                   {h.publishPackage("vision-" + revision + ".zip", content, modelpaths::visionModel)}, pack);
    bundle.title = "Image embedder";
    return bundle;
}

} // namespace

// Reading the catalogue again after it could not be read works the address out again: a
// catalogue set or built since the start is found without a relaunch. Once one was read, it stays.
TEST(ModelDownloader, RetryingWorksTheCatalogueAddressOutAgain)
{
    Harness h;
    const AIBundle v1 = visionPack(h, "weights-1", "rev1");
    h.publishCatalogue({v1});
    // At the start the setting named a catalogue that is not there.
    TempFolder elsewhere;
    // A second downloader on the same support folder, started with a local address at which no
    // file exists.
    auto built = std::make_unique<ModelDownloader>(
        h.support.path(), std::make_shared<NetworkTransport>(server().authorities()), unpackOnly,
        QUrl::fromLocalFile(elsewhere.file("ai-bundles.json")));
    h.run(built->refreshCatalogue());
    ASSERT_FALSE(built->manifest());
    QUrl setting = server().url(h.prefix + "/ai-bundles.json");
    // The setting is captured by reference, so changing the variable later is what the downloader
    // would see if it asked again.
    built->catalogueSource = [&] { return setting; };
    h.run(built->refreshCatalogue());
    ASSERT_TRUE(built->manifest()) << built->state().text.toStdString();
    EXPECT_EQ(built->catalogueURL(), server().url(h.prefix + "/ai-bundles.json"));
    // From here the source names another, absent file. As a catalogue has been read, the refresh
    // must keep to the address that worked.
    setting = QUrl::fromLocalFile(elsewhere.file("other.json"));
    h.run(built->refreshCatalogue());
    EXPECT_EQ(built->catalogueURL(), server().url(h.prefix + "/ai-bundles.json"));
}

TEST(ModelDownloader, InstallsSwitchesBackForgetsAndRemovesWithAvailabilityFollowing)
{
    Harness h;
    const AIBundle v1 = visionPack(h, "weights-1", "rev1");
    h.publishCatalogue({v1});
    h.run(h.downloader->refreshCatalogue());
    ASSERT_EQ(h.state().kind, Kind::idle) << h.state().text.toStdString();
    ASSERT_TRUE(h.downloader->manifest());
    EXPECT_EQ(h.downloader->pickBundle(Feature::tags), v1);
    // A pack offered in the catalogue does not make the feature ready; only the installed model
    // does.
    EXPECT_FALSE(h.ai().isReady(Feature::tags));

    h.run(h.downloader->install(v1));
    ASSERT_EQ(h.state().kind, Kind::idle) << h.state().text.toStdString();
    // Reading the catalogue did not count: the revision rises with pack operations only.
    EXPECT_EQ(h.downloader->revision(), 1);
    EXPECT_EQ(h.changes, 1);
    EXPECT_FALSE(h.downloader->inFlight());
    EXPECT_TRUE(h.downloader->isBundleInstalled(v1));
    EXPECT_TRUE(h.ai().isReady(Feature::tags));
    EXPECT_EQ(h.downloader->registry().findSelection(Feature::tags)->bundleID, "vision");
    // Installing also keeps a copy, which is what the switch back below relies on.
    EXPECT_EQ(h.downloader->kept().size(), 1u);
    EXPECT_FALSE(h.downloader->composeNote(Feature::tags));

    // A new version in the catalogue: the old receipt no longer names it.
    const AIBundle v2 = visionPack(h, "weights-2", "rev2");
    h.publishCatalogue({v2});
    h.run(h.downloader->refreshCatalogue());
    // The pack has the same ID and path as the one installed, but the receipt holds the digest of
    // the first entry.
    EXPECT_FALSE(h.downloader->isBundleInstalled(v2));
    h.run(h.downloader->install(v2));
    ASSERT_EQ(h.state().kind, Kind::idle) << h.state().text.toStdString();
    EXPECT_TRUE(h.downloader->isBundleInstalled(v2));
    ASSERT_EQ(h.downloader->listKept(Feature::tags).size(), 2u);

    // The list has the newest first, so the last of the two is the first version.
    const StoredVersion old = h.downloader->listKept(Feature::tags).back();
    EXPECT_EQ(old.bundle, v1);
    h.run(h.downloader->switchToKept(old));
    ASSERT_EQ(h.state().kind, Kind::idle) << h.state().text.toStdString();
    // The content itself is read back, because the state and the registry alone would not show
    // which weights are in place.
    EXPECT_EQ(readAll(h.support.file(modelpaths::visionModel) + "/model.pt"), "weights-1");
    EXPECT_FALSE(h.downloader->isBundleInstalled(v2));
    EXPECT_TRUE(h.ai().isReady(Feature::tags));
    // Two installs and one switch make three.
    EXPECT_EQ(h.downloader->revision(), 3);

    h.run(h.downloader->forgetKept(h.downloader->listKept(Feature::tags).front()));
    EXPECT_EQ(h.state().kind, Kind::idle);
    EXPECT_EQ(h.downloader->kept().size(), 1u);

    // The first version is in place at this point, yet its removal is asked for with the second
    // entry: what is removed goes by the pack and not by the exact version.
    h.run(h.downloader->remove(v2));
    EXPECT_EQ(h.state().kind, Kind::idle) << h.state().text.toStdString();
    EXPECT_FALSE(h.ai().isReady(Feature::tags));
    EXPECT_FALSE(h.downloader->registry().findSelection(Feature::tags));
    EXPECT_EQ(h.downloader->kept().size(), 1u); // kept versions outlive a removal
    // Forgetting a copy and removing the pack each count as well, so three becomes five, with one
    // notice for each.
    EXPECT_EQ(h.downloader->revision(), 5);
    EXPECT_EQ(h.changes, 5);
    EXPECT_FALSE(QFile::exists(h.support.file(ModelSpace::markerPath)));
}

TEST(ModelDownloader, CatalogueFailuresKeepTheCatalogueShownBefore)
{
    Harness h;
    h.publishCatalogue({makeBundle("a", "tags", {h.publish("a.bin", "a", "tags/a.bin")})});
    h.run(h.downloader->refreshCatalogue());
    ASSERT_TRUE(h.downloader->manifest());

    // An empty catalogue of version 2 is well formed, so the version number is the only reason to
    // refuse it.
    h.publishCatalogue({}, 2);
    h.run(h.downloader->refreshCatalogue());
    EXPECT_EQ(h.state(),
              ModelDownloader::State::unavailable(
                  "could not read the list of downloads: the download list was written for a newer version "
                  "of the app (v2) \u2014 ignoring it rather than guessing"));
    // The one bundle of the earlier catalogue is still offered; the empty list did not replace it.
    EXPECT_EQ(h.downloader->manifest()->bundles.size(), 1u);

    server().serve(h.prefix + "/ai-bundles.json", {404, "missing"});
    h.run(h.downloader->refreshCatalogue());
    EXPECT_EQ(h.state().text,
              "could not read the list of downloads: the download was refused (HTTP 404) \u2014 " +
                  server().url(h.prefix + "/ai-bundles.json").toString());
    // None of the three refreshes touched a pack, so the revision never moved.
    EXPECT_EQ(h.downloader->revision(), 0);
}

TEST(ModelDownloader, BadCataloguesAreRefusedWithTheirTextAndWriteNothing)
{
    Harness h;
    // The address is a valid HTTPS one but nothing is served there; these catalogues must be
    // refused before any asset is asked for.
    const auto asset = [&](const QString& install) {
        return makeAsset(install, 1, server().url("/x").toString());
    };
    AIBundleAsset shortSum = asset("tags/s");
    // A SHA-256 checksum has 64 hexadecimal digits; this one is left with 63.
    shortSum.sha256.chop(1);
    // Each catalogue has one fault and the sentence it must give. In the fourth, tags/a would have
    // to be an item of its own and at the same time the folder that holds tags/a/b.
    const std::vector<std::pair<std::vector<AIBundle>, QString>> cases{
        {{makeBundle("a", "tags", {asset("tags/a")}), makeBundle("a", "tags", {asset("tags/b")})},
         "the download list is invalid: duplicate bundle ID: a"},
        {{makeBundle("a", "tags", {asset("tags/../x")})},
         "the download list is invalid: unsafe model install path: tags/../x"},
        {{makeBundle("a", "tags", {asset("tags/installed.digest")})},
         "the download list is invalid: reserved space-identity name in model install path: "
         "tags/installed.digest"},
        {{makeBundle("a", "tags", {asset("tags/a")}), makeBundle("b", "tags", {asset("tags/a/b")})},
         "the download list is invalid: overlapping model install paths: tags/a/b"},
        {{makeBundle("a", "tags", {makeAsset("tags/a", 1, "http://127.0.0.1/x")})},
         "the catalogue lists a download address that is not a URL with secure HTTPS: http://127.0.0.1/x"},
        {{makeBundle("a", "tags", {shortSum})},
         "the download list is invalid: invalid checksum or size: tags/s"},
    };
    for (const auto& [bundles, text] : cases) {
        h.publishCatalogue(bundles);
        h.run(h.downloader->refreshCatalogue());
        EXPECT_EQ(h.state().text, "could not read the list of downloads: " + text);
        // No good catalogue was read in this test, so there is none to fall back on.
        EXPECT_FALSE(h.downloader->manifest());
    }
    h.publishCatalogue({}, 2);
    h.run(h.downloader->refreshCatalogue());
    EXPECT_TRUE(h.state().text.endsWith("(v2) \u2014 ignoring it rather than guessing"));
    // Refusing a catalogue must not even create a folder.
    EXPECT_EQ(everything(h.support.path()), QStringList());
}

TEST(ModelDownloader, BadDownloadsFailWithTheirTextAndWriteNothing)
{
    Harness h;
    // 16 MiB of zeros, used below as the content of an archive that expands past its limit.
    const QByteArray zeros(16 << 20, '\0');
    struct Case {
        AIBundleAsset asset;
        QString text;
    };
    // Only the checksum is altered, so the download itself goes through and fails at the
    // comparison. The "got" part of the sentence is the true checksum of "abc".
    AIBundleAsset wrongSum = h.publish("sum.bin", "abc", "tags/a.bin");
    wrongSum.sha256 = QString(64, u'f');
    // Far more than loopback socket buffers hold, so that the whole body cannot have gone out.
    AIBundleAsset longer = h.publish("long.bin", QByteArray(32 << 20, 'x'), "tags/b.bin");
    // The entry declares 1000 bytes for a body of 32 MiB, so the download has to be broken off by
    // size before a checksum can matter.
    longer.bytes = 1000;
    // The archives have correct checksums and fail only when unpacked: two items at the top, a
    // path that climbs out of its folder, a symbolic link, and content that expands too far.
    const std::vector<Case> cases{
        {wrongSum, "tags/a.bin did not match its checksum (expected ffffffffffff\u2026, got "
                   "ba7816bf8f01\u2026) \u2014 nothing was installed"},
        {longer, "the download for tags/b.bin is bigger than the 1000-byte size its catalog entry declared "
                 "\u2014 the "
                 "catalog is wrong or lying, and nothing was installed"},
        {h.publish("two.zip", zipBytes({{"a", "1"}, {"b", "2"}}), "tags/t.mlmodelc", AssetKind::modelPackage),
         "could not install asset-0: the archive holds 2 items, expected one"},
        {h.publish("dots.zip", zipBytes({{"m/../../x", "1"}}), "tags/d.mlmodelc", AssetKind::modelPackage),
         "could not install asset-0: the archive holds an entry this app does not unpack: m/../../x"},
        {h.publish("link.zip",
                   zipBytes({{"m/", {}, ZipEntry::Type::folder}, {"m/l", {}, ZipEntry::Type::symlink, "/"}}),
                   "tags/l.mlmodelc", AssetKind::modelPackage),
         "could not install asset-0: the archive holds an entry this app does not unpack: m/l"},
        {h.publish("bomb.zip", zipBytes({{"m/", {}, ZipEntry::Type::folder}, {"m/z", zeros}}),
                   "tags/z.mlmodelc", AssetKind::modelPackage),
         "could not install asset-0: the archive expands beyond what it declared it could \u2014 extraction "
         "stopped "
         "before the disk filled"},
    };
    // All cases share one harness, so each also shows that the failure before it left nothing in
    // the way.
    for (const Case& c : cases) {
        const AIBundle bundle = makeBundle("bad", "tags", {c.asset});
        h.run(h.downloader->install(bundle));
        EXPECT_EQ(h.state(), ModelDownloader::State::failed("bad", c.text));
        EXPECT_EQ(h.downloader->composeNote(Feature::tags), std::nullopt); // no catalogue shown
        // Checked after every case, so partial downloads and half-unpacked folders have to be
        // cleared by the time the operation ends.
        EXPECT_EQ(everything(h.support.path()), QStringList()) << c.text.toStdString();
    }
    // Less than half of the 32 MiB was handed out, which shows that the transfer was stopped and
    // not merely judged at its end.
    EXPECT_LT(server().bytesSent(h.prefix + "/long.bin"), 16 << 20);
    // A failed install counts like a successful one, once for each case.
    EXPECT_EQ(h.downloader->revision(), qint64(cases.size()));
}

TEST(ModelDownloader, OneOperationAtATimeAndNoneWhileTheAIWorks)
{
    Harness h;
    // 8 MiB keeps the first install busy while the second is asked for; a tiny file would leave
    // less room between them.
    const AIBundle a = makeBundle("a", "tags", {h.publish("a.bin", QByteArray(8 << 20, 'a'), "tags/a.bin")});
    const AIBundle b = makeBundle("b", "faces", {h.publish("b.bin", "b", "tags/b.bin")});
    auto first = h.downloader->install(a);
    auto second = h.downloader->install(b);
    // The refusal comes at once: the future is finished on return, with no waiting for the first
    // install.
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(h.state(), ModelDownloader::State::failed("b", ModelDownloader::busyText));
    // The state tells of the refused pack while the operation in flight is still the first one.
    EXPECT_EQ(h.downloader->inFlight(), "a");
    h.run(first);
    EXPECT_EQ(h.state().kind, Kind::idle);
    // Only the install that ran counts; the refused one does not raise the revision.
    EXPECT_EQ(h.downloader->revision(), 1);

    // The first of two ways to report running inference: a function that the downloader asks.
    h.downloader->isInferring = [] { return true; };
    h.run(h.downloader->install(b));
    EXPECT_EQ(h.state(),
              ModelDownloader::State::failed("b", QString::fromUtf8(ModelDownloader::inferringText)));
    EXPECT_FALSE(QFile::exists(h.support.file("tags/b.bin")));
    h.downloader->isInferring = [] { return false; };

    // The built-in route holds a ticket of the shared counter while it runs a model.
    {
        // The second way is a ticket of the counter, held until the end of this block; the removal
        // in it is refused just like an install.
        auto ticket = h.downloader->inferenceCounter()->begin(std::chrono::minutes(1));
        ASSERT_TRUE(ticket);
        h.run(h.downloader->remove(a));
        EXPECT_EQ(h.state().text, QString::fromUtf8(ModelDownloader::inferringText));
    }
    EXPECT_EQ(h.downloader->revision(), 1);
    auto removal = h.downloader->remove(a);
    // The removal holds the counter from the call on, before its future has finished, so no
    // inference can begin in between.
    EXPECT_FALSE(h.downloader->inferenceCounter()->begin(std::chrono::minutes(1)));
    h.run(removal);
    // Once the operation ends the counter is free again, without any further call.
    EXPECT_TRUE(h.downloader->inferenceCounter()->begin(std::chrono::minutes(1)));
    EXPECT_EQ(h.downloader->revision(), 2);
}

TEST(ModelDownloader, ARefusalForRunningInferenceGoesWhenTheInferenceEnds)
{
    Harness h;
    const AIBundle a = makeBundle("a", "tags", {h.publish("a.bin", "a", "tags/a.bin")});
    h.publishCatalogue({a});
    h.run(h.downloader->refreshCatalogue());
    bool inferring = true;
    h.downloader->isInferring = [&] { return inferring; };
    h.run(h.downloader->install(a));
    EXPECT_EQ(h.downloader->composeNote(Feature::tags), QString::fromUtf8(ModelDownloader::inferringText));

    // Playback paused: the passes stop, and nobody clicks anything.
    inferring = false;
    // No method of the downloader is called in between to clear it: the refusal has to disappear
    // by itself once the function answers false.
    EXPECT_TRUE(waitUntil([&] { return h.state().kind == Kind::idle; })) << h.state().text.toStdString();
    EXPECT_EQ(h.downloader->composeNote(Feature::tags), std::nullopt);

    // The same for the built-in route's ticket, also one that runs out of time.
    {
        auto ticket = h.downloader->inferenceCounter()->begin(std::chrono::minutes(1));
        // The function already answers false here, so the ticket alone causes this refusal.
        h.run(h.downloader->install(a));
        EXPECT_EQ(h.state().text, QString::fromUtf8(ModelDownloader::inferringText));
    }
    EXPECT_TRUE(waitUntil([&] { return h.state().kind == Kind::idle; }));
}

TEST(ModelDownloader, TheCatalogueIsTheVariableThenTheSettingThenALocalBuildThenTheRelease)
{
    // Holds one catalogue that exists and a path to one that does not, to tell an existing local
    // build from a mere candidate.
    TempFolder files;
    const QString built = files.file("packs/release/ai-bundles-local.json");
    QDir().mkpath(QFileInfo(built).absolutePath());
    writeAll(built, "{}");
    const QString missing = files.file("elsewhere/ai-bundles-local.json");
    const QUrl release = ModelDownloader::defaultCatalogueURL();
    struct Case {
        const char* name;
        QString variable, setting;
        QStringList local;
        QUrl expected;
    };
    // Each row leaves out the source that won before it. Text made only of spaces counts as not
    // set, and local paths are tried in order, passing over those without a file: of the two in
    // the third row the second is taken.
    const Case cases[] = {
        {"variable first",
         "/tmp/a.json",
         "https://example.org/b.json",
         {built},
         QUrl::fromLocalFile("/tmp/a.json")},
        {"blank variable", "  ", "https://example.org/b.json", {built}, QUrl("https://example.org/b.json")},
        {"then a local build", "", "", {missing, built}, QUrl::fromLocalFile(built)},
        {"then the release", "", " ", {missing}, release},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelDownloader::resolveCatalogueAddress(c.variable, c.setting, c.local), c.expected)
            << c.name;
}

TEST(ModelDownloader, PartialSuccessLeavesANote)
{
    Harness h;
    const AIBundle a = makeBundle("a", "tags", {h.publish("a.bin", "a", "tags/a.bin")});
    h.publishCatalogue({a});
    h.run(h.downloader->refreshCatalogue());
    // Neither the choice nor a kept copy can be written.
    writeAll(h.support.file("models/selected.json/blocked"), "x");
    // A plain file cannot hold folders, so the copy has nowhere to go. The line before turned
    // selected.json into a folder, which a file cannot replace.
    writeAll(h.support.file("models/packs"), "a file where the folder belongs");
    h.run(h.downloader->install(a));
    // The pack itself is in place, so this is a success with a note and not a failure.
    EXPECT_EQ(h.state().kind, Kind::idle);
    const auto note = h.downloader->composeNote(Feature::tags);
    ASSERT_TRUE(note);
    // Both troubles are told in one sentence, the choice first and the copy joined to it with
    // "and".
    EXPECT_TRUE(note->startsWith(
        "Installed, but which pack to use could not be recorded: could not install the model "
        "choice: "));
    EXPECT_TRUE(note->contains(", and a copy to go back to could not be kept: "));
    EXPECT_FALSE(note->contains("nothing was installed"));
    EXPECT_TRUE(note->endsWith("."));

    // With both obstacles gone, the same install succeeds in full and must clear the old note.
    QDir(h.support.file("models/selected.json")).removeRecursively();
    QFile::remove(h.support.file("models/packs"));
    h.run(h.downloader->install(a));
    EXPECT_FALSE(h.downloader->composeNote(Feature::tags));
}

TEST(ModelDownloader, PicksTheChosenThenTheRunnableThenTheFirst)
{
    Harness h;
    ModelPackDescriptor future = makeDescriptor("faces");
    // A version so high that the pack cannot run here, while its download and entry are in order.
    future.minimumMacOS = "99";
    const AIBundle f1 = makeBundle("f1", "faces", {h.publish("f1", "1", "tags/f1")}, future);
    const AIBundle f2 = makeBundle("f2", "faces", {h.publish("f2", "2", "tags/f2")}, makeDescriptor("faces"));
    // The capital letter makes this another feature: names are compared exactly, so the list below
    // has two bundles and not three.
    const AIBundle odd = makeBundle("odd", "Faces", {h.publish("o", "o", "tags/o")});
    h.publishCatalogue({f1, f2, odd});
    h.run(h.downloader->refreshCatalogue());
    EXPECT_EQ(h.downloader->listBundles(Feature::faces).size(), 2u);
    // f1 comes first in the catalogue but cannot run, so the pick passes on to f2.
    EXPECT_EQ(h.downloader->pickBundle(Feature::faces)->id, "f2");
    h.downloader->choose(f1);
    EXPECT_EQ(h.state(),
              ModelDownloader::State::failed("f1", "This model pack requires Brindlecast 99 or later."));
    // Written to disk directly, because choose() has just refused this pack.
    writeAll(h.support.file("models/selected.json"),
             QJsonDocument(ModelRegistry{1, {{"faces", "f1", "F1", future, 0}}}.toJson()).toJson());
    h.run(h.downloader->refreshCatalogue());
    // A recorded choice wins even over a pack that could run; the note then says why it does not.
    EXPECT_EQ(h.downloader->pickBundle(Feature::faces)->id, "f1");
    EXPECT_EQ(h.downloader->composeNote(Feature::faces), "This model pack requires Brindlecast 99 or later.");
    // A feature without any bundle gives no pick.
    EXPECT_FALSE(h.downloader->pickBundle(Feature::speech));
}

// Made at start, the downloader clears what killed saves of the choice of packs left in "models/",
// puts back a choice whose overwrite in place was cut short, and keeps a damaged choice aside; each
// is told once, and what could be read of a damaged choice is in use.
TEST(ModelDownloader, WhenMadeClearsWhatKilledSavesLeftAndKeepsADamagedChoiceAside)
{
    // The child exits at once and is waited for, which leaves a process ID that belonged to a real
    // process and is no longer running. Leftovers bearing it look like those of a killed save and
    // not of one still at work.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QString stamp = "." + QString::number(gone) + ".0A1B2C3D";
    const QByteArray whole =
        R"({"version":1,"selections":[{"feature":"tags","bundleID":"t1","title":"T1","chosenAt":1}]})";
    // Taking the troubles also empties the list, so each is told once. The number of the kind and
    // the bare file name are enough to compare.
    const auto troubles = [](Harness& h) {
        QStringList told;
        for (const StorageTrouble& trouble : h.downloader->takeTroubles())
            told << QString::number(int(trouble.kind)) + " " + QFileInfo(trouble.path).fileName();
        return told;
    };
    {
        Harness h;
        writeAll(h.support.file("models/selected.json" + stamp + ".tmp"), "{\"version\": ");
        // The extra brace after the complete object makes the file invalid as a whole, although
        // the selection in it can still be read.
        writeAll(h.support.file("models/selected.json"), whole + "\n}");
        // The harness made its own downloader before these files existed; a new one is needed to
        // go through the start with them in place.
        h.downloader = std::make_unique<ModelDownloader>(
            h.support.path(), std::make_shared<NetworkTransport>(), unpackOnly, QUrl());
        EXPECT_EQ(troubles(h),
                  QStringList{QString::number(int(StorageTrouble::Kind::unreadable)) + " selected.json"});
        // The one selection that could be read is in use even though the file was reported as
        // unreadable.
        EXPECT_EQ(h.downloader->registry().selections.size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(h.support.file("models/selected.json" + stamp + ".tmp")));
        EXPECT_EQ(keptAsideCopies(h.support.file("models/selected.json")).size(), 1);
        // A second start finds the cleared folder and must have nothing more to tell.
        h.downloader = std::make_unique<ModelDownloader>(
            h.support.path(), std::make_shared<NetworkTransport>(), unpackOnly, QUrl());
        EXPECT_EQ(troubles(h), QStringList{}) << "told again at the next start";
    }
    {
        Harness h;
        // The state after an overwrite in place was cut short: the former content lies whole in
        // the .keep file, while the file itself breaks off in the middle of a key.
        writeAll(h.support.file("models/selected.json" + stamp + ".keep"), whole);
        writeAll(h.support.file("models/selected.json"), R"({"version":1,"selecti)");
        h.downloader = std::make_unique<ModelDownloader>(
            h.support.path(), std::make_shared<NetworkTransport>(), unpackOnly, QUrl());
        EXPECT_EQ(troubles(h),
                  QStringList{QString::number(int(StorageTrouble::Kind::restored)) + " selected.json"});
        // The content is put back byte for byte, and this is reported as restored, not as
        // unreadable.
        EXPECT_EQ(readAll(h.support.file("models/selected.json")), whole);
        EXPECT_EQ(h.downloader->registry().selections.size(), 1u);
    }
}
