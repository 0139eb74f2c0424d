// The costly paths of faces and people, each against a reference doing the same work:
// - faces per second: detection, alignment and embedding of the faces in 1080p frames with the
//   faces pack's TorchScript files in the AI module, against python3-torch running the same files
//   on the same frames (the same input sizes, the same threads; time per frame).
// - matching one face against 100,000 stored faces (BRC_BENCH_FACES for another count): the face
//   picker's ranking, which reads every stored vector file, against numpy reading the same files
//   and taking the same dot products; the memory the ranking takes (the process's peak resident
//   set) and the disk the stored vectors take (their files' blocks) are measured and printed.
//
//   bench_people [--out DIR] [--only faces|matching]    writes bench_people.json in the output folder

#include "BenchPairs.h"
#include "BuildPaths.h"
#include "BuiltPacks.h"
#include "modelpacks/AIModule.h"
#include "people/FaceEmbedder.h"
#include "people/FaceRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace brc;
using brc::bench::Report;

namespace {

// A field of /proc/self/status in KiB, or -1.
double statusKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// The files under a folder and the bytes of disk their blocks take.
std::pair<qint64, qint64> diskUsage(const QString& folder)
{
    qint64 files = 0, bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder.toStdString(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        if (it->is_regular_file(error) && ::stat(it->path().c_str(), &info) == 0) {
            ++files;
            bytes += qint64(info.st_blocks) * 512;
        }
    }
    return {files, bytes};
}

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

void facesPerSecondBench(Report& report)
{
    const std::string label = "Faces in 1080p frames vs python3-torch";
    QString error;
    const QString packs = brc::test::builtPacksFolder(&error);
    if (packs.isEmpty()) {
        brc::bench::failf(report, "%s: the packs could not be built:\n%s\n", label.c_str(),
                          qPrintable(error));
        return;
    }
    QTemporaryDir support;
    for (const auto& [from, to] :
         {std::pair{"blazeface", facepaths::detector}, std::pair{"faceres", facepaths::embedder}}) {
        QDir().mkpath(support.filePath(to));
        for (const char* file : {"model.pt", "model.json"})
            QFile::copy(packs + "/models/" + from + "/" + file, support.filePath(to) + "/" + file);
    }
    // Four 1080p frames, the astronaut at 700 px in a different place in each.
    const QImage astronaut = QImage(skimageData + "astronaut.png").convertToFormat(QImage::Format_RGB888);
    std::vector<QImage> frames;
    QFile raw(support.filePath("frames.rgb"));
    raw.open(QIODevice::WriteOnly);
    for (int i = 0; i < 4; ++i) {
        QImage frame(1920, 1080, QImage::Format_RGB888);
        frame.fill(QColor(30 + 20 * i, 40, 50));
        QPainter painter(&frame);
        painter.drawImage(QRect(100 + 350 * i, 150 + 50 * i, 700, 700), astronaut);
        painter.end();
        frames.push_back(frame);
        for (int y = 0; y < frame.height(); ++y)
            raw.write(reinterpret_cast<const char*>(frame.constScanLine(y)), frame.width() * 3);
    }
    raw.close();

    const int threads = std::min(2, QThread::idealThreadCount());
    auto runtime = AIModule::runtime();
    if (!runtime) {
        brc::bench::failf(report, "%s: %s\n", label.c_str(), qPrintable(runtime.error()));
        return;
    }
    (*runtime)->setThreadCount(threads);
    auto detector = FaceDetector::load(support.path());
    auto embedder = FaceEmbedder::load(support.path());
    if (!detector || !embedder) {
        brc::bench::failf(report, "%s: the face models did not load\n", label.c_str());
        return;
    }
    int facesPerRound = 0;
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        int faces = 0;
        for (const QImage& frame : frames) {
            const QImage image = limitedForFaces(frame);
            auto found = (*detector)->detect(image);
            if (!found)
                continue;
            std::vector<QImage> crops;
            for (const DetectedFace& face : *found)
                if (auto crop = alignFace(image, face.landmarks, (*embedder)->space().side))
                    crops.push_back(crop->image);
            if (auto vectors = (*embedder)->embed(crops))
                faces += int(vectors->size());
        }
        facesPerRound = faces;
        return timer.nsecsElapsed() / 1e6 / double(frames.size());
    };
    // The same steps in python3-torch: the frame shrunk into the 256-pixel square, the detector,
    // every anchor over the score decoded, the overlaps removed (the strongest kept, the boxes in
    // whole pixels, those overlapping it by more than 0.3 dropped), for each face kept the
    // least-squares similarity crop (PIL, bilinear) and FaceRes.
    QProcess python;
    python.start(
        "/usr/bin/python3",
        {"-c",
         QString(
             "import sys, time, torch, numpy as np\n"
             "from PIL import Image\n"
             "torch.set_num_threads(%1)\n"
             "det = torch.jit.load(sys.argv[1]); emb = torch.jit.load(sys.argv[2])\n"
             "raw = open(sys.argv[3], 'rb').read()\n"
             "frames = [np.frombuffer(raw, np.uint8, 1920*1080*3, i*1920*1080*3).reshape(1080, 1920, 3) "
             "for i in range(4)]\n"
             "anchors = []\n"
             "for stride, n in ((16, 2), (32, 6)):\n"
             "    g = 256 // stride\n"
             "    for y in range(g):\n"
             "        for x in range(g):\n"
             "            for k in range(n): anchors.append(((x + .5) * stride, (y + .5) * stride))\n"
             "A = np.array(anchors)\n"
             "T = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366], [56.1396, "
             "92.2848]]) * 224 / 112 * 0.8 + 22.4\n"
             "def face(img):\n"
             "    h, w = img.shape[:2]; s = 256 / max(h, w)\n"
             "    small = np.asarray(Image.fromarray(img).resize((round(w * s), round(h * s)), "
             "Image.BILINEAR), np.float32)\n"
             "    buf = np.full((256, 256, 3), -1, np.float32)\n"
             "    buf[:small.shape[0], :small.shape[1]] = small / 127.5 - 1\n"
             "    with torch.inference_mode():\n"
             "        s16, s32, b16, b32 = det(torch.from_numpy(buf).permute(2, 0, 1)[None])\n"
             "    sc = torch.cat([s16[0], s32[0]])[:, 0].numpy(); bx = torch.cat([b16[0], b32[0]]).numpy()\n"
             "    idx = np.nonzero(sc >= np.log(0.6 / 0.4))[0]\n"
             "    cx = (bx[idx, 0] + A[idx, 0]) / s; cy = (bx[idx, 1] + A[idx, 1]) / s\n"
             "    bw = bx[idx, 2] / s; bh = bx[idx, 3] / s\n"
             "    score = 1 / (1 + np.exp(-sc[idx].astype(np.float64)))\n"
             "    X = (cx - bw / 2).astype(np.int64); Y = (cy - bh / 2).astype(np.int64)\n"
             "    W = bw.astype(np.int64); H = bh.astype(np.int64)\n"
             "    order = np.argsort(-score, kind='stable'); order = order[(W[order] > 0) & (H[order] > 0)]\n"
             "    keep = []\n"
             "    while order.size:\n"
             "        i, rest = order[0], order[1:]; keep.append(idx[i])\n"
             "        iw = np.maximum(0, np.minimum(X[i] + W[i], X[rest] + W[rest]) - np.maximum(X[i], "
             "X[rest]))\n"
             "        ih = np.maximum(0, np.minimum(Y[i] + H[i], Y[rest] + H[rest]) - np.maximum(Y[i], "
             "Y[rest]))\n"
             "        inter = iw * ih; union = W[i] * H[i] + W[rest] * H[rest] - inter\n"
             "        order = rest[~(np.where(union > 0, inter / np.maximum(union, 1), 0) > 0.3)]\n"
             "    out = []\n"
             "    for i in keep:\n"
             "        kp = np.array([(bx[i, 4 + 2 * k] + A[i, 0], bx[i, 5 + 2 * k] + A[i, 1]) for k in "
             "range(4)]) / s\n"
             "        ms, md = kp.mean(0), T.mean(0); M = (T - md).T @ (kp - ms) / 4\n"
             "        U, S, Vt = np.linalg.svd(M); R = U @ Vt; k = S.sum() / ((kp - ms) ** 2).sum() * 4\n"
             "        a = k * R; t = md - a @ ms; inv = np.linalg.inv(a); ti = -inv @ t\n"
             "        crop = Image.fromarray(img).transform((224, 224), Image.AFFINE, (inv[0, 0], inv[0, 1], "
             "ti[0], inv[1, 0], inv[1, 1], ti[1]), Image.BILINEAR)\n"
             "        x = torch.from_numpy(np.asarray(crop, np.float32)).permute(2, 0, 1)[None]\n"
             "        with torch.inference_mode(): v = emb(x)[0]\n"
             "        out.append(v / v.norm())\n"
             "    return out\n"
             "print('ready', flush=True)\n"
             "for line in sys.stdin:\n"
             "    start = time.perf_counter()\n"
             "    n = sum(len(face(f)) for f in frames)\n"
             "    print(time.perf_counter() - start, n, flush=True)\n")
             .arg(threads),
         support.filePath(facepaths::detector) + "/model.pt",
         support.filePath(facepaths::embedder) + "/model.pt", raw.fileName()});
    if (!python.waitForReadyRead(600000)) {
        brc::bench::failf(report, "%s: python3-torch did not start\n", label.c_str());
        return;
    }
    python.readLine();
    int theirFaces = 0;
    const auto reference = [&] {
        python.write("run\n");
        while (!python.canReadLine())
            python.waitForReadyRead(600000);
        const QList<QByteArray> parts = python.readLine().trimmed().split(' ');
        theirFaces = parts.value(1).toInt();
        return 1000.0 * parts.value(0).toDouble() / double(frames.size());
    };
    // Two more unmeasured rounds of each side (torch's first calls and both allocators settle over
    // the first rounds), then nine measured rounds each: a median of five moved with one round
    // slowed by a busy neighbour.
    for (int round = 0; round < 2; ++round) {
        ours();
        reference();
    }
    const auto [mine, theirs] = bench::interleaveMeasured(ours, reference, 9);
    python.closeWriteChannel();
    python.waitForFinished();
    // Our time per frame against theirs: at least as many faces per second as python3-torch.
    report.pair(label + " (ms per frame)", mine, theirs, 0, 1.0);
    report.value("  ours, faces per second (median)", 1000.0 * facesPerRound / frames.size() / mine.median,
                 "faces/s");
    report.value("  python3-torch, faces per second (median)",
                 1000.0 * theirFaces / frames.size() / theirs.median, "faces/s");
}

void matchingBench(Report& report)
{
    const int count = qEnvironmentVariableIsSet("BRC_BENCH_FACES")
                          ? qEnvironmentVariableIntValue("BRC_BENCH_FACES")
                          : 100000;
    const std::string label = "Matching 1 face vs " + std::to_string(count) + " stored faces vs numpy";
    const int dim = 1024;
    // The stored faces are made once and kept in the output folder for later runs.
    const QString root = bench::outputFolder() + QStringLiteral("/faces-%1").arg(count);
    QDir().mkpath(root + "/tags/sface.mlmodelc");
    QFile descriptor(root + "/tags/sface.mlmodelc/model.json");
    descriptor.open(QIODevice::WriteOnly);
    descriptor.write(
        R"({"inputs":[{"name":"image","shape":[-1,3,224,224]}],"outputs":[{"name":"embedding","shape":[-1,1024]}],"match":{"metric":"cosine","threshold":0.65}})");
    descriptor.close();
    if (FaceRegistry::storedFaceHashes(root).size() < count) {
        QRandomGenerator random(7);
        QByteArray bytes(dim * 4, '\0');
        for (int i = 0; i < count; ++i) {
            float sum = 0;
            std::vector<float> v(dim);
            for (float& x : v) {
                x = float(random.generateDouble() - 0.5);
                sum += x * x;
            }
            for (int j = 0; j < dim; ++j)
                qToLittleEndian(v[size_t(j)] / std::sqrt(sum), bytes.data() + j * 4);
            const QString hash = faceHash(QByteArray::number(i));
            QDir().mkpath(QFileInfo(FaceRegistry::vectorPath(root, hash)).absolutePath());
            QFile file(FaceRegistry::vectorPath(root, hash));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    }
    FaceRegistry registry(root, "bench");
    const QString person = FaceRegistry::storedFaceHashes(root).front();
    if (!registry.bind("Anna", {person})) {
        brc::bench::failf(report, "%s: the person could not be bound\n", label.c_str());
        return;
    }
    int scored = 0;
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        scored = registry.similarFaces("Anna").second;
        return timer.nsecsElapsed() / 1e6;
    };
    // The memory of the ranking, measured: the peak of the resident set is reset, one ranking
    // runs, and the new peak is read beside the resident set before it (memory the process freed
    // earlier is taken again first, so the growth can be less than what the ranking holds).
    double residentBeforeMiB = -1, peakMiB = -1;
    {
        QFile reset("/proc/self/clear_refs");
        const bool peakReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        const double before = statusKiB("VmRSS:");
        ours();
        const double peak = statusKiB("VmHWM:");
        if (peakReset && before > 0 && peak > 0) {
            residentBeforeMiB = before / 1024;
            peakMiB = peak / 1024;
        }
    }
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, os, time, numpy as np\n"
                  "root = os.path.join(sys.argv[1], 'faces')\n"
                  "print('ready', flush=True)\n"
                  "for line in sys.stdin:\n"
                  "    start = time.perf_counter()\n"
                  "    names = [os.path.join(root, d, f) for d in sorted(os.listdir(root)) for f in "
                  "sorted(os.listdir(os.path.join(root, d))) if f.endswith('.f32')]\n"
                  "    m = np.stack([np.fromfile(n, '<f4') for n in names])\n"
                  "    q = np.fromfile(names[0], '<f4')\n"
                  "    order = np.argsort(-(m @ q), kind='stable')[:48]\n"
                  "    print(time.perf_counter() - start, flush=True)\n",
                  root});
    if (!python.waitForReadyRead(600000)) {
        brc::bench::failf(report, "%s: python3 did not start\n", label.c_str());
        return;
    }
    python.readLine();
    const auto reference = [&] {
        python.write("run\n");
        while (!python.canReadLine())
            python.waitForReadyRead(600000);
        return 1000.0 * python.readLine().trimmed().toDouble();
    };
    const auto [mine, theirs] = bench::interleaveMeasured(ours, reference, 5);
    python.closeWriteChannel();
    python.waitForFinished();
    report.pair(label, mine, theirs, 0, 0);
    report.value("  faces scored per call", scored, "faces");
    if (peakMiB >= 0) {
        report.value("  resident memory before the ranking (measured)", residentBeforeMiB, "MiB");
        report.value("  peak resident memory during the ranking (measured)", peakMiB, "MiB");
    } else {
        report.fail("the peak resident memory of the ranking could not be measured");
    }
    const auto [files, bytes] = diskUsage(root + "/faces");
    report.value("  stored vector files (counted)", double(files), "files");
    report.value("  stored vectors on disk (allocated blocks, measured)", double(bytes) / 1024 / 1024, "MiB");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    std::string only;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    Report report("bench_people");
    if (only.empty() || only == "faces")
        facesPerSecondBench(report);
    if (only.empty() || only == "matching")
        matchingBench(report);
    report.write();
    return report.exitCode();
}
