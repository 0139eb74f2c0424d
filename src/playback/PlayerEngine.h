#pragma once
// The program's interface of a player engine: one file at a time, started at a remembered
// position, with the position, the end of the file and a failure reported back. Every call and
// every callback happens on the GUI thread.

#include <QString>
#include <functional>

namespace brc {

class PlayerEngine {
public:
    virtual ~PlayerEngine() = default;

    // Called when the current file has played to its end (the engine then stays paused on its
    // last frame and never advances by itself).
    std::function<void()> onEnded;
    // The playing position in seconds: four times a second while playing, and at once after
    // every seek (with the seek's target).
    std::function<void(double)> onTime;
    // The current file cannot be played; the text says why.
    std::function<void(const QString&)> onFailed;
    // The file the engine was asked to leave (by the next load or an unload) had stopped
    // answering: a read of it was still waiting on its share. The engine went on without it.
    // Told after the call that left it, with the file's path.
    std::function<void(const QString&)> onAbandoned;

    // Whether the picture is moving now (false after the end of a file, even when playing was
    // wanted).
    virtual bool isPlaying() const = 0;
    // The current file's length in seconds, or 0 while unknown or with no file.
    virtual double duration() const = 0;

    // Playback speed, applied whenever playback starts; applied at once while playing.
    virtual double rate() const = 0;
    virtual void setRate(double rate) = 0;
    // Loudness in percent; values outside 0…100 are clamped when applied, stored as given.
    virtual int volume() const = 0;
    virtual void setVolume(int percent) = 0;

    // Loads a file; once it is ready it seeks exactly to startAt (when above 0). Does not start
    // playback by itself.
    virtual void load(const QString& path, double startAt) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Exact seek, clamped to 0…duration (not limited above while the duration is unknown).
    virtual void seek(double seconds) = 0;
    // Drops the current file; no report of it arrives afterwards.
    virtual void unload() = 0;
};

} // namespace brc
