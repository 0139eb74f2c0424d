#pragma once
// Spoken clips made by the tests: espeak-ng reads known sentences, ffmpeg puts the speech
// beside a small picture. Also a clip whose sound is silence, a clip without a sound track, and
// a speech model folder made of links to the installed CMU en-us model.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <cstdlib>
#include <optional>

namespace brc::test {

// The installed model (Debian's pocketsphinx-en-us).
inline constexpr auto installedSpeechModel = "/usr/share/pocketsphinx/model/en-us";

inline bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The sentences read one after another, with `pause` seconds of silence before each; an MP4
// with a small still picture and AAC sound. False when a tool failed.
inline bool makeSpokenClip(const QString& path, const QStringList& sentences, double pause = 0.8)
{
    const QString dir = QFileInfo(path).absolutePath();
    QStringList inputs, filters;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString wav = QString("%1/.speech-%2.wav").arg(dir).arg(i);
        if (!runTool("espeak-ng", {"-v", "en-us+f2", "-s", "130", "-w", wav, sentences[i]}))
            return false;
        inputs << "-i" << wav;
        filters << QString("[%1:a]aresample=44100,adelay=%2:all=1[s%1]").arg(i).arg(int(pause * 1000));
    }
    QString concat;
    for (int i = 0; i < sentences.size(); ++i)
        concat += QString("[s%1]").arg(i);
    filters << concat + QString("concat=n=%1:v=0:a=1[speech]").arg(sentences.size());
    QStringList arguments{"-loglevel", "error", "-y"};
    arguments << inputs << "-f"
              << "lavfi"
              << "-i"
              << "color=c=navy:s=160x120:r=5"
              << "-filter_complex" << filters.join(';') << "-map" << QString("%1:v").arg(sentences.size())
              << "-map"
              << "[speech]"
              << "-shortest"
              << "-c:v"
              << "libx264"
              << "-preset"
              << "ultrafast"
              << "-pix_fmt"
              << "yuv420p"
              << "-c:a"
              << "aac"
              << "-ac"
              << "2" << path;
    return runTool("ffmpeg", arguments);
}

// Where one sentence read by espeak-ng lies in a clip: seconds from the clip's start.
struct SpokenSpan {
    double start = 0;
    double end = 0;
};

// How the sound of a clip made by makeTimedSpeechClip is stored.
struct TimedSpeechLayout {
    int sampleRate = 22050;   // of the sound track
    double soundStartsAt = 0; // the sound track starts this late after the picture
    bool holeInPause = false; // the first pause is cut out of the track, its timestamps kept
                              // (only a container that keeps them as they are: Matroska)
};

// The span of the sound in a 16-bit mono WAV file that espeak-ng wrote, in seconds from its
// start: from the first to the last sample above a whisper; its length when it holds none.
inline std::optional<SpokenSpan> voicedSpan(const QString& wav, double* length = nullptr)
{
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (bytes.size() < 44 || data < 0 || data + 8 > bytes.size())
        return std::nullopt;
    const auto rate = qFromLittleEndian<quint32>(bytes.constData() + 24);
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData() + data + 8);
    const qsizetype count = (bytes.size() - data - 8) / 2;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > 600) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (length)
        *length = double(count) / rate;
    if (first < 0 || rate == 0)
        return std::nullopt;
    return SpokenSpan{double(first) / rate, double(last + 1) / rate};
}

// A clip of a test picture and the sentences read by espeak-ng with its own voice and speed
// (`wordsPerMinute` 0), the first after a second of silence and each after two more, with two
// seconds after the last. Returns where the sentences' sound lies (on the picture's clock) and
// the clip's length; none when a tool failed.
inline std::optional<std::pair<QList<SpokenSpan>, double>>
makeTimedSpeechClip(const QString& path, const QStringList& sentences, const TimedSpeechLayout& layout,
                    int wordsPerMinute = 0)
{
    const QString dir = QFileInfo(path).absolutePath();
    QStringList inputs, filters, mixed;
    QList<SpokenSpan> spans;
    double at = 1.0;
    double firstPause[2] = {0, 0};
    for (int i = 0; i < sentences.size(); ++i) {
        const QString wav = QString("%1/.timed-%2.wav").arg(dir).arg(i);
        QStringList speak{"-w", wav};
        if (wordsPerMinute > 0)
            speak << "-s" << QString::number(wordsPerMinute);
        if (!runTool("espeak-ng", speak << sentences[i]))
            return std::nullopt;
        double length = 0;
        const auto voiced = voicedSpan(wav, &length);
        if (!voiced)
            return std::nullopt;
        spans.append({at + voiced->start + layout.soundStartsAt, at + voiced->end + layout.soundStartsAt});
        inputs << "-i" << wav;
        filters << QString("[%1:a]adelay=%2:all=1[s%1]").arg(i).arg(qRound(at * 1000));
        mixed << QString("[s%1]").arg(i);
        if (i == 0)
            firstPause[0] = at + voiced->end + 0.3;
        if (i == 1)
            firstPause[1] = at + voiced->start - 0.3;
        at += length + 2.0;
    }
    const double length = at + layout.soundStartsAt;
    QString sound = mixed.join(QString()) +
                    QString("amix=inputs=%1:duration=longest:normalize=0,apad,atrim=0:%2,aresample=%3")
                        .arg(sentences.size())
                        .arg(at)
                        .arg(layout.sampleRate);
    if (layout.holeInPause && firstPause[1] > firstPause[0])
        sound += QString(",aselect='not(between(t,%1,%2))'").arg(firstPause[0]).arg(firstPause[1]);
    if (layout.soundStartsAt > 0)
        sound += QString(",asetpts=PTS+%1/TB").arg(layout.soundStartsAt);
    filters << sound + "[speech]";
    QStringList arguments{"-loglevel", "error", "-y"};
    arguments << inputs << "-f"
              << "lavfi"
              << "-i" << QString("testsrc2=s=160x120:r=10:d=%1").arg(length) << "-filter_complex"
              << filters.join(';') << "-map" << QString("%1:v").arg(sentences.size()) << "-map"
              << "[speech]"
              << "-c:v"
              << "libx264"
              << "-preset"
              << "ultrafast"
              << "-pix_fmt"
              << "yuv420p"
              << "-c:a"
              << "aac" << path;
    if (!runTool("ffmpeg", arguments))
        return std::nullopt;
    return std::pair{spans, length};
}

// A clip whose sound track holds only silence.
inline bool makeSilentClip(const QString& path, int seconds = 3)
{
    return runTool("ffmpeg", {"-loglevel",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              QString("color=c=gray:s=160x120:r=5:d=%1").arg(seconds),
                              "-f",
                              "lavfi",
                              "-i",
                              QString("anullsrc=r=44100:cl=stereo:d=%1").arg(seconds),
                              "-shortest",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              path});
}

// A clip with a picture and no sound track.
inline bool makeClipWithoutSound(const QString& path, int seconds = 2)
{
    return runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              QString("testsrc=s=160x120:r=5:d=%1").arg(seconds), "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
}

// support/models/speech as the speech pack installs it, linked to the installed model.
inline QString installSpeechModel(const QString& support)
{
    const QString folder = QDir(support).filePath("models/speech");
    QDir().mkpath(folder);
    for (const char* part : {"en-us", "cmudict-en-us.dict", "en-us.lm.bin"})
        QFile::link(QDir(installedSpeechModel).filePath(part), QDir(folder).filePath(part));
    return folder;
}

} // namespace brc::test
