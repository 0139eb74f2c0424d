// What the user sees of a tag change, in the real player window on the virtual display: the
// library sidebar, the playlist and the tag panel as the program shows them, a clip playing, and
// a profile of 100,000 and then 1,000,000 tagged videos. A tag the sidebar lists is typed into the
// tag panel and Return pressed: timed from the key press to the first frame that shows the tag's
// new count in its sidebar row. Beside it, in the same runs, each typed letter from its key press
// to the first frame that shows it in the entry. A frame shows a change when the scene was
// synchronised after the change (the render thread copies the items then) and swapped after that.
// Goal: the tag within 16 ms of a letter. Usage: bench_sidebar_window [--runs N].

#include "BenchPairs.h"
#include "WindowBench.h"
#include "app/BrindlecastApp.h"
#include "library/Library.h"
#include "library/TagStore.h"
#include "playback/PlaybackController.h"
#include "ui/shared/AppModel.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using brc::bench::findItem;
using brc::bench::pump;
using brc::bench::waitFor;

constexpr int tagCount = 300;
// The tag typed: listed in the sidebar's loose tags, near their top.
const QString typedTag = QStringLiteral("aa tag");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}


// A support folder with profile Anna: `videos` tagged videos, four tags each of 300, one of them
// the typed tag on every tenth video.
void makeSupport(const QString& support, int videos)
{
    QRandomGenerator random(7);
    QStringList vocabulary;
    for (int i = 0; i < tagCount; ++i)
        vocabulary.append(QString("tag %1").arg(i, 3, 10, QLatin1Char('0')));
    brc::TagStore tags;
    tags.reserve(videos);
    for (int i = 0; i < videos; ++i) {
        QStringList list;
        if (i % 10 == 0)
            list.append(typedTag);
        while (list.size() < 4) {
            const QString tag = vocabulary[int(random.bounded(tagCount))];
            if (!list.contains(tag))
                list.append(tag);
        }
        tags.insert(QString("/home/anna/Videos/%1/event %2/clip %3.mp4").arg(2015 + i % 9).arg(i / 40).arg(i),
                    list);
    }
    writeFile(support + "/profiles/anna.brcprofile/tags.json", brc::encodeTagStore(tags, true));
    writeFile(support + "/state.json", QJsonDocument(QJsonObject{{"person", "Anna"},
                                                                 {"favoritesMigrated", true},
                                                                 {"metadataSeparated", true},
                                                                 {"progress", QJsonObject{}},
                                                                 {"progressSeen", QJsonObject{}},
                                                                 {"recent", QJsonArray{}}})
                                           .toJson());
}

// Times from a start to the first frame swapped after a scene synchronised while `shows` held.
class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow* window) : m_window(window)
    {
        // Both run while the GUI thread waits for the render thread (or on the GUI thread itself).
        QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] {
                if (m_armed && !m_synced && m_shows && m_shows())
                    m_synced = true;
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                if (m_armed && m_synced && m_doneNs < 0)
                    m_doneNs = m_clock.nsecsElapsed();
            },
            Qt::DirectConnection);
    }

    // Runs `act` and returns the milliseconds to the frame that shows what `shows` looks for;
    // a negative number when no such frame came.
    double time(const std::function<void()>& act, std::function<bool()> shows)
    {
        m_shows = std::move(shows);
        m_synced = false;
        m_doneNs = -1;
        m_clock.start();
        m_armed = true;
        act();
        m_window->requestUpdate();
        const bool came = waitFor([&] { return m_doneNs >= 0; }, 10000);
        m_armed = false;
        return came ? double(m_doneNs) / 1e6 : -1;
    }

private:
    QQuickWindow* m_window;
    QElapsedTimer m_clock;
    std::function<bool()> m_shows;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_synced{false};
    std::atomic<qint64> m_doneNs{-1};
};

struct Outcome {
    brc::bench::Timing tag, letter;
    bool ok = false;
};

Outcome measure(int videos, const QString& clip, int runs)
{
    QTemporaryDir support;
    makeSupport(support.path(), videos);
    brc::BrindlecastApp program(support.path());
    Outcome outcome;
    if (!program.showPlayerWindow()) {
        std::printf("FAILED the player window did not load\n");
        return outcome;
    }
    QQuickWindow* window = program.playerWindow();
    window->show();
    brc::AppModel& app = program.app();
    brc::Library& library = program.library();
    app.player()->openPaths({clip});
    if (!waitFor([&] { return app.player()->currentPathText() == clip && !library.loading(); }, 300000)) {
        std::printf("FAILED the clip did not open or the library did not load\n");
        return outcome;
    }
    app.setShowLibrary(true);
    app.setShowTagPanel(true);
    pump(1500);
    QQuickItem* entry = nullptr;
    QQuickItem* list = nullptr;
    if (!waitFor(
            [&] {
                entry = findItem(window->contentItem(), "tagEntry");
                list = findItem(window->contentItem(), "librarySidebarList");
                return entry && entry->isVisible() && list;
            },
            20000)) {
        std::printf("FAILED the tag panel or the sidebar did not show\n");
        return outcome;
    }
    // The typed tag's row brought into view.
    const QString rowName = "sidebarRow:loose:" + typedTag;
    if (auto* model = qvariant_cast<QAbstractItemModel*>(list->property("model"))) {
        const int idRole = model->roleNames().key("rowId");
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(idRole).toString() == "loose:" + typedTag) {
                QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1));
                break;
            }
    }
    pump(500);
    const auto rowTitle = [&] {
        QQuickItem* row = findItem(list, rowName);
        return row ? row->property("title").toString() : QString();
    };
    if (rowTitle().isEmpty()) {
        std::printf("FAILED the typed tag's sidebar row did not show\n");
        return outcome;
    }

    FrameWatch watch(window);
    std::vector<double> tagRuns, letterRuns;
    for (int run = 0; run <= runs; ++run) { // the first run warms up
        entry->forceActiveFocus();
        pump(300);
        std::vector<double> letters;
        for (const QChar c : typedTag) {
            const QString before = entry->property("text").toString();
            letters.push_back(watch.time([&] { QTest::keyClick(window, c.toLatin1()); },
                                         [&] { return entry->property("text").toString() == before + c; }));
            pump(60);
        }
        const QString before = rowTitle();
        const double tag = watch.time([&] { QTest::keyClick(window, Qt::Key_Return); },
                                      [&] {
                                          const QString now = rowTitle();
                                          return !now.isEmpty() && now != before;
                                      });
        if (tag < 0 || std::any_of(letters.begin(), letters.end(), [](double ms) { return ms < 0; })) {
            std::printf("FAILED no frame showed the change (run %d)\n", run);
            return outcome;
        }
        std::sort(letters.begin(), letters.end());
        if (run > 0) {
            tagRuns.push_back(tag);
            letterRuns.push_back(letters[letters.size() / 2]);
        }
        std::printf("run %d at %d: tag to sidebar %.1f ms, letters median %.1f ms, slowest %.1f ms\n", run, videos,
                    tag, letters[letters.size() / 2], letters.back());
        // Back as it was, untimed.
        library.removeTag(typedTag, {clip});
        library.waitForSaves();
        pump(800);
    }
    outcome.tag = brc::bench::summarize(tagRuns);
    outcome.letter = brc::bench::summarize(letterRuns);
    outcome.ok = true;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication::setOrganizationName(QStringLiteral("Brindlecast"));
    QGuiApplication::setApplicationName(QStringLiteral("Brindlecast"));
    brc::BrindlecastApp::setUpSceneGraph();
    QGuiApplication app(argc, argv);
    brc::bench::useOutputFolder();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    brc::bench::Report report("bench-sidebar-window");

    QTemporaryDir folder;
    const QString clip = folder.filePath("beach day.mp4");
    if (QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=640x360:rate=25:duration=60", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", clip}) != 0) {
        std::printf("FAILED ffmpeg could not make the clip\n");
        return 1;
    }
    // BRC_BENCH_VIDEOS runs one smaller library instead (to try the benchmark out).
    const int trial = qEnvironmentVariableIntValue("BRC_BENCH_VIDEOS");
    for (const int videos : trial > 0 ? std::vector<int>{trial} : std::vector<int>{100000, 1000000}) {
        const Outcome outcome = measure(videos, clip, runs);
        if (!outcome.ok)
            continue;
        const std::string size = videos == 100000 ? "100,000" : videos == 1000000 ? "1,000,000" : std::to_string(videos);
        report.pair("tag typed to its count on screen at " + size + " vs a typed letter", outcome.tag,
                    outcome.letter, 0);
        const double beyond = outcome.tag.median - outcome.letter.median;
        report.value("tag to count on screen beyond a letter at " + size + ", medians", beyond,
                     "ms (goal < 16 ms)", beyond >= 16);
    }
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
