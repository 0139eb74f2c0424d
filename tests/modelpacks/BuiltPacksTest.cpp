// The project's real packs: the converted models give what TensorFlow.js gave (golden outputs) in
// C++ and in python, each pack installs from a loopback HTTPS server and from a local catalogue,
// and AI availability follows. The converter's own tests run here too.

#include "BuiltPacks.h"

#include "HttpsTestServer.h"
#include "PackArchives.h"
#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/AIModule.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/ModelCompiler.h"
#include "modelpacks/ModelDownloader.h"
#include "modelpacks/ModelSpace.h"
#include "modelpacks/NetworkTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;
using Feature = AICapability::Feature;

namespace {

// Text that does not parse, or whose root is not an object, comes out as an empty object, so
// callers meet missing keys and not an error.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// The golden inputs of the pack builder, NCHW: integer formulas, so every side has the same floats.
std::vector<float> goldenInput(const QString& kind, int size, double low, double high)
{
    // The values are counted in interleaved order (row, column, channel) but stored plane by
    // plane. With size 4, the value at y 1, x 2, c 1 has number (1 * 4 + 2) * 3 + 1 = 19 and goes
    // to index (1 * 4 + 1) * 4 + 2 = 22.
    std::vector<float> nchw(size_t(3) * size * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::uint64_t i = (std::uint64_t(y) * size + x) * 3 + c;
                // Both kinds give values from 0 to 1. Noise multiplies in 64 bits and keeps the
                // remainder by 2^32, so value number 1 is 2654435761 / 4294967296, about 0.618.
                // The gradient wraps after 255: x 255 in the first row and channel gives 1.0, x
                // 256 gives 0 again. Rounding to float happens here, before the scaling below;
                // moving it could change the last bits of an input.
                const float v = kind == "noise"
                                    ? float(double((i * 2654435761ULL) % 4294967296ULL) / 4294967296.0)
                                    : float(double((x + 2 * y + 3 * c) % 256) / 255.0);
                // Stretches 0..1 to the model's own range: for -1 to 1, a value of 0.75 becomes -1
                // + 0.75 * 2 = 0.5.
                nchw[(size_t(c) * size + y) * size + x] = float(low + double(v) * (high - low));
            }
    return nchw;
}

// The tolerance is relative for sizes above 1 and a flat 1e-4 below: size 50 allows 0.005, size
// 0.2 still allows 0.0001. A NaN fails, since every comparison with it is false.
bool near(double got, double want, double size)
{
    return std::abs(got - want) <= 1e-4 * std::max(1.0, size);
}

// A macro and not a function, because ASSERT_FALSE returns from the function it stands in, and
// that has to be the test itself. It declares `buildError` and the named folder in the caller's
// scope, so it fits once per scope.
#define REQUIRE_PACKS(folder)                                                                                \
    QString buildError;                                                                                      \
    const QString folder = builtPacksFolder(&buildError);                                                    \
    ASSERT_FALSE(folder.isEmpty()) << "the packs could not be built:\n" << buildError.toStdString()

} // namespace

// Three sides are compared on the same inputs: the golden file, the python check's JSON and the
// model run here. All are looked up by model id, input kind and output name, and the last part
// runs both inputs as one batch.
TEST(BuiltPacks, ModelsGiveTheGoldenOutputsInCppAndPython)
{
    REQUIRE_PACKS(packs);
    const QJsonObject golden = readJson(packsSourceFolder() + "/golden/golden.json")["models"].toObject();
    QProcess python;
    // The two output channels stay apart: standard output has to be pure JSON for the parse below,
    // and standard error serves as the failure message. The ten minutes replace QProcess's default
    // wait of 30 seconds.
    python.start("/usr/bin/python3", {packsSourceFolder() + "/check_packs.py", packs});
    ASSERT_TRUE(python.waitForFinished(600000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject fromPython = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    (*runtime)->setThreadCount(1); // as python's side; tests run many at once
    for (const QJsonValue& entry : readJson(packsSourceFolder() + "/packs.json")["models"].toArray()) {
        const QJsonObject model = entry.toObject();
        const QString id = model["id"].toString();
        const int size = model["size"].toInt();
        const QJsonArray range = model["range"].toArray();
        auto loaded = (*runtime)->load((packs + "/models/" + id + "/model.pt").toStdString());
        ASSERT_TRUE(loaded) << loaded.error();
        // Collects both inputs back to back, noise first, which is the layout the {2, 3, size,
        // size} run needs. `singles` keeps the separate results in the same order, indexed by kind
        // and then output.
        std::vector<float> batch;
        std::vector<std::vector<ai::Tensor>> singles;
        for (const QString kind : {"noise", "gradient"}) {
            // The run below gets a bare pointer into this vector, so it has to live until the call
            // returns.
            const std::vector<float> input =
                goldenInput(kind, size, range[0].toDouble(), range[1].toDouble());
            batch.insert(batch.end(), input.begin(), input.end());
            const auto outputs = (*loaded)->run({{input.data(), {1, 3, size, size}}});
            ASSERT_TRUE(outputs) << outputs.error();
            singles.push_back(*outputs);
            const QJsonArray names = model["outputs"].toArray();
            ASSERT_EQ(outputs->size(), size_t(names.size()));
            // Outputs are matched by position: entry `o` in packs.json names the model's output
            // `o`. Reordering the list there would compare values with another output's golden
            // ones.
            for (qsizetype o = 0; o < names.size(); ++o) {
                const QString name = names[o].toObject()["name"].toString();
                const QJsonObject want = golden[id][kind][name].toObject();
                // This is the python side's JSON for the output; inside the loop it hides the
                // process of the same name.
                const QJsonObject python = fromPython[id][kind][name].toObject();
                const std::vector<float>& values = (*outputs)[o].values;
                // The golden file holds single values only for the head of an output, so the sum
                // over all values covers the rest. It is added up in double to keep rounding well
                // below the tolerance.
                double sum = 0;
                for (float v : values)
                    sum += v;
                const QJsonArray head = want["head"].toArray();
                for (qsizetype i = 0; i < head.size(); ++i) {
                    EXPECT_TRUE(near(values[i], head[i].toDouble(), std::abs(head[i].toDouble())))
                        << id.toStdString() << " " << name.toStdString() << "[" << i << "] " << values[i]
                        << " vs tfjs " << head[i].toDouble();
                    // Ten times tighter than against the golden values: for a value of 20, python
                    // may differ by 0.0002 and TensorFlow.js by 0.002.
                    EXPECT_NEAR(values[i], python["head"][i].toDouble(),
                                1e-5 * std::max(1.0, std::abs(double(values[i]))));
                }
                // The tolerance follows the sum of absolute values, because positive and negative
                // values can cancel out: a sum of 0.1 with an `abssum` of 500 may be off by 0.05.
                EXPECT_TRUE(near(sum, want["sum"].toDouble(), want["abssum"].toDouble()))
                    << id.toStdString() << " " << name.toStdString() << " sum " << sum;
            }
        }
        // A batch gives what the images give one by one.
        const auto both = (*loaded)->run({{batch.data(), {2, 3, size, size}}});
        ASSERT_TRUE(both) << both.error();
        for (size_t o = 0; o < both->size(); ++o) {
            // `per` is the length of one image's output, so image `k` starts at k * per in the
            // batch. The step of 97 takes a sample: with 1280 values per image it compares 14 of
            // them, and value 97 of the second image is read at 1377.
            const size_t per = singles[0][o].values.size();
            for (size_t k = 0; k < 2; ++k)
                for (size_t i = 0; i < per; i += 97)
                    EXPECT_NEAR((*both)[o].values[k * per + i], singles[k][o].values[i],
                                1e-4 * std::max(1.0f, std::abs(singles[k][o].values[i])));
        }
    }
}

// One long sequence on a single support folder: install four features, replace one pack, switch
// back, forget the replacement, remove another. Each stage starts from what the one before left
// installed and kept, so the order and the counts belong together.
TEST(BuiltPacks, EveryPackInstallsFromTheLoopbackServerAndAvailabilityFollows)
{
    REQUIRE_PACKS(packs);
    static HttpsTestServer server;
    const QString release = packs + "/release";
    // The release as a download site would hold it, under the loopback server's address.
    QJsonObject catalogue = readJson(release + "/ai-bundles.json");
    QJsonArray bundles = catalogue["bundles"].toArray();
    // Qt's JSON values are read out as copies, so a changed asset has to be written back into its
    // array, the array into its bundle, the bundle into the list and the list into the catalogue.
    // Leaving out one step would serve the old addresses.
    for (qsizetype b = 0; b < bundles.size(); ++b) {
        QJsonObject bundle = bundles[b].toObject();
        QJsonArray assets = bundle["assets"].toArray();
        for (qsizetype a = 0; a < assets.size(); ++a) {
            QJsonObject asset = assets[a].toObject();
            const QString name = QUrl(asset["url"].toString()).fileName();
            server.serve("/release/" + name, {200, {}, release + "/" + name});
            asset["url"] = server.url("/release/" + name).toString();
            assets[a] = asset;
        }
        bundle["assets"] = assets;
        bundles[b] = bundle;
    }
    catalogue["bundles"] = bundles;
    server.serve("/release/ai-bundles.json", {200, QJsonDocument(catalogue).toJson()});

    // Tests run many at once: one thread for the check run of each model.
    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    (*runtime)->setThreadCount(1);
    TempFolder support;
    ModelDownloader downloader(support.path(), std::make_shared<NetworkTransport>(server.authorities()),
                               prepareAsset, server.url("/release/ai-bundles.json"));
    // True only says that the future finished within ten minutes, not that the work succeeded;
    // that is why the downloader's state is checked after the installs.
    const auto wait = [](QFuture<void> f) { return waitUntil([&] { return f.isFinished(); }, 600000); };
    ASSERT_TRUE(wait(downloader.refreshCatalogue()));
    ASSERT_TRUE(downloader.manifest()) << downloader.state().text.toStdString();
    // The starting point: with nothing ready yet, the readiness seen in the loop must come from
    // the installs.
    EXPECT_FALSE(AICapability::assessLocal(support.path()).anyReady());
    // The Safe/NSFW classifier needs the image embedder too, so that one comes first.
    for (Feature feature : {Feature::tags, Feature::classify, Feature::faces, Feature::speech}) {
        const auto bundle = downloader.pickBundle(feature);
        ASSERT_TRUE(bundle) << AICapability::featureRawValue(feature).toStdString();
        ASSERT_TRUE(wait(downloader.install(*bundle)));
        ASSERT_EQ(downloader.state().kind, ModelDownloader::State::Kind::idle)
            << downloader.state().text.toStdString();
        EXPECT_TRUE(downloader.isBundleInstalled(*bundle));
        EXPECT_TRUE(AICapability::assessLocal(support.path()).isReady(feature));
    }
    for (const char* folder : {modelpaths::visionModel, modelpaths::nsfwModel, modelpaths::faceDetector,
                               modelpaths::faceEmbedder, modelpaths::speechFolder})
        for (const char* file : {"LICENSE", "NOTICE"})
            EXPECT_TRUE(QFileInfo(support.file(folder) + "/" + file).isFile()) << folder << "/" << file;

    // The image embedder's space: its width comes from the pack.
    const auto space = readInstalledModelSpace(support.path());
    // Both layers have to hold a value before the lines below reach through them.
    ASSERT_TRUE(space && *space);
    EXPECT_EQ((*space)->dim, 1280);
    EXPECT_TRUE((*space)->matchesModel(support.path()));
    EXPECT_EQ(readModelInfo(support.file(modelpaths::faceEmbedder))->outputs[0].shape,
              (std::vector<std::int64_t>{-1, 1024}));

    // A second build of the Safe/NSFW pack (its notice changed) replaces the first, which is kept.
    const AIBundle first = *downloader.pickBundle(Feature::classify);
    std::vector<std::pair<QString, QByteArray>> files;
    const QString installed = support.file(modelpaths::nsfwModel);
    for (const QString& name : QDir(installed).entryList(QDir::Files))
        files.emplace_back(name, readAll(installed + "/" + name));
    // Bound by reference, so the text is added to the data in `files` that goes into the new
    // archive. Only the notice differs; the model files are those of the first build.
    for (auto& [name, data] : files)
        if (name == "NOTICE")
            data += "Second build.\n";
    const QByteArray second = packageZip(QFileInfo(installed).fileName(), files);
    server.serve("/release/second.zip", {200, second});
    AIBundle next = first;
    // The id stays the same and the revision changes, so the entry takes the first build's place
    // in the catalogue while the two still compare as different bundles.
    next.pack->revision += "-2";
    next.assets[0] = assetFor(server.url("/release/second.zip").toString(), second, modelpaths::nsfwModel,
                              AssetKind::modelPackage);
    for (qsizetype b = 0; b < bundles.size(); ++b)
        if (bundles[b].toObject()["id"].toString() == first.id)
            bundles[b] = next.toJson();
    // `catalogue` holds its own copy of the list, so the changed list is put in again, served and
    // fetched before the install.
    catalogue["bundles"] = bundles;
    server.serve("/release/ai-bundles.json", {200, QJsonDocument(catalogue).toJson()});
    ASSERT_TRUE(wait(downloader.refreshCatalogue()));
    ASSERT_TRUE(wait(downloader.install(next)));
    ASSERT_EQ(downloader.state().kind, ModelDownloader::State::Kind::idle)
        << downloader.state().text.toStdString();
    EXPECT_TRUE(readAll(installed + "/NOTICE").endsWith("Second build.\n"));
    ASSERT_EQ(downloader.listKept(Feature::classify).size(), 2u);

    // Back to the first build, then its successor's copy is forgotten.
    const auto kept = downloader.listKept(Feature::classify);
    // `kept` is a snapshot taken while both builds were listed. Both iterators point into it, so
    // they stay valid while the downloader's own list changes.
    const auto old =
        std::find_if(kept.begin(), kept.end(), [&](const StoredVersion& v) { return v.bundle == first; });
    ASSERT_NE(old, kept.end());
    ASSERT_TRUE(wait(downloader.switchToKept(*old)));
    ASSERT_EQ(downloader.state().kind, ModelDownloader::State::Kind::idle)
        << downloader.state().text.toStdString();
    EXPECT_FALSE(readAll(installed + "/NOTICE").endsWith("Second build.\n"));
    EXPECT_FALSE(downloader.isBundleInstalled(next));
    EXPECT_TRUE(AICapability::assessLocal(support.path()).isReady(Feature::classify));
    const auto newer =
        std::find_if(kept.begin(), kept.end(), [&](const StoredVersion& v) { return v.bundle == next; });
    ASSERT_NE(newer, kept.end());
    // The copy forgotten is the one not in use: the list goes from two to one and the classifier
    // stays ready.
    ASSERT_TRUE(wait(downloader.forgetKept(*newer)));
    EXPECT_EQ(downloader.listKept(Feature::classify).size(), 1u);
    EXPECT_TRUE(AICapability::assessLocal(support.path()).isReady(Feature::classify));

    ASSERT_TRUE(wait(downloader.remove(*downloader.pickBundle(Feature::faces))));
    const AICapability after = AICapability::assessLocal(support.path());
    EXPECT_FALSE(after.isReady(Feature::faces));
    EXPECT_TRUE(after.isReady(Feature::tags));
    EXPECT_TRUE(after.isReady(Feature::classify));
    // Four installs and the second build made five kept versions, and forgetting one left four.
    // Removing the faces pack takes it out of use but does not lower this number.
    EXPECT_EQ(downloader.kept().size(), 4u);
}

// The same path without a server: the catalogue is a file URL, and the transport is given no
// authorities.
TEST(BuiltPacks, ALocalCatalogueInstallsFromItsOwnFolder)
{
    REQUIRE_PACKS(packs);
    TempFolder support;
    ModelDownloader downloader(support.path(), std::make_shared<NetworkTransport>(), prepareAsset,
                               QUrl::fromLocalFile(packs + "/release/ai-bundles-local.json"));
    const auto wait = [](QFuture<void> f) { return waitUntil([&] { return f.isFinished(); }, 600000); };
    ASSERT_TRUE(wait(downloader.refreshCatalogue()));
    ASSERT_TRUE(downloader.manifest()) << downloader.state().text.toStdString();
    ASSERT_TRUE(wait(downloader.install(*downloader.pickBundle(Feature::speech))));
    EXPECT_EQ(downloader.state().kind, ModelDownloader::State::Kind::idle)
        << downloader.state().text.toStdString();
    EXPECT_TRUE(AICapability::hasSpeechModel(support.path()));
}

// The converter on tiny models the tests write, and the builder's own checks (pinned hashes,
// unsafe tarball entries, archive layout, golden tolerance): python's unittest modules.
TEST(Converter, ReaderAndBuilderChecks)
{
    // Python finds the module by its bare name in the working directory. unittest reports on
    // standard error, so the channels are merged to have the report in the failure message. A
    // failing first module does not stop the second from running.
    for (const char* module : {"test_tfjs", "test_build_packs"}) {
        QProcess python;
        python.setWorkingDirectory(packsSourceFolder());
        python.setProcessChannelMode(QProcess::MergedChannels);
        python.start("/usr/bin/python3", {"-m", "unittest", module});
        ASSERT_TRUE(python.waitForFinished(600000));
        EXPECT_EQ(python.exitCode(), 0) << module << "\n" << python.readAll().toStdString();
    }
}
