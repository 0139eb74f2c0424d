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

#include "VolumeMap.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
    frames,        // frames and facts the AI reads from a video on a share
    folderChooser, // the folder chooser's subfolders
};

// The pool of that kind of work for local files. Never destroyed: destroying a pool waits for
// its threads, and one of them may be stuck on a share that does not answer.
QThreadPool& diskWorkPool(DiskWork kind);

// Runs the work on the pool of its kind. Returns at once.
void runDiskWork(DiskWork kind, std::function<void()> work);

// Runs work that reads or writes the file or folder at `path`: on the pool of its kind, or, when
// the path lies on a network volume, on that volume's pool of the kind. Returns at once.
void runDiskWork(DiskWork kind, const QString& path, std::function<void()> work);

// Works on a file on the calling thread, unless the file lies on a network volume: then `work`
// runs on that volume's pool of the kind and the calling thread waits for it, but only while
// `cancel` is not set. A caller that gives up gets none at once; the work is told to stop (the
// flag handed to it is set) and ends by itself, whenever the share lets it, and what it returns
// is dropped. So a thread that others wait for never waits on a share that stopped answering
// longer than it is let to.
template <class T>
std::optional<T> awaitDiskWork(DiskWork kind, const QString& path, const std::atomic_bool& cancel,
                               std::function<T(const std::atomic_bool& stop)> work)
{
    if (!networkVolumeOf(path)) {
        if (cancel)
            return std::nullopt;
        return work(cancel);
    }
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        bool finished = false;
        std::atomic_bool stop{false};
    };
    auto shared = std::make_shared<Shared>();
    runDiskWork(kind, path, [shared, work = std::move(work)] {
        T result = work(shared->stop);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // The flag may be set from anywhere: it is looked at a few times a second.
    while (!shared->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->finished; })) {
        if (cancel) {
            shared->stop = true;
            return std::nullopt;
        }
    }
    return std::move(shared->result);
}

// Waits until every disk pool is idle, at most `timeoutMs` in all (no limit for a negative value);
// false when one was still busy.
bool waitForDiskWork(int timeoutMs = -1);

// The same for the pools of local files alone: work on network volumes is not waited for.
bool waitForLocalDiskWork(int timeoutMs = -1);

} // namespace brc
