#pragma once
// How the player reads a video that lies on a network volume. mpv opens such a file through a
// stream protocol of the engine's own, and every open, stat and read of it runs on a thread the
// stream owns while mpv's thread waits for the answer. When the file is given up (mpv stops it,
// or the engine loads the next file), a call still waiting on a share that stopped answering
// returns an error at once, and the thread stuck in the share is left to end by itself once the
// share answers (it closes the file then). Read straight by mpv, such a file would hold mpv's own
// thread in the kernel, and mpv opens no other file before that thread comes back.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

struct mpv_handle;

namespace brc {

class ShareStreams {
public:
    // The protocol's name: mpv is handed "brcshare://" followed by the file's full path.
    static constexpr const char* protocol = "brcshare";
    // A call waiting this long on its file when the file is given up counts as not answered.
    static constexpr std::chrono::milliseconds unansweredAfter{1000};

    ShareStreams();
    // Gives up every stream; the core it was added to must be gone first (mpv calls the streams
    // until it has closed them).
    ~ShareStreams();
    ShareStreams(const ShareStreams&) = delete;
    ShareStreams& operator=(const ShareStreams&) = delete;

    // Adds the protocol to an mpv core; false when mpv refused it.
    bool addTo(mpv_handle* mpv);

    // What mpv is to open for a file (its full path): the protocol's address for a file on a
    // network volume, the file's own name (its bytes on disk) for any other.
    static QByteArray addressOf(const QString& path);

    // Gives up every stream opened so far: a call waiting on its file fails now, and so does every
    // later call. True when one of them had been waiting on its file for unansweredAfter or more.
    bool giveUpAll();

    // The streams open now, which mpv's open callback adds to.
    struct Registry;

private:
    std::shared_ptr<Registry> m_registry;
};

} // namespace brc
