#pragma once
// Spoken clips made by the tests: espeak-ng reads known sentences, ffmpeg puts the speech
// beside a small picture. Also a clip whose sound is silence, a clip without a sound track, and
// a speech model folder made of links to the installed CMU en-us model.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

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
