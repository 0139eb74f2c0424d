// The costly paths of model packs, each against a reference doing the same work:
// - SHA-256 of a 1 GB pack file: our digest (a process of its own) vs `openssl dgst -sha256`;
// - installing a 100 MB pack from a loopback HTTPS server, from click to receipt (a process of
//   its own: checks, download, size and digest tests, unpacking, activation, receipt) vs `curl`,
//   `sha256sum` and `bsdtar -x` of the same file; the pack is a speech-model package, whose check
//   after unpacking is a look at its parts, so no model loading is in the figures;
// - the built-in engine's Safe/NSFW inference, batches of 8, vs python3-torch running the same
//   TorchScript file with the same number of threads (time per batch; images per second printed).
//
//   bench_modelpacks                      runs all three and writes build/bench_modelpacks.json
//   bench_modelpacks --sha256 FILE        (our side of the first)
//   bench_modelpacks --install BUNDLE SUPPORT AUTHORITY   (our side of the second)

#include "BenchPairs.h"
#include "BuildPaths.h"
#include "BuiltPacks.h"
#include "HttpsTestServer.h"
#include "modelpacks/AIModule.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/NetworkTransport.h"
#include "modelpacks/PackInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QThread>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>

using namespace brc;
using brc::bench::Report;
using brc::bench::Timing;

namespace {

// Large inputs made once and kept in the output folder for later runs.
QString dataFolder()
{
    return brc::bench::outputFolder() + QStringLiteral("/modelpacks-data");
}

// A file of random bytes, made once and kept for later runs.
QString randomFile(const QString& name, qint64 bytes)
{
    const QString path = dataFolder() + "/" + name;
    if (QFileInfo(path).size() == bytes)
        return path;
    QDir().mkpath(dataFolder());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(4 << 20, Qt::Uninitialized);
    QRandomGenerator random(19);
    for (qint64 done = 0; done < bytes; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
    }
    return path;
}

// A speech-model package of about 100 MB: its acoustic model holds the bulk.
QString hundredMegabytePack()
{
    const QString path = dataFolder() + "/pack-100m.zip";
    if (QFileInfo::exists(path))
        return path;
    const QString bulk = randomFile("pack-100m-bulk.bin", 100 << 20);
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, QFile::encodeName(path + ".tmp").constData());
    const auto add = [&](const char* name, const QByteArray& data, bool folder) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, data.size());
        archive_write_header(a, entry);
        if (!data.isEmpty())
            archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(entry);
    };
    QFile source(bulk);
    source.open(QIODevice::ReadOnly);
    add("speech/", {}, true);
    add("speech/en-us/", {}, true);
    add("speech/en-us/mdef", "0.3\n", false);
    add("speech/en-us/means", source.readAll(), false);
    add("speech/cmudict-en-us.dict", "hello HH AH L OW\n", false);
    add("speech/en-us.lm.bin", "lm", false);
    archive_write_close(a);
    archive_write_free(a);
    QFile::rename(path + ".tmp", path);
    return path;
}

// Runs a whole process to its end (the benchmark times the call).
void runProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
}

std::function<void()> process(const QString& program, const QStringList& arguments)
{
    return [=] { runProcess(program, arguments); };
}

void shaBench(const QString& self, Report& report)
{
    const QString file = randomFile("sha256-1g.bin", qint64(1) << 30);
    const auto [ours, reference] = bench::interleave(process(self, {"--sha256", file}),
                                                     process("openssl", {"dgst", "-sha256", file}), 5);
    // At least 0.9 times openssl's speed: at most 1/0.9 of its time.
    report.pair("SHA-256 of a 1 GB pack file vs openssl dgst", ours, reference, 0, 1 / 0.9);
}

void installBench(const QString& self, Report& report)
{
    static brc::test::HttpsTestServer server;
    const QString pack = hundredMegabytePack();
    server.serve("/pack-100m.zip", {200, {}, pack});
    const QString url = server.url("/pack-100m.zip").toString();
    QDir().mkpath(dataFolder());
    const QString authority = dataFolder() + "/test-authority.pem";
    QFile pem(authority);
    pem.open(QIODevice::WriteOnly | QIODevice::Truncate);
    pem.write(server.authorities().first().toPem());
    pem.close();
    const auto digest = sha256OfFile(pack);
    AIBundle bundle;
    bundle.id = "speech-bench";
    bundle.title = "Speech (bench)";
    bundle.what = "100 MB";
    bundle.feature = "speech";
    bundle.assets = {{url, *digest, QFileInfo(pack).size(), AssetKind::modelPackage, "models/speech"}};
    const QString bundleFile = dataFolder() + "/pack-100m-bundle.json";
    QFile out(bundleFile);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(QJsonDocument(bundle.toJson()).toJson());
    out.close();

    const QString scratch = dataFolder() + "/install-scratch";
    const auto fresh = [&] {
        QDir(scratch).removeRecursively();
        QDir().mkpath(scratch);
    };
    const QString script =
        QString("curl -s --cacert '%1' -o '%2/pack.zip' '%3' && sha256sum '%2/pack.zip' >/dev/null && "
                "mkdir -p '%2/x' && bsdtar -xf '%2/pack.zip' -C '%2/x'")
            .arg(authority, scratch, url);
    const auto [ours, reference] = bench::interleave(
        [&] {
            fresh();
            runProcess(self, {"--install", bundleFile, scratch, authority});
        },
        [&] {
            fresh();
            runProcess("sh", {"-c", script});
        },
        5);
    report.pair("Install of a 100 MB pack, click to receipt, vs curl+sha256sum+bsdtar", ours, reference, 0,
                1.2);
    QDir(scratch).removeRecursively();
}

void inferenceBench(Report& report)
{
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    const std::string label = "Built-in Safe/NSFW inference, batch 8, vs python3-torch";
    if (packs.isEmpty()) {
        brc::bench::failf(report, "%s: the packs could not be built:\n%s\n", label.c_str(),
                          qPrintable(error));
        return;
    }
    const QString model = packs + "/models/nsfw/model.pt";
    // Two threads a side (a small machine's cores; on a shared machine more threads mostly wait).
    const int threads = std::min(2, QThread::idealThreadCount());
    const int batches = 4;
    auto runtime = AIModule::runtime();
    if (!runtime) {
        brc::bench::failf(report, "%s: %s\n", label.c_str(), qPrintable(runtime.error()));
        return;
    }
    (*runtime)->setThreadCount(threads);
    auto loaded = (*runtime)->load(model.toStdString());
    std::vector<float> input(size_t(8) * 3 * 224 * 224);
    QRandomGenerator random(5);
    for (float& v : input)
        v = float(random.generateDouble());

    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  QString("import sys, time, torch\n"
                          "torch.set_num_threads(%1)\n"
                          "m = torch.jit.load(sys.argv[1])\n"
                          "x = torch.rand(8, 3, 224, 224, generator=torch.Generator().manual_seed(5))\n"
                          "print('ready', flush=True)\n"
                          "for line in sys.stdin:\n"
                          "    n = int(line)\n"
                          "    start = time.perf_counter()\n"
                          "    with torch.inference_mode():\n"
                          "        for _ in range(n):\n"
                          "            m(x)\n"
                          "    print(time.perf_counter() - start, flush=True)\n")
                      .arg(threads),
                  model});
    python.waitForReadyRead(600000);
    python.readLine();
    // Milliseconds per batch of 8; python times its own loop, without the pipe.
    const auto reference = [&] {
        python.write(QByteArray::number(batches) + "\n");
        python.waitForReadyRead(600000);
        return 1000.0 * python.readLine().trimmed().toDouble() / batches;
    };
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < batches; ++i)
            (void)(*loaded)->run({{input.data(), {8, 3, 224, 224}}});
        return timer.nsecsElapsed() / 1e6 / batches;
    };
    ours();
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < 5; ++i) {
        a.push_back(ours());
        b.push_back(reference());
    }
    python.closeWriteChannel();
    python.waitForFinished();
    const Timing mine = bench::summarize(a), theirs = bench::summarize(b);
    // At least python's images per second: at most its time per batch.
    report.pair(label + " (ms per batch)", mine, theirs, 0, 1.0);
    report.value("  ours, images per second (median)", 8000.0 / mine.median, "images/s");
    report.value("  python3-torch, images per second (median)", 8000.0 / theirs.median, "images/s");
}

int installChild(const QStringList& arguments)
{
    QFile bundleFile(arguments[0]);
    bundleFile.open(QIODevice::ReadOnly);
    const auto bundle = AIBundle::fromJson(QJsonDocument::fromJson(bundleFile.readAll()).object());
    const QString support = arguments[1];
    NetworkTransport transport(QSslCertificate::fromPath(arguments[2]));
    // The bundle file stands for the catalogue (a file catalogue may name files beside it).
    const QUrl catalogue = QUrl::fromLocalFile(QFileInfo(arguments[0]).absoluteFilePath());
    auto done = recoverInterruptedInstall(*bundle, support, catalogue);
    if (done)
        done = stageAssets(*bundle, support, transport, prepareAsset, {}, catalogue);
    if (!done) {
        std::fprintf(stderr, "%s\n", qPrintable(done.error().text()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == "--sha256") {
        const auto digest = sha256OfFile(arguments.value(1));
        std::printf("%s\n", digest ? qPrintable(*digest) : "unreadable");
        return digest ? 0 : 1;
    }
    if (arguments.value(0) == "--install")
        return installChild(arguments.mid(1));
    const QString self = app.applicationFilePath();
    Report report("bench_modelpacks");
    shaBench(self, report);
    installBench(self, report);
    inferenceBench(report);
    report.write();
    return report.exitCode();
}
