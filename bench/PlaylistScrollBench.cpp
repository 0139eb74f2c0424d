// Fling-scrolling the playlist sidebar through 10,000 videos with poster frames on, in the real
// player window on the virtual display: frame times (median, 99th percentile, worst) and the
// length of the poster queue. First one pass with no poster made yet, then, with every poster on
// disk, passes interleaved with the reference: a plain ListView of 10,000 text rows of the same
// height in a window of the same size, flung the same way. Goal: no frame over 50 ms once the
// posters are cached.

#include "BenchPairs.h"
#include "WindowBench.h"
#include "app/BrindlecastApp.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "ui/playlist/PosterQueue.h"
#include "ui/shared/AppModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

using brc::bench::findItem;
using brc::bench::pump;
using brc::bench::waitFor;

// BRC_BENCH_VIDEOS makes a smaller folder (to try the benchmark out).
const int videos = qEnvironmentVariableIntValue("BRC_BENCH_VIDEOS") > 0
                       ? qEnvironmentVariableIntValue("BRC_BENCH_VIDEOS")
                       : 10000;
constexpr int runs = 5;
constexpr double flingVelocity = 50000; // points per second
constexpr double worstFrameGoalMs = 50;


struct Pass {
    std::vector<double> frames; // milliseconds between swapped frames
    int peakQueue = 0;
    double medianMs = 0, p99Ms = 0, worstMs = 0;
};

// The frames a window swaps, timed on the render thread that swaps them. Shared with the
// connection, which may still run after the pass has stopped listening.
struct FrameClock {
    QMutex lock;
    QElapsedTimer clock;
    qint64 last = -1;
    bool on = true;
    std::vector<double> frames;
};

// Flings the list from its top to its end and records the frames on the way.
Pass fling(QQuickWindow* window, QQuickItem* list, brc::PosterQueue* queue)
{
    Pass pass;
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    pump(300);
    if (queue)
        queue->resetPeak();
    auto frames = std::make_shared<FrameClock>();
    frames->clock.start();
    const auto connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [frames] {
            QMutexLocker lock(&frames->lock);
            if (!frames->on)
                return;
            const qint64 now = frames->clock.nsecsElapsed();
            if (frames->last >= 0)
                frames->frames.push_back(double(now - frames->last) / 1e6);
            frames->last = now;
        },
        Qt::DirectConnection);
    list->setProperty("maximumFlickVelocity", flingVelocity);
    list->setProperty("flickDeceleration", flingVelocity);
    QElapsedTimer guard;
    guard.start();
    while (!list->property("atYEnd").toBool() && guard.elapsed() < 120000) {
        if (!list->property("flicking").toBool())
            QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -flingVelocity));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QObject::disconnect(connection);
    {
        QMutexLocker lock(&frames->lock);
        frames->on = false;
        pass.frames = frames->frames;
    }
    if (queue)
        pass.peakQueue = queue->peakWaiting();
    std::vector<double> sorted = pass.frames;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        pass.medianMs = sorted[sorted.size() / 2];
        pass.p99Ms = sorted[std::min(sorted.size() - 1, size_t(std::ceil(sorted.size() * 0.99)) - 1)];
        pass.worstMs = sorted.back();
    }
    return pass;
}

const char* referenceQml = R"(
import QtQuick
import QtQuick.Controls
Rectangle {
    color: "#202124"
    ListView {
        objectName: "referenceList"
        anchors.right: parent.right
        width: 320
        height: parent.height
        clip: true
        model: 10000
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 46
            color: index % 2 ? "#26272a" : "#202124"
            Text { x: 82; y: 14; color: "#e8eaed"; text: "clip " + index + ".mp4" }
        }
    }
}
)";

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    brc::bench::useOutputFolder();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    brc::bench::Report report("bench-playlist-scroll");

    // 10,000 names for one small clip, in 20 folders; every name gets a poster of its own.
    QTemporaryDir folder, support;
    const QString clip = folder.filePath("clip.mp4");
    if (QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x180:rate=25:duration=1", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", clip}) != 0) {
        std::printf("ffmpeg could not make the clip\n");
        return 1;
    }
    const QString videosFolder = folder.filePath("videos");
    QStringList paths;
    for (int i = 0; i < videos; ++i) {
        const QString sub = videosFolder + QStringLiteral("/part %1").arg(i / 500, 2, 10, QLatin1Char('0'));
        QDir().mkpath(sub);
        const QString path = sub + QStringLiteral("/clip %1.mp4").arg(i, 5, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(clip).constData(), QFile::encodeName(path).constData()) != 0)
            QFile::copy(clip, path);
        paths.append(path);
    }
    QFile state(support.filePath("state.json"));
    state.open(QIODevice::WriteOnly);
    state.write(QJsonDocument(QJsonObject{{"person", "Anna"},
                                          {"favoritesMigrated", true},
                                          {"metadataSeparated", true},
                                          {"showThumbnails", true},
                                          {"playlistStyle", "list"},
                                          {"playlistWidth", 320}})
                    .toJson());
    state.close();

    brc::BrindlecastApp program(support.path());
    if (!program.showPlayerWindow())
        return 1;
    QQuickWindow* window = program.playerWindow();
    window->resize(1280, 800);
    window->show();
    program.app().player()->openFolder(videosFolder);
    QQuickItem* list = nullptr;
    if (!waitFor(
            [&] {
                return program.app().player()->playlist().size() == videos &&
                       (list = findItem(window->contentItem(), "playlistList"));
            },
            60000)) {
        std::printf("the playlist did not show\n");
        return 1;
    }
    program.app().player()->togglePlayPause();
    pump(1000);

    // Cold: no poster exists yet; the rows passed by cancel theirs.
    const Pass cold = fling(window, list, program.posters());
    report.value("cold pass: median frame", cold.medianMs, "ms");
    report.value("cold pass: 99th percentile frame", cold.p99Ms, "ms");
    report.value("cold pass: worst frame", cold.worstMs, "ms");
    report.value("cold pass: longest poster queue", cold.peakQueue, "requests");
    pump(2000);
    report.value("poster queue after the pass settled", program.posters()->waiting(), "requests");

    // Every poster on disk, as after the first scroll through a folder.
    QThreadPool pool;
    for (const QString& path : paths)
        pool.start([&support, path] { brc::generatePoster(support.path(), path, false); });
    pool.waitForDone();

    QFile qml(folder.filePath("Reference.qml"));
    qml.open(QIODevice::WriteOnly);
    qml.write(referenceQml);
    qml.close();
    QQuickView reference;
    reference.setResizeMode(QQuickView::SizeRootObjectToView);
    reference.setSource(QUrl::fromLocalFile(qml.fileName()));
    reference.resize(1280, 800);
    QQuickItem* referenceList = findItem(reference.rootObject(), "referenceList");
    if (!referenceList) {
        std::printf("the reference list did not load\n");
        return 1;
    }

    auto oursPass = [&] {
        reference.hide();
        window->show();
        window->raise();
        pump(300);
        return fling(window, list, program.posters());
    };
    auto referencePass = [&] {
        window->hide();
        reference.show();
        reference.raise();
        pump(300);
        return fling(&reference, referenceList, nullptr);
    };
    oursPass();
    referencePass();
    std::vector<double> oursMedians, oursP99, referenceMedians, referenceP99;
    double worst = 0, referenceWorst = 0;
    int peakQueue = 0;
    for (int i = 0; i < runs; ++i) {
        const Pass a = oursPass();
        const Pass b = referencePass();
        oursMedians.push_back(a.medianMs);
        oursP99.push_back(a.p99Ms);
        referenceMedians.push_back(b.medianMs);
        referenceP99.push_back(b.p99Ms);
        worst = std::max(worst, a.worstMs);
        referenceWorst = std::max(referenceWorst, b.worstMs);
        peakQueue = std::max(peakQueue, a.peakQueue);
    }
    report.pair("cached posters: median frame per pass", brc::bench::summarize(oursMedians),
                brc::bench::summarize(referenceMedians), 0);
    report.pair("cached posters: 99th percentile frame per pass", brc::bench::summarize(oursP99),
                brc::bench::summarize(referenceP99), 0);
    report.value("cached posters: worst frame of all passes", worst, "ms", worst > worstFrameGoalMs);
    // The same figure of the plain list in the same passes: a busy machine drops frames of both.
    report.value("  reference: worst frame of all passes", referenceWorst, "ms");
    report.value("cached posters: longest poster queue", peakQueue, "requests");
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
