#pragma once
// Where work that can wait on a disk or a share runs: listing a folder to play, counting the
// videos of the sidebar's folders, walking folders for moved files, reading a video's facts for
// Video Info, the dates and sizes of the playlist's videos, posters and other quick looks at
// files. Each kind has a small pool of its own, never Qt's shared pool: that one is what Qt's
// own smooth image scaling and most of the program's short work wait on, and a share that stalls
// (sshfs hung, a server gone) holds a thread as long as it stalls. So a stalled folder holds only
// threads of its own kind, and faces, posters and everything else go on.
//
// Work on one file goes further: when the file lies on a network volume it runs on that volume's
// own pool of the kind, so work on a share that stopped answering never takes a thread from work
// on a local disk or on another share.

#include <QString>
#include <functional>

class QThreadPool;

namespace brc {

enum class DiskWork {
    folderListing, // a folder listed to play
    folderCounts,  // the sidebar's folder counts
    movedFiles,    // the walk for moved or vanished files
    videoInfo,     // Video Info's facts of one file
    fileDetails,   // the dates and sizes of the playlist's videos
    posters,       // posters and lengths read from videos on shares
    fileChecks,    // whether files are there, and other quick looks at a file
    libraryFiles,  // the library's own files in the support folder: undo, fingerprints, the lock
    shareWrites,   // what the library writes to the shares
    aiFiles,       // files the AI features read and write (frame vectors, training sets)
    metadata,      // Tag from Metadata's walk and its reading of each file's metadata
    duplicates,    // Find Duplicates' sizes, fingerprints and checks
};

// The pool of that kind of work for local files. Never destroyed: destroying a pool waits for
// its threads, and one of them may be stuck on a share that does not answer.
QThreadPool& diskWorkPool(DiskWork kind);

// Runs the work on the pool of its kind. Returns at once.
void runDiskWork(DiskWork kind, std::function<void()> work);

// Runs work that reads or writes the file or folder at `path`: on the pool of its kind, or, when
// the path lies on a network volume, on that volume's pool of the kind. Returns at once.
void runDiskWork(DiskWork kind, const QString& path, std::function<void()> work);

// Drops the work of that kind that has not started yet, on every volume.
void dropWaitingDiskWork(DiskWork kind);

// Waits until every disk pool is idle, at most `timeoutMs` in all (no limit for a negative value);
// false when one was still busy.
bool waitForDiskWork(int timeoutMs = -1);

// Waits until the local pool of one kind is idle, at most `timeoutMs` (no limit for a negative
// value); false when it was still busy. Work on network volumes is not waited for.
bool waitForLocalDiskWork(DiskWork kind, int timeoutMs = -1);

} // namespace brc
