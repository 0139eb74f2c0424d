// How many of the words said a transcript gets right, on speech anyone can make again: the twelve
// sentences of tests/evidence/data/known_sentences.txt read by espeak-ng with its own voice, at
// its own speed (175 words a minute), at 150 and at 130, each as a video of its own (a short
// clip) and all twelve in one video of about a minute (a long one), AAC at espeak-ng's 22,050 Hz
// beside a test picture. Each video is transcribed as the program does it (its sound read by
// readAudioSamples, a transcriber made for the run), against the same transcriber fed with
// ffmpeg's own conversion of the sound to 16 kHz mono: the two must hear the same, so our reading
// of the sound costs no words ("MISSED" when our word error rate is more than 0.02 above).
// PocketSphinx gives the same words run after run, so one run of each is the figure.
//
// Prints, per case, the word error rate, the share of the shown words that were said and the
// share of the said words that were shown ("175 wpm, short": a video a sentence at espeak-ng's
// own speed; "one": the twelve in one video); figures in bench_speech_words.json.

#include "BenchPairs.h"
#include "BuildPaths.h"
#include "SpeechFixtures.h"
#include "WordScore.h"
#include "evidence/AudioExtraction.h"
#include "evidence/SpeechTranscriber.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtEndian>
#include <string>

using namespace brc;
using namespace brc::test;

namespace {

// What the transcriber writes down for these samples, its lines joined.
std::optional<QString> transcript(const QString& models, const std::vector<float>& samples)
{
    SpeechTranscriber transcriber(models, SpeechTranscriber::defaultSource);
    const auto result = transcriber.transcribe(samples, std::nullopt, {});
    if (!result) {
        if (const auto* error = std::get_if<SpeechError>(&result.error());
            error && error->kind == SpeechError::Kind::emptyAudio)
            return QString();
        return std::nullopt;
    }
    QString text;
    for (const SpeechSegment& segment : result->segments)
        text += segment.text + QLatin1Char(' ');
    return text;
}

// ffmpeg's own 16 kHz mono conversion of the clip's sound, as floats.
std::optional<std::vector<float>> ffmpegSamples(const QString& clip, const QString& raw)
{
    if (!runTool("ffmpeg",
                 {"-loglevel", "error", "-y", "-i", clip, "-ac", "1", "-ar", "16000", "-f", "s16le", raw}))
        return std::nullopt;
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(std::size_t(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = pcm16ToFloat(qFromLittleEndian<qint16>(bytes.constData() + 2 * i));
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::useOutputFolder();
    bench::Report report("bench_speech_words");
    QFile file(QStringLiteral(BRC_SOURCE_DIR "/tests/evidence/data/known_sentences.txt"));
    if (!file.open(QIODevice::ReadOnly) ||
        !QFileInfo::exists(QString(installedSpeechModel) + "/en-us/mdef")) {
        report.fail("the known sentences or the installed speech model (pocketsphinx-en-us) are missing");
        report.write();
        return report.exitCode();
    }
    const QStringList sentences =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QTemporaryDir folder;
    const QString models = installSpeechModel(folder.path());

    for (const int wordsPerMinute : {0, 150, 130}) {
        const QString speed = wordsPerMinute ? QString("%1 words a minute").arg(wordsPerMinute)
                                             : QStringLiteral("espeak-ng's own speed");
        for (const bool oneVideo : {false, true}) {
            // The videos of this case, each with the sentences it holds.
            QList<QStringList> videos;
            if (oneVideo)
                videos.append(sentences);
            else
                for (const QString& sentence : sentences)
                    videos.append({sentence});
            WordScore ours, reference;
            bool measured = true;
            for (qsizetype i = 0; i < videos.size() && measured; ++i) {
                const QString clip = folder.filePath(QString("clip-%1.mp4").arg(i));
                const QString said = videos[i].join(QLatin1Char(' '));
                const auto made = makeTimedSpeechClip(clip, videos[i], {22050}, wordsPerMinute);
                const auto samples = readAudioSamples(clip);
                const auto converted = ffmpegSamples(clip, folder.filePath("clip.s16"));
                const auto heard = samples ? transcript(models, *samples) : std::nullopt;
                const auto heardReference = converted ? transcript(models, *converted) : std::nullopt;
                measured = made && heard && heardReference;
                if (measured) {
                    ours.add(said, *heard);
                    reference.add(said, *heardReference);
                }
            }
            const QString what =
                QString("%1, %2").arg(speed, oneVideo ? "all in one video" : "one video a sentence");
            if (!measured) {
                report.fail(QString("%1: a clip could not be made or transcribed").arg(what).toStdString());
                continue;
            }
            const bool missed = ours.wordErrorRate() > reference.wordErrorRate() + 0.02;
            std::printf("\n%s (%d words said)\n", qPrintable(what), ours.said);
            const std::string tag = QString("%1 wpm, %2: ")
                                        .arg(wordsPerMinute ? wordsPerMinute : 175)
                                        .arg(oneVideo ? "one" : "short")
                                        .toStdString();
            report.value(tag + "word error rate, ours", ours.wordErrorRate(), "", missed);
            report.value(tag + "word error rate, fed by ffmpeg", reference.wordErrorRate(), "");
            report.value(tag + "shown words said, ours", ours.shownRight(), "");
            report.value(tag + "shown words said, fed by ffmpeg", reference.shownRight(), "");
            report.value(tag + "said words shown, ours", ours.saidShown(), "");
            report.value(tag + "said words shown, fed by ffmpeg", reference.saidShown(), "");
        }
    }
    report.write();
    return report.exitCode();
}
