#pragma once
// Speech to text for the speech pass: 16 kHz mono samples in, timed text segments out.
//
// SpeechTranscriber is a thin adapter over a speech recognizer (the "kit": PocketSphinx with the
// CMU en-us model, loaded from the speech model folder): it checks the folder, loads the
// recognizer once, runs it over all samples with a progress callback whose answer can stop it,
// and keeps the segments that hold text. A transcriber is made for one run together with its
// CancelFlag; raising the flag stops the recognizer within one audio feed (128 ms of sound).

#include <QList>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace brc {

// The stop flag of one transcription run, shared between the one who stops and the work.
// It is only ever raised; a new run makes a new flag.
class CancelFlag {
public:
    void raise()
    {
        std::lock_guard guard(m_lock);
        m_raised = true;
    }
    bool raised() const
    {
        std::lock_guard guard(m_lock);
        return m_raised;
    }

private:
    mutable std::mutex m_lock;
    bool m_raised = false;
};

struct SpeechSegment {
    double start = 0; // seconds from the start of the audio
    double end = 0;
    QString text;
    bool operator==(const SpeechSegment&) const = default;
};

// Why the transcriber stopped; no user text of its own beyond a plain description.
struct SpeechError {
    enum class Kind { modelsMissing, failed, emptyAudio };
    Kind kind = Kind::failed;
    QString detail; // modelsMissing: the folder; failed: the lower-case reason

    static SpeechError modelsMissing(QString folder) { return {Kind::modelsMissing, std::move(folder)}; }
    static SpeechError failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    static SpeechError emptyAudio() { return {Kind::emptyAudio, {}}; }
    // "the speech model folder … is missing", the reason, or "no speech was heard".
    QString description() const;
    bool operator==(const SpeechError&) const = default;
};

// The run was stopped by its cancel flag.
struct SpeechCancelled {
    bool operator==(const SpeechCancelled&) const = default;
};

using SpeechFailure = std::variant<SpeechError, SpeechCancelled>;

struct SpeechTranscription {
    QList<SpeechSegment> segments;
    QString language;
};

// What the speech pass needs of a transcriber.
class SpeechTranscribing {
public:
    virtual ~SpeechTranscribing() = default;
    // The label stored as the source of every transcript line made from this transcriber.
    virtual QString source() const = 0;
    // The segments with text and the language, for all samples at once. `progress` receives the
    // index of each 30-second window of audio as the recognizer reaches it.
    virtual std::expected<SpeechTranscription, SpeechFailure>
    transcribe(std::span<const float> samples, const std::optional<QString>& language,
               const std::function<void(int window)>& progress) = 0;
    // Raises the run's flag; safe from any thread at any time.
    virtual void cancel() = 0;
    // Makes sure the recognizer is loaded.
    virtual std::expected<void, SpeechFailure> loadModel() = 0;
    // The flag of this transcriber's run, checked by the pass between its steps.
    virtual std::shared_ptr<CancelFlag> cancelFlag() const = 0;
};

// ---- the recognizer ("kit") behind the transcriber

// Words the recogniser itself gives a posterior probability below this are left out of the text;
// each run of them reads doubtedWordsMark, and a line of nothing else is still written down.
// Chosen on twelve known sentences read by espeak-ng (tests/evidence/data/known_sentences.txt):
// at 0.1 the share of shown words that were said rises from 0.65 to 0.71 while the balance of
// shown and said words (F1) stays within 0.01 of keeping every word; higher cut-offs show fewer
// wrong words (0.91 right at 0.5) but drop right ones faster (F1 0.58).
inline constexpr double keptWordPosterior = 0.1;
inline constexpr auto doubtedWordsMark = "\u2026";

struct SpeechRecognizerConfig {
    QString modelFolder;
    bool download = false; // models come only from the folder
    bool prewarm = true;   // loaded and ready when made
    double minWordPosterior = keptWordPosterior;
};

struct SpeechDecodingOptions {
    std::optional<QString> language;
    bool detectLanguage = true; // exactly when no language is given
};

struct SpeechRecognizerResult {
    QString language;
    QList<SpeechSegment> segments;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Recognizes all samples. `progress` is asked before every feed of audio with the index of
    // the 30-second window the feed lies in; answering false stops the run (SpeechCancelled).
    virtual std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
    transcribe(std::span<const float> samples, const SpeechDecodingOptions& options,
               const std::function<bool(int window)>& progress) = 0;
};

// Makes a recognizer from the configuration; none when it cannot be loaded.
using SpeechRecognizerFactory =
    std::function<std::unique_ptr<SpeechRecognizer>(const SpeechRecognizerConfig&)>;

// One word (or filler: silence, a breath, noise) of an utterance as the recogniser heard it.
struct HeardWord {
    QString text;
    int firstFrame = 0;
    int lastFrame = 0;    // inclusive
    double posterior = 0; // of a word; a filler has none
    bool filler = false;
};
// An utterance's words as transcript lines: a line ends at a longer pause once it holds a few
// words, and after sixteen words. A word the recogniser doubts (posterior below `minPosterior`)
// is more often invented than heard, so it is not written down; but it was heard where it stands:
// it counts for where lines start and end, and each run of such words reads doubtedWordsMark.
// A stretch of speech made only of doubted words so keeps a line with its time.
QList<SpeechSegment> speechLines(const std::vector<HeardWord>& heard, double minPosterior,
                                 int framesPerSecond);

// PocketSphinx with the model parts in the folder (see SpeechModel.h).
SpeechRecognizerFactory pocketSphinxFactory();

class SpeechTranscriber final : public SpeechTranscribing {
public:
    // The label of every transcript this program makes: the engine and its model (28 characters).
    static constexpr auto defaultSource = "PocketSphinx 0.8 / CMU en-US";

    SpeechTranscriber(QString modelsRoot, QString source,
                      SpeechRecognizerFactory factory = pocketSphinxFactory());

    QString source() const override { return m_source; }
    const QString& modelsRoot() const { return m_modelsRoot; }
    std::expected<SpeechTranscription, SpeechFailure>
    transcribe(std::span<const float> samples, const std::optional<QString>& language,
               const std::function<void(int window)>& progress) override;
    void cancel() override { m_cancelFlag->raise(); }
    std::expected<void, SpeechFailure> loadModel() override;
    std::shared_ptr<CancelFlag> cancelFlag() const override { return m_cancelFlag; }

    // Whether the recognizer is loaded.
    bool hasKit() const;
    // Frees the recognizer's models; the next run loads them again.
    void unloadModel();

private:
    // One flag for the transcriber's whole life: a stop asked for at any moment of the run,
    // even before the recognizer starts, is never lost.
    const std::shared_ptr<CancelFlag> m_cancelFlag = std::make_shared<CancelFlag>();
    QString m_modelsRoot;
    QString m_source;
    SpeechRecognizerFactory m_factory;
    mutable std::mutex m_kitLock;
    std::unique_ptr<SpeechRecognizer> m_kit;
};

} // namespace brc
