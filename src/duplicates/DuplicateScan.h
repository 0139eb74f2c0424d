#pragma once
// The duplicate scan's file work, off the GUI thread: list the video files of the scan's
// folders, fingerprint those whose size another listed video shares (reusing current records),
// drop the records of listed videos whose size is unique, and optionally hash whole files to
// confirm the sets (read together with their fingerprints, so that no byte is read twice). Works
// on its own copy of the fingerprint index.

#include "library/PrintEntry.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace brc {

struct ScanRun {
    QStringList folders;
    bool verify = false;
    QHash<QString, PrintEntry> table;
    // Raised to stop the run at its next file.
    const std::atomic<bool>* stop = nullptr;
    // Receives the status texts; called on the scan's thread.
    std::function<void(const QString&)> report;
    // How many files are fingerprinted or hashed at once.
    int parallel = 4;
};

// The threads a scan reads with on this computer: two at least, three at most. Reading and
// hashing is bound by memory and the page cache, and each thread added costs processor time: a
// warm verified scan of 2 GB took about 5 % more of it with four threads than with three, and
// ended barely sooner.
int scanThreads();

struct ScanOutcome {
    QHash<QString, PrintEntry> table;
    int listed = 0;
    bool stopped = false;
};

// Runs the whole scan and returns the new index and the number of video files listed (each file
// once, however many paths lead to it). A stop during listing returns the table as given; during
// fingerprinting or hashing, the records taken so far (without the pruning).
ScanOutcome runScan(ScanRun run);

// The status texts of a scan.
namespace scanStatus {
QString listed(int count);
QString shareASize(int shared, int listed);
QString fingerprinting(int index, int shared);
QString verifying(int done, int total);
inline const QString addFolder = QStringLiteral("Add a folder to scan.");
inline const QString listing = QStringLiteral("Listing files…");
inline const QString stopping = QStringLiteral("Stopping…");
inline const QString done = QStringLiteral("Done.");
inline const QString stopped =
    QStringLiteral("Stopped — fingerprints taken are kept, and the scan still shows its last full run.");
} // namespace scanStatus

} // namespace brc
