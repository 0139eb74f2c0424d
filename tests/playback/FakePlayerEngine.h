#pragma once
// A player engine that plays nothing: it records what it was asked and lets a test say when a
// file ends, fails or reports a time.

#include "playback/PlayerEngine.h"

#include <QStringList>
#include <algorithm>

namespace brc::test {

class FakePlayerEngine final : public PlayerEngine {
public:
    struct Load {
        QString path;
        double start;
    };

    bool isPlaying() const override { return playing; }
    double duration() const override { return length; }
    double rate() const override { return m_rate; }
    void setRate(double rate) override { m_rate = rate; }
    int volume() const override { return m_volume; }
    void setVolume(int percent) override { m_volume = percent; }
    void load(const QString& path, double startAt) override
    {
        loads.append({path, startAt});
        loaded = path;
        playing = false;
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seek(double seconds) override
    {
        seeks.append(seconds);
        if (onTime)
            onTime(seconds);
    }
    void unload() override
    {
        loaded.clear();
        playing = false;
    }

    // What a real engine does at the end of a file: it stops on the last frame and says so.
    void finish()
    {
        playing = false;
        if (onEnded)
            onEnded();
    }
    void fail(const QString& reason)
    {
        playing = false;
        if (onFailed)
            onFailed(reason);
    }
    QStringList loadedPaths() const
    {
        QStringList paths;
        for (const Load& load : loads)
            paths.append(load.path);
        return paths;
    }

    QList<Load> loads;
    QList<double> seeks;
    QString loaded;
    bool playing = false;
    double length = 0;

private:
    double m_rate = 1.0;
    int m_volume = 100;
};

} // namespace brc::test
