// The whole-process side of the duplicates benchmarks: the duplicate scan, the full hash and the
// moved-files search, in a program that loads only what they need (as jdupes, openssl and find
// do), so that the comparison is of the work and not of loading the player's libraries.
//   duplicates_scan_tool --scan FOLDER 0|1       (verify off or on)
//   duplicates_scan_tool --hash FILE
//   duplicates_scan_tool --moved SHARE SUPPORT run|stop

#include "duplicates/DuplicateScan.h"
#include "duplicates/Fingerprints.h"
#include "duplicates/MovedScan.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int scanMain(const QString& folder, bool verify)
{
    brc::setMountTable(std::make_shared<brc::FixedMountTable>(QList<brc::MountedVolume>{}));
    brc::ScanRun run;
    run.folders = {folder};
    run.verify = verify;
    run.parallel = brc::scanThreads();
    const brc::ScanOutcome outcome = brc::runScan(run);
    std::printf("%d listed, %lld records\n", outcome.listed, qlonglong(outcome.table.size()));
    return 0;
}

int hashMain(const QString& file)
{
    const std::optional<QString> hash = brc::fullFileHash(file);
    std::printf("%s\n", qPrintable(hash.value_or("failed")));
    return hash ? 0 : 1;
}

// A library whose 20 tagged videos on the share "Media" are gone; their names are sought over the
// whole share (one of them is found, the rest are not).
int movedMain(const QString& share, const QString& support, bool stopEarly)
{
    brc::setMountTable(
        std::make_shared<brc::FixedMountTable>(QList<brc::MountedVolume>{{"Media", share, true}}));
    brc::Library library(support);
    for (int i = 0; i < 20; ++i)
        library.setTags({"Tag"}, share + QString("/gone/clip-%1.mp4").arg(i));
    brc::MovedScan scan;
    bool finished = false;
    QObject::connect(&scan, &brc::MovedScan::finished, [&] { finished = true; });
    const auto start = Clock::now();
    scan.start(library);
    if (stopEarly) {
        // Stop once the walk is well under way, and time until the walk has ended.
        while (scan.phase() != brc::MovedScan::Phase::indexing || scan.filesSeen() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto stopAt = Clock::now();
        scan.cancel();
        QThreadPool::globalInstance()->waitForDone();
        std::printf("%.6f\n", seconds(stopAt));
        return 0;
    }
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%s\n%.6f\n", qPrintable(scan.summary()), seconds(start));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QFile::decodeName(argv[i]));
    // The scan and the hash run on threads of their own and need no event loop: like the
    // references, the process does only that work.
    if (args.size() >= 4 && args[1] == "--scan")
        return scanMain(args[2], args[3] == "1");
    if (args.size() >= 3 && args[1] == "--hash")
        return hashMain(args[2]);
    QCoreApplication application(argc, argv);
    if (args.size() >= 5 && args[1] == "--moved")
        return movedMain(args[2], args[3], args[4] == "stop");
    std::fprintf(
        stderr,
        "usage: duplicates_scan_tool --scan FOLDER 0|1 | --hash FILE | --moved SHARE SUPPORT run|stop\n");
    return 2;
}
