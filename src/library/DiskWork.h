#pragma once
// Where work that can wait on a disk or a share runs: listing a folder to play, counting the
// videos of the sidebar's folders, walking folders for moved files, reading a video's facts for
// Video Info. Each kind has a small pool of its own, never Qt's shared pool: that one is what Qt's
// own smooth image scaling and most of the program's short work wait on, and a share that stalls
// (sshfs hung, a server gone) holds a thread as long as it stalls. So a stalled folder holds only
// threads of its own kind, and faces, posters and everything else go on.

#include <functional>

class QThreadPool;

namespace brc {

enum class DiskWork {
    folderListing, // a folder listed to play
    folderCounts,  // the sidebar's folder counts
    movedFiles,    // the walk for moved or vanished files
    videoInfo,     // Video Info's facts of one file
};

// The pool of that kind of work. Never destroyed: destroying a pool waits for its threads, and
// one of them may be stuck on a share that does not answer.
QThreadPool& diskWorkPool(DiskWork kind);

// Runs the work on the pool of its kind. Returns at once.
void runDiskWork(DiskWork kind, std::function<void()> work);

// Waits until every disk pool is idle, at most `timeoutMs` in all (no limit for a negative value);
// false when one was still busy.
bool waitForDiskWork(int timeoutMs = -1);

} // namespace brc
