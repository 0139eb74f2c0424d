// The speech recognizer behind SpeechTranscriber: PocketSphinx 0.8 with the CMU en-us acoustic
// model, dictionary and language model of the speech model folder. It decodes the samples in
// feeds of 128 ms, ends an utterance where its voice-activity detector hears silence, and cuts
// the words of an utterance into lines at its longer pauses.

#include "SpeechModel.h"
#include "SpeechTranscriber.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <vector>

namespace brc {

namespace {

constexpr std::size_t feedSamples = 2048; // 128 ms at 16 kHz
constexpr int windowSeconds = 30;
constexpr auto maxActiveHmms = "5000";

bool isFiller(const char* word)
{
    return !word || !*word || word[0] == '<' || word[0] == '[';
}

// "probably(2)" names the second pronunciation of "probably".
QString plainWord(const char* word)
{
    QString text = QString::fromUtf8(word);
    const qsizetype paren = text.indexOf(QLatin1Char('('));
    if (paren > 0 && text.endsWith(QLatin1Char(')')))
        text.truncate(paren);
    return text;
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    PocketSphinxRecognizer(cmd_ln_t* config, ps_decoder_t* decoder, double minPosterior)
        : m_config(config), m_decoder(decoder), m_minPosterior(minPosterior)
    {
        m_framesPerSecond = cmd_ln_int32_r(m_config, "-frate");
        if (m_framesPerSecond <= 0)
            m_framesPerSecond = 100;
    }
    ~PocketSphinxRecognizer() override
    {
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }
    PocketSphinxRecognizer(const PocketSphinxRecognizer&) = delete;
    PocketSphinxRecognizer& operator=(const PocketSphinxRecognizer&) = delete;

    std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
    transcribe(std::span<const float> samples, const SpeechDecodingOptions& options,
               const std::function<bool(int window)>& progress) override
    {
        Q_UNUSED(options); // the model knows one language
        SpeechRecognizerResult result;
        result.language = QStringLiteral("en");
        if (ps_start_stream(m_decoder) < 0 || ps_start_utt(m_decoder) < 0)
            return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
        std::vector<int16> pcm(feedSamples);
        bool inUtterance = false;
        for (std::size_t offset = 0; offset < samples.size(); offset += feedSamples) {
            if (progress && !progress(int(offset / (std::size_t(windowSeconds) * 16000)))) {
                ps_end_utt(m_decoder);
                return std::unexpected(SpeechCancelled{});
            }
            const std::size_t count = std::min(feedSamples, samples.size() - offset);
            for (std::size_t i = 0; i < count; ++i)
                pcm[i] = int16(std::clamp(std::lround(samples[offset + i] * 32768.0f), -32768L, 32767L));
            if (ps_process_raw(m_decoder, pcm.data(), count, FALSE, FALSE) < 0) {
                ps_end_utt(m_decoder);
                return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
            }
            const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
            if (inSpeech && !inUtterance)
                inUtterance = true;
            if (!inSpeech && inUtterance) {
                if (ps_end_utt(m_decoder) < 0)
                    return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
                collect(result.segments);
                if (ps_start_utt(m_decoder) < 0)
                    return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
                inUtterance = false;
            }
        }
        if (ps_end_utt(m_decoder) < 0)
            return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
        collect(result.segments);
        return QList<SpeechRecognizerResult>{result};
    }

private:
    // The words of the utterance just ended, as lines.
    void collect(QList<SpeechSegment>& segments) const
    {
        std::vector<HeardWord> heard;
        // Works out the words' posterior probabilities over the utterance's lattice.
        ps_get_prob(m_decoder);
        logmath_t* logBase = ps_get_logmath(m_decoder);
        for (ps_seg_t* seg = ps_seg_iter(m_decoder); seg; seg = ps_seg_next(seg)) {
            HeardWord word;
            ps_seg_frames(seg, &word.firstFrame, &word.lastFrame);
            const char* text = ps_seg_word(seg);
            word.filler = isFiller(text);
            if (!word.filler) {
                word.text = plainWord(text);
                int32 acoustic = 0, language = 0, backoff = 0;
                word.posterior = logmath_exp(logBase, ps_seg_prob(seg, &acoustic, &language, &backoff));
            }
            heard.push_back(std::move(word));
        }
        segments += speechLines(heard, m_minPosterior, m_framesPerSecond);
    }

    cmd_ln_t* m_config;
    ps_decoder_t* m_decoder;
    double m_minPosterior = 0;
    int m_framesPerSecond = 100;
};

} // namespace

QList<SpeechSegment> speechLines(const std::vector<HeardWord>& heard, double minPosterior,
                                 int framesPerSecond)
{
    // A line ends at a pause of this many seconds once it holds a few words, and at most words.
    constexpr double linePause = 0.3;
    constexpr int lineMinWords = 4;
    constexpr int lineMaxWords = 16;
    QList<SpeechSegment> lines;
    QStringList shown;
    int words = 0; // words of the line, doubted ones included
    bool doubting = false;
    int firstFrame = 0, lastFrame = 0;
    const auto close = [&]() {
        if (words == 0)
            return;
        lines.append({firstFrame / double(framesPerSecond), (lastFrame + 1) / double(framesPerSecond),
                      shown.join(QLatin1Char(' '))});
        shown.clear();
        words = 0;
        doubting = false;
    };
    for (const HeardWord& word : heard) {
        if (word.filler) {
            if ((word.lastFrame - word.firstFrame + 1) >= linePause * framesPerSecond &&
                words >= lineMinWords)
                close();
            continue;
        }
        if (words == 0)
            firstFrame = word.firstFrame;
        ++words;
        lastFrame = word.lastFrame;
        if (word.posterior < minPosterior) {
            if (!doubting)
                shown.append(QString::fromUtf8(doubtedWordsMark));
            doubting = true;
        } else {
            shown.append(word.text);
            doubting = false;
        }
        if (words >= lineMaxWords)
            close();
    }
    close();
    return lines;
}

SpeechRecognizerFactory pocketSphinxFactory()
{
    return [](const SpeechRecognizerConfig& config) -> std::unique_ptr<SpeechRecognizer> {
        if (!missingSpeechModelParts(config.modelFolder).isEmpty())
            return nullptr;
        const SpeechModelParts parts = speechModelParts(config.modelFolder);
        const QByteArray hmm = QFile::encodeName(parts.acousticModel);
        const QByteArray lm = QFile::encodeName(parts.languageModel);
        const QByteArray dict = QFile::encodeName(parts.dictionary);
        // The decoder's log would otherwise go to standard error.
        err_set_logfp(nullptr);
        // The first pass keeps at most maxActiveHmms of its best HMMs alive each frame. At the
        // default (30,000) some ten thousand live on read English and following them is most of
        // the decoding time. A cap of 5,000 takes about 40 % off it; over four 60-second clips
        // read by espeak-ng (630 words, with the twelve sentences of the word-doubt test) its
        // word error rate was the default's or a little better; 3,000 was faster still but lost
        // about half a point.
        cmd_ln_t* arguments =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                        dict.constData(), "-maxhmmpf", maxActiveHmms, "-logfn", "/dev/null", nullptr);
        if (!arguments)
            return nullptr;
        ps_decoder_t* decoder = ps_init(arguments);
        if (!decoder) {
            cmd_ln_free_r(arguments);
            return nullptr;
        }
        return std::make_unique<PocketSphinxRecognizer>(arguments, decoder, config.minWordPosterior);
    };
}

} // namespace brc
