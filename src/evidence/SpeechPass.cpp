/*
 * Runs a video through revision check, audio probe, decoding, transcriber and store, and words the
 * progress and refusals shown to the user. SpeechPass::run does the cheap checks first and writes
 * only at the end, so every earlier return leaves the store untouched. The source revision is read
 * before the audio and again after the transcriber, which brackets the slow work. A stop comes
 * back as SpeechCancelled and a transcriber error as its own SpeechError, while the pass's own
 * failures become a SpeechPassRefusal.
 */
#include "SpeechPass.h"

#include "AudioExtraction.h"

#include <algorithm>
#include <cmath>

namespace brc {

QString clockText(double seconds)
{
    if (std::isinf(seconds) && seconds > 0)
        return QStringLiteral("--:--");
    // Rounding comes before the split into fields so that a carry reaches the minutes: 59.6
    // becomes 60 and reads "1:00", not "0:60". NaN and negative infinity also end up as 0 here,
    // which keeps the cast below defined.
    const double rounded = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0;
    const auto whole = static_cast<long long>(rounded);
    if (whole < 3600)
        return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    // For example, 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

QString SpeechProgress::text() const
{
    if (total > 0)
        return stage + QStringLiteral("… ") + clockText(done) + QStringLiteral(" / ") + clockText(total);
    return stage + QStringLiteral("…");
}

QString SpeechPassRefusal::message() const
{
    switch (kind) {
    case Kind::modelsMissing:
        return QStringLiteral("The speech model is not downloaded. Install it in Settings ▸ AI.");
    case Kind::failed:
        return QStringLiteral("Transcribing stopped: ") + detail;
    case Kind::noAudioTrack:
        return QStringLiteral("This video has no sound.");
    case Kind::changedWhileRunning:
        return QStringLiteral(
            "This video changed while it was being transcribed, so nothing was saved. Try again.");
    case Kind::cancelled:
        return QStringLiteral("Transcribing was cancelled.");
    }
    return {};
}

SpeechPass::SpeechPass(std::shared_ptr<SpeechTranscribing> transcriber, std::shared_ptr<EvidenceStore> store,
                       std::optional<QString> language)
    : m_transcriber(std::move(transcriber)), m_store(std::move(store)), m_language(std::move(language))
{
}

std::expected<SpeechPassResult, SpeechPassFailure>
SpeechPass::run(const QString& path, const std::function<void(const SpeechProgress&)>& progress)
{
    const auto report = [&](const SpeechProgress& value) {
        if (progress)
            progress(value);
    };
    const auto refuse = [](SpeechPassRefusal refusal) { return std::unexpected(SpeechPassFailure(refusal)); };
    // The run's one stop flag: whenever it is raised, the pass ends before writing anything.
    const std::shared_ptr<CancelFlag> flag = m_transcriber->cancelFlag();
    // A transcriber may return no flag; the pass then counts as not stopped.
    const auto stopped = [&flag] { return flag && flag->raised(); };

    const auto startRevision = readSourceRevision(path);
    if (!startRevision)
        return refuse(SpeechPassRefusal::failed(QStringLiteral("the file could not be read")));
    const auto probe = probeAudio(path);
    if (!probe)
        return refuse(SpeechPassRefusal::failed(QStringLiteral("its audio could not be read")));
    // A zero, negative or NaN duration becomes 0, the value SpeechProgress::text takes as unknown
    // and shows without clock times.
    const double duration = probe->duration > 0 ? probe->duration : 0;
    if (!probe->hasAudio)
        return refuse(SpeechPassRefusal::of(SpeechPassRefusal::Kind::noAudioTrack));

    report({QLatin1String(SpeechProgress::readingStage), 0, duration, 0});
    if (stopped())
        return std::unexpected(SpeechCancelled{});
    const auto samples = readAudioSamples(path);
    if (!samples)
        return refuse(SpeechPassRefusal::failed(QStringLiteral("its audio could not be decoded")));
    if (stopped())
        return std::unexpected(SpeechCancelled{});

    const auto transcription = m_transcriber->transcribe(*samples, m_language, [&](int window) {
        // A window counts as done once it is reached, capped at the length: in a 75-second video,
        // window 0 reports 30 and window 2 reports min(90, 75) = 75. With an unknown length the
        // cap makes it 0.
        report({QLatin1String(SpeechProgress::transcribingStage),
                std::min(double(window + 1) * 30.0, duration), duration, 0});
    });
    if (!transcription) {
        if (std::holds_alternative<SpeechCancelled>(transcription.error()))
            return std::unexpected(SpeechCancelled{});
        // The cancelled case has returned above, so the variant must hold a SpeechError and
        // std::get cannot throw.
        return std::unexpected(std::get<SpeechError>(transcription.error()));
    }

    const auto endRevision = readSourceRevision(path);
    // Times are floating-point seconds, so a difference under a millisecond counts as equal. A
    // file that can no longer be read counts as changed.
    if (!endRevision || endRevision->bytes != startRevision->bytes ||
        std::fabs(endRevision->modifiedAt - startRevision->modifiedAt) >= 0.001)
        return refuse(SpeechPassRefusal::of(SpeechPassRefusal::Kind::changedWhileRunning));
    // This is the last look at the flag: a stop raised after it no longer prevents the write.
    if (stopped())
        return std::unexpected(SpeechCancelled{});

    QList<TranscriptLine> lines;
    lines.reserve(transcription->segments.size());
    for (const SpeechSegment& segment : transcription->segments)
        lines.append({std::nullopt, path, segment.start, segment.end, segment.text, transcription->language,
                      m_transcriber->source()});
    const auto written = m_store->replaceTranscript(lines, path, transcription->language);
    if (!written)
        return refuse(SpeechPassRefusal::failed(QStringLiteral("the transcript could not be saved")));

    report({QLatin1String(SpeechProgress::doneStage), duration, duration, *written});
    return SpeechPassResult{*written, transcription->language, duration};
}

} // namespace brc
