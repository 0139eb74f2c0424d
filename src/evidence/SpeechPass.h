#pragma once
// One transcription of one video into the open profile's evidence database: check the file and
// its sound, read the audio, have the transcriber turn it into timed lines, make sure the file
// did not change meanwhile, and replace the video's stored transcript with the new lines in one
// transaction. Until that last step nothing stored changes: a refusal, a failure or a stop
// keeps the old transcript.

#include "EvidenceStore.h"
#include "SpeechTranscriber.h"

#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace brc {

// "m:ss" under an hour, "h:mm:ss" from an hour, of the seconds rounded half away from zero; a
// negative time or one that is not a number counts as 0; an infinite one is "--:--".
QString clockText(double seconds);

struct SpeechProgress {
    static constexpr auto readingStage = "Reading the audio";
    static constexpr auto transcribingStage = "Transcribing";
    static constexpr auto doneStage = "Done";

    QString stage;
    double done = 0;  // seconds of the video dealt with
    double total = 0; // seconds of the video; 0 when unknown
    int lines = 0;    // lines written; 0 until the end

    // "Transcribing… 1:30 / 1:02:05", or "Transcribing…" while the length is unknown.
    QString text() const;
    bool operator==(const SpeechProgress&) const = default;
};

// Why the pass refused, with the sentence the user reads.
struct SpeechPassRefusal {
    enum class Kind { modelsMissing, failed, noAudioTrack, changedWhileRunning, cancelled };
    Kind kind = Kind::failed;
    QString detail; // failed: the lower-case reason

    static SpeechPassRefusal failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    static SpeechPassRefusal of(Kind kind) { return {kind, {}}; }
    QString message() const;
    bool operator==(const SpeechPassRefusal&) const = default;
};

using SpeechPassFailure = std::variant<SpeechPassRefusal, SpeechError, SpeechCancelled>;

struct SpeechPassResult {
    int lines = 0;
    QString language;
    double seconds = 0; // the probed duration; 0 when unknown
};

class SpeechPass {
public:
    // `language` absent lets the transcriber detect it.
    SpeechPass(std::shared_ptr<SpeechTranscribing> transcriber, std::shared_ptr<EvidenceStore> store,
               std::optional<QString> language);

    // Runs on the caller's thread. `progress` is called from this thread and from the
    // recognizer's; it must be quick.
    std::expected<SpeechPassResult, SpeechPassFailure>
    run(const QString& path, const std::function<void(const SpeechProgress&)>& progress);

private:
    std::shared_ptr<SpeechTranscribing> m_transcriber;
    std::shared_ptr<EvidenceStore> m_store;
    std::optional<QString> m_language;
};

} // namespace brc
