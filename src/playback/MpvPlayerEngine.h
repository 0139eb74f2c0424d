#pragma once
// The player engine on libmpv: one mpv core for the engine's whole life, driven and read from the
// GUI thread without ever waiting on the core (commands and reads are asynchronous; mpv's events
// are drained by a queued call when mpv signals that some are waiting). mpv reads a file on a
// network volume through ShareStreams, so a share that stops answering never holds the core:
// the next file plays at once.

#include "playback/PlayerEngine.h"
#include "playback/ShareStreams.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

struct mpv_handle;
struct mpv_event;

namespace brc {

class MpvPlayerEngine final : public QObject, public PlayerEngine {
    Q_OBJECT

public:
    enum class Output {
        // No picture and no sound (vo=null, ao=null): files still decode and play in real time.
        Headless,
        // The picture goes to a render context that the video surface makes on handle(). A file
        // loaded before renderContextMade() opens at once without its picture and stays paused;
        // its video track is taken once mpv can draw, and only then does it play.
        Window,
    };

    // Must be made on the GUI thread after the Qt application object (which resets the C locale
    // mpv depends on). When mpv cannot be started, every load reports a failure.
    explicit MpvPlayerEngine(Output output, QObject* parent = nullptr);
    // Stops and frees the mpv core. In window mode the render context on handle() must already
    // have been freed. Must not be called from inside one of the engine's callbacks.
    ~MpvPlayerEngine() override;

    // As PlayerEngine promises. play() at the end of a file keeps the wish to play without moving
    // the picture: it moves again after a seek back, or with the next file.
    bool isPlaying() const override;
    double duration() const override;
    double rate() const override { return m_rate; }
    void setRate(double rate) override;
    int volume() const override { return m_volume; }
    void setVolume(int percent) override;
    void load(const QString& path, double startAt) override;
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    void unload() override;

    // The mpv core, for the video surface's render context; null when mpv could not be started.
    mpv_handle* handle() const { return m_mpv; }
    // Window mode: the render context on handle() exists now. May be called on any thread (the
    // render thread that made it): the engine hears of it on the GUI thread.
    void renderContextMade();

private:
    // Where the current file stands, as far as the engine has been told by mpv.
    enum class Phase {
        None,    // no file
        Loading, // load asked for; mpv has not begun to open this file yet
        Opening, // mpv is opening the file
        Ready,   // the file is open and can be played and sought
        Failed,  // the file cannot be played; it stays the current file until the next load or unload
    };
    enum class RequestKind { Load, Seek, Time, Tracks };
    // What an asynchronous mpv request was for; its answer is dropped when the engine has moved on.
    struct Request {
        RequestKind kind;
        std::uint64_t generation;
        std::uint64_t seekEpoch;
    };
    void scheduleDrain();
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handleCommandReply(const mpv_event& event);
    void handleTimeReply(const mpv_event& event);
    void handleFileProperty(const mpv_event& event);
    void handleEndFile(const mpv_event& event);
    void handleTracksReply(const mpv_event& event);

    // Sends a load to mpv; a refusal fails the file after this call returns.
    void sendLoad(std::uint64_t id, const QByteArray& path, const QByteArray& options);
    void drawingBegan();
    void chooseHeldTracks(mpv_handle* client);
    void adoptChosenTrack();
    bool heldTrackChosen();
    void takeHeldTrack();
    void playHeldVideo();
    void loadHeldAgain();
    void sendSeek(double target);
    void pollTime();
    void forgetFile();
    // Gives up the reads of the file being left; tells of it when one was waiting on its share.
    void leaveFile();
    void reachEnd();
    void fail(const QString& text);

    void applyPause(bool paused);
    void applySpeed();
    void applyVolume();
    void updateTicker();
    std::uint64_t track(RequestKind kind);

    // Declared before the core, so that it outlives it: mpv calls the streams until it has closed them.
    ShareStreams m_streams;
    mpv_handle* m_mpv = nullptr;
    const Output m_output;
    // The file last loaded (empty after an unload).
    QString m_loadedPath;
    // Window mode: a thread on a client of its own chooses a held file's video track as soon as
    // mpv has listed the file's tracks, while the GUI thread may still be busy with the window.
    std::thread m_chooser;
    // Shared with the render thread, which takes a held video track as soon as it has made the
    // render context, and with the chooser.
    std::mutex m_drawMutex;
    bool m_canDraw = false; // the render context exists
    bool m_closing = false; // the core is going: the chooser sends nothing more
    // The playlist entry mpv opened the held file as, once the GUI thread has matched it to the
    // load (0 until then): a chosen track is taken only for this entry.
    std::int64_t m_heldEntry = 0;
    // The chooser's last choice: the entry mpv opened and loaded, and its video track (0: none).
    struct ChosenTrack {
        std::int64_t entry = 0;
        std::int64_t track = 0;
    };
    std::optional<ChosenTrack> m_chosen;
    // The held video track to take: unknown until mpv lists the file's tracks; 0 when the file
    // has none.
    std::optional<std::int64_t> m_heldTrack;
    bool m_heldTrackTaken = false;
    std::atomic<bool> m_drainQueued{false};

    double m_rate = 1.0;
    int m_volume = 100;
    // The caller's wish that playback runs (play sets it; pause and unload clear it).
    bool m_wantsPlaying = false;
    // Whether the picture is moving (or will as soon as the file is open); false once the file
    // has played to its end, until the next play.
    bool m_running = false;

    // Every load and unload starts a new generation; answers and events of older ones are dropped.
    std::uint64_t m_generation = 0;
    Phase m_phase = Phase::None;
    std::int64_t m_entryId = -1;
    std::uint64_t m_fileObserver = 0;
    double m_duration = 0;
    bool m_mpvAtEof = false;
    bool m_atEnd = false;
    // The current file was opened before mpv could draw: its video track is off and mpv stays
    // paused until the track is taken, so that no sound comes before the picture.
    bool m_videoHeld = false;
    // How that file was asked for, to open it again once mpv can draw when mpv has nothing to
    // play without the picture (`again`).
    struct HeldLoad {
        QByteArray path;
        QByteArray options;
        bool again = false;
    };
    std::optional<HeldLoad> m_heldLoad;

    // Every seek starts a new epoch; a position read before the seek took effect is dropped.
    std::uint64_t m_seekEpoch = 0;
    std::optional<double> m_seekWhenOpen;
    // Between a seek and mpv executing it, mpv still reports the old position.
    bool m_seekHeld = false;
    bool m_seekAccepted = false;
    bool m_timeInFlight = false;

    std::uint64_t m_nextRequest = 1;
    std::unordered_map<std::uint64_t, Request> m_requests;
    QTimer m_ticker;
};

} // namespace brc
