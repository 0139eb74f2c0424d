// The library sidebar after a change of tags: the library recounts its tags and the sidebar
// builds its rows and their counts (every heading group open), for 1,000, 10,000 and 100,000
// tagged videos with a few hundred tags under headings. Compared with the bare recount, which
// every tag change pays anyway, and with itself across the sizes to show the growth. Both sides
// run interleaved in this process (work against work).
//
// Then what the user waits for on the GUI thread at 100,000 and 1,000,000 videos: a tag added
// (the save handed to the writer thread included, which goes on writing while the next runs
// happen) until the sidebar's rows are rebuilt; and the hand-over of a library of 1,000,000
// videos read in the background to a window with the sidebar and the share catch-up the
// program starts (the window becoming active while the library is read, as at every start): the
// longest time the GUI thread could not run (a 1 ms beat's gap less only the sleep the loop's poll
// asked for: its busy time and every late wake-up, the time it waited for a processor while other
// threads, our own among them, held the cores), against the same of an idle event loop beating for
// as long; beside it, the longest single event the GUI thread delivers in the hand-over, the gaps
// whole, and the most one gap's polls overran their timeouts. The sidebar's rows are built and
// handed to their model, but no view draws them (bench_sidebar_window times the window). Usage:
// bench_sidebar [--runs N].

#include "BenchPairs.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareSyncController.h"
#include "ui/player/LibrarySidebar.h"
#include "ui/player/LibrarySidebarModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <glib.h>
#include <sys/resource.h>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int sizes[] = {1000, 10000, 100000};
constexpr int tagCount = 300;
const QStringList headings{"Place", "Person", "Event", "Pets", "Sport", "Food", "Trips", "Music"};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// A support folder with profile Anna: `videos` videos with four tags each (one in five also
// rated), 300 tags of which five in six are filed under eight headings, and date and camera
// readings.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<brc::Library> library;

    explicit Fixture(int videos)
    {
        QRandomGenerator random(7);
        QStringList vocabulary;
        QJsonObject groups;
        for (int i = 0; i < tagCount; ++i) {
            vocabulary.append(QString("tag %1").arg(i, 3, 10, QLatin1Char('0')));
            if (i % 6)
                groups.insert(vocabulary.last(), headings[i % headings.size()]);
        }
        brc::TagStore tags;
        brc::TagStore readings;
        tags.reserve(videos);
        readings.reserve(videos);
        const QStringList cameras{"iPhone 14 Pro", "GoPro HERO11", "DJI Mini 3", "4K", "HDR"};
        const QStringList months{"January", "March", "June", "August", "December"};
        for (int i = 0; i < videos; ++i) {
            const QString path =
                QString("/home/anna/Videos/%1/event %2/clip %3.mp4").arg(2015 + i % 9).arg(i / 40).arg(i);
            QStringList list;
            while (list.size() < 4) {
                const QString tag = vocabulary[int(random.bounded(tagCount))];
                if (!list.contains(tag))
                    list.append(tag);
            }
            if (i % 5 == 0)
                list.append(brc::starLabel(1 + int(random.bounded(5))));
            tags.insert(path, list);
            readings.insert(path, QStringList{QString("%1 %2").arg(months[i % 5]).arg(2015 + i % 9),
                                              cameras[i % cameras.size()]});
        }
        const QString bundle = dir.filePath("profiles/anna.brcprofile/");
        writeFile(bundle + "tags.json", brc::encodeTagStore(tags, false));
        writeFile(bundle + "headings.json", QJsonDocument(groups).toJson());
        // readings.json is {"facts": {key: [texts]}}: the same form as a tag store inside.
        writeFile(bundle + "readings.json", "{\"facts\":" + brc::encodeTagStore(readings, false) + "}");
        writeFile(dir.filePath("state.json"),
                  QJsonDocument(
                      QJsonObject{{"person", "Anna"},
                                  {"favoritesMigrated", true},
                                  {"metadataSeparated", true},
                                  {"progress", QJsonObject{}},
                                  {"progressSeen", QJsonObject{}},
                                  {"recent", QJsonArray{"/home/anna/Videos/2019", "/home/anna/Videos/2020"}},
                                  {"pinned", QJsonArray{"/home/anna/Videos/2015"}}})
                      .toJson());
    }
    QString support() const { return dir.path(); }
    brc::Library& open()
    {
        if (!library)
            library = std::make_unique<brc::Library>(dir.path());
        return *library;
    }
};

Fixture& fixture(int videos)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& slot = made[videos];
    if (!slot)
        slot = std::make_unique<Fixture>(videos);
    return *slot;
}

// Times each event the GUI thread delivers while `timing` is on and keeps the longest: the
// hand-over's own work, told apart from the gaps the machine's scheduling makes between events.
class EventTimingApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool timing = false;
    double longestMs = 0;
    std::string longestEvent;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing || m_depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        --m_depth;
        if (ms > longestMs) {
            longestMs = ms;
            longestEvent = std::string(receiver->metaObject()->className()) + " event " +
                           std::to_string(int(event->type()));
        }
        return handled;
    }

private:
    int m_depth = 0;
};

// The milliseconds the GUI thread has spent in the event loop's poll so far, and of them those
// beyond the timeout each poll asked for: the thread woken late, by this machine or because other
// threads kept it from a processor.
double sleptInPollMs = 0;
double lateInPollMs = 0;

gint timedPoll(GPollFD* fds, guint count, gint timeout)
{
    QElapsedTimer clock;
    clock.start();
    const gint ready = g_poll(fds, count, timeout);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    sleptInPollMs += ms;
    if (timeout >= 0)
        lateInPollMs += std::max(0.0, ms - timeout);
    return ready;
}

} // namespace

int main(int argc, char** argv)
{
    EventTimingApplication app(argc, argv);
    // Qt's event loop on this thread is GLib's default context: time its poll.
    g_main_context_set_poll_func(g_main_context_default(), timedPoll);
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());
    // Every heading group open, in a settings file of the benchmark's own.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QString open;
    for (const QString& heading : headings)
        open = brc::LibrarySidebar::withGroupOpen(open, heading, true);
    for (const char* section : {"Date", "Camera & Quality"})
        open = brc::LibrarySidebar::withGroupOpen(open, brc::LibrarySidebar::groupKey(section, true), true);
    QSettings("Brindlecast", "Brindlecast").setValue(brc::LibrarySidebarModel::openHeadingsKey, open);

    brc::bench::Report report("bench-sidebar");
    std::map<int, std::pair<brc::bench::Timing, brc::bench::Timing>> timings;
    for (int videos : sizes) {
        brc::Library& library = fixture(videos).open();
        brc::LibrarySidebarModel sidebar(library, nullptr, nullptr);
        timings[videos] = brc::bench::interleave(
            [&] {
                library.recountTags();
                sidebar.rebuild();
            },
            [&] { library.recountTags(); }, runs);
        // A tag edit must show in the sidebar within 50 ms at 100,000 videos.
        report.pair("recount and sidebar rows at " + std::to_string(videos) + " vs the bare recount",
                    timings[videos].first, timings[videos].second, videos == 100000 ? 50 : 0);
    }
    // Near-linear: at most twice the growth of the data.
    auto growth = [&](const std::string& label, double from, double to) {
        const double factor = from > 0 ? to / from : 0;
        report.value(label, factor, "x (data: 10x, goal <= 20x)", factor > 20);
    };
    growth("sidebar update growth 1,000 -> 10,000", timings[1000].first.median, timings[10000].first.median);
    growth("sidebar update growth 10,000 -> 100,000", timings[10000].first.median,
           timings[100000].first.median);
    growth("bare recount growth 10,000 -> 100,000", timings[10000].second.median,
           timings[100000].second.median);

    // A tag edit to the rebuilt rows, the save handed over; the bare recount beside it.
    for (int videos : {100000, 1000000}) {
        brc::Library& library = fixture(videos).open();
        brc::LibrarySidebarModel sidebar(library, nullptr, nullptr);
        const QString path = library.tags().constBegin().key();
        int n = 0;
        const auto edit = brc::bench::interleave(
            [&] {
                library.addTag(QString("edit %1").arg(n++), {brc::pathFromVideoKey(path)});
                sidebar.rebuild();
            },
            [&] { library.recountTags(); }, runs);
        library.waitForSaves();
        report.pair("tag edit to rows, save handed over, at " + std::to_string(videos) + " vs bare recount",
                    edit.first, edit.second, 16);
    }
    // Only the hand-over's library stays in memory from here.
    fixture(1000000).library.reset();
    fixture(100000).library.reset();

    // The hand-over: the longest gap between two turns of the GUI thread's event loop, from the
    // library's constructor returning (the window is up) to the library read in, counted, the
    // sidebar rebuilt from it and the shares caught up with, as the program does once it is in.
    // The reference is the same 1 ms beat on an idle event loop for as long as the hand-over
    // before it took: the gaps this machine's scheduling makes anyway.
    const QString support = fixture(1000000).support();
    // Beats every millisecond, in an event loop run as the program runs it, until `done` holds and
    // 200 ms more. Between two beats the GUI thread either sleeps in the event loop's poll or is
    // busy; what a gap holds beyond the sleep is time the thread was kept from its event loop
    // (the first gap counts from `from`, in ms on `clock`). The longest gap, the longest such busy
    // stretch and the most time one gap's polls overran their timeouts are returned.
    struct Gaps {
        double longest = 0;
        double longestBusy = 0;
        double longestLate = 0;
        // The gap less only the sleep the poll asked for: the time the thread was busy or wanted a
        // processor and did not get one (our own threads holding the cores among the reasons).
        double longestHeld = 0;
    };
    auto longestGaps = [](const QElapsedTimer& clock, double from, const std::function<bool()>& done) {
        Gaps gaps;
        double last = from;
        double sleptAtLast = sleptInPollMs;
        double lateAtLast = lateInPollMs;
        double doneAt = -1;
        QEventLoop loop;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            gaps.longest = std::max(gaps.longest, now - last);
            gaps.longestBusy = std::max(gaps.longestBusy, now - last - (sleptInPollMs - sleptAtLast));
            gaps.longestLate = std::max(gaps.longestLate, lateInPollMs - lateAtLast);
            gaps.longestHeld = std::max(gaps.longestHeld, now - last - (sleptInPollMs - sleptAtLast) +
                                                              (lateInPollMs - lateAtLast));
            last = now;
            sleptAtLast = sleptInPollMs;
            lateAtLast = lateInPollMs;
            if (doneAt < 0 && done())
                doneAt = now;
            if (doneAt >= 0 && now >= doneAt + 200)
                loop.quit();
        });
        beat.start();
        loop.exec();
        return gaps;
    };
    double lastHandOverMs = 0;
    std::vector<double> longestEvents, handOverGaps, idleGaps, handOverLate, idleLate;
    auto handOver = [&] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer clock;
        clock.start();
        brc::Library library(support, nullptr, brc::Library::Loading::inBackground);
        brc::LibrarySidebarModel sidebar(library, nullptr, nullptr);
        brc::ShareExchange shares(library);
        brc::ShareSyncController catchUp(shares, [](const QString&, const QString&) {});
        const double from = double(clock.nsecsElapsed()) / 1e6;
        // As the program does: the catch-up is started with the window, and the window becomes
        // active while the library is still read (counted: the first beat comes after it).
        catchUp.start();
        catchUp.appDidBecomeActive();
        app.timing = true;
        app.longestMs = 0;
        const Gaps gaps = longestGaps(clock, from, [&] { return !library.loading(); });
        app.timing = false;
        longestEvents.push_back(app.longestMs);
        handOverGaps.push_back(gaps.longest);
        handOverLate.push_back(gaps.longestLate);
        // Page faults are dear on a virtual machine: a loader taking many keeps the GUI thread waiting.
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("hand-over: longest time held %.3f ms (busy %.3f ms), longest gap %.3f ms, longest single "
                    "event %.3f ms (%s), %ld page faults\n",
                    gaps.longestHeld, gaps.longestBusy, gaps.longest, app.longestMs, app.longestEvent.c_str(),
                    after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt);
        lastHandOverMs = double(clock.nsecsElapsed()) / 1e6 - from;
        if (library.tags().size() != 1000000)
            std::printf("the hand-over did not bring the whole library\n");
        return gaps.longestHeld;
    };
    auto idleLoop = [&] {
        QElapsedTimer clock;
        clock.start();
        const double lasting = std::max(0.0, lastHandOverMs - 200);
        const Gaps gaps =
            longestGaps(clock, 0, [&] { return double(clock.nsecsElapsed()) / 1e6 >= lasting; });
        idleGaps.push_back(gaps.longest);
        idleLate.push_back(gaps.longestLate);
        return gaps.longestHeld;
    };
    const auto busy = brc::bench::interleaveMeasured(handOver, idleLoop, runs);
    report.pair("hand-over of 1,000,000 videos: longest time the GUI thread could not run (busy or waiting for "
                "a processor) vs an idle 1 ms loop as long",
                busy.first, busy.second, 16);
    // The warm-up runs are left out, as in the pair above.
    for (auto* values : {&longestEvents, &handOverGaps, &idleGaps, &handOverLate, &idleLate})
        values->erase(values->begin());
    const brc::bench::Timing events = brc::bench::summarize(longestEvents);
    report.value("hand-over: longest single GUI-thread event, median", events.median, "ms (goal < 16 ms)",
                 events.median >= 16);
    // The gaps whole, late wake-ups of the sleeping thread included: what this machine adds.
    report.pair("hand-over: longest gap between two beats (sleep included) vs the idle loop",
                brc::bench::summarize(handOverGaps), brc::bench::summarize(idleGaps), 0);
    // Of those, the wake-ups late beyond what the poll asked for: far more in the hand-over than in
    // the idle loop would be the program's own threads keeping the GUI thread from a processor.
    report.pair("hand-over: longest late wake-up in one gap vs the idle loop", brc::bench::summarize(handOverLate),
                brc::bench::summarize(idleLate), 0);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
