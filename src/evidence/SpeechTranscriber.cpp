/*
 * Turns audio samples into text segments through a recognizer that is made on first need and then
 * kept in m_kit. transcribe calls loadModel itself, so loading beforehand only moves the wait.
 * During recognition the kit keeps calling back into transcribe, which uses that one callback both
 * to pass on progress and to answer whether to go on. m_kitLock guards the m_kit pointer, which
 * loadModel fills and unloadModel empties.
 */
#include "SpeechTranscriber.h"

#include <QDir>
#include <QFileInfo>

namespace brc {

QString SpeechError::description() const
{
    switch (kind) {
    case Kind::modelsMissing:
        return QStringLiteral("the speech model folder ") + detail + QStringLiteral(" is missing");
    case Kind::failed:
        return detail;
    case Kind::emptyAudio:
        return QStringLiteral("no speech was heard");
    }
    return {};
}

SpeechTranscriber::SpeechTranscriber(QString modelsRoot, QString source, SpeechRecognizerFactory factory)
    : m_modelsRoot(std::move(modelsRoot)), m_source(std::move(source)), m_factory(std::move(factory))
{
}

bool SpeechTranscriber::hasKit() const
{
    std::lock_guard guard(m_kitLock);
    return m_kit != nullptr;
}

void SpeechTranscriber::unloadModel()
{
    // Declared outside the locked block so that the recognizer is destroyed after the lock is
    // released; hasKit need not wait while the models are freed.
    std::unique_ptr<SpeechRecognizer> kit;
    {
        std::lock_guard guard(m_kitLock);
        kit = std::move(m_kit);
    }
}

std::expected<void, SpeechFailure> SpeechTranscriber::loadModel()
{
    // The lock is held for the whole load, so two callers at once cannot make two recognizers: the
    // second waits and then finds m_kit set.
    std::lock_guard guard(m_kitLock);
    if (m_kit)
        return {};
    if (!QFileInfo(m_modelsRoot).isDir())
        return std::unexpected(SpeechError::modelsMissing(m_modelsRoot));
    const SpeechRecognizerConfig config{m_modelsRoot, false, true};
    m_kit = m_factory ? m_factory(config) : nullptr;
    if (!m_kit)
        return std::unexpected(SpeechError::failed(QStringLiteral("the speech model could not be loaded")));
    return {};
}

std::expected<SpeechTranscription, SpeechFailure>
SpeechTranscriber::transcribe(std::span<const float> samples, const std::optional<QString>& language,
                              const std::function<void(int window)>& progress)
{
    if (samples.empty())
        return std::unexpected(SpeechError::emptyAudio());
    // The flag is never lowered, so after a cancel later runs end here too, before any model is
    // loaded.
    if (m_cancelFlag->raised())
        return std::unexpected(SpeechCancelled{});
    if (auto loaded = loadModel(); !loaded)
        return std::unexpected(loaded.error());
    SpeechRecognizer* kit = nullptr;
    {
        std::lock_guard guard(m_kitLock);
        kit = m_kit.get();
    }

    const SpeechDecodingOptions options{language, !language.has_value()};
    // Starts below every real index so that window 0 is reported. Several feeds fall in one
    // window: calls with 0, 0, 0, 1 pass on only 0 and 1.
    int lastWindow = -1;
    const auto answer = [&](int window) {
        if (m_cancelFlag->raised())
            return false;
        if (progress && window != lastWindow)
            progress(window);
        lastWindow = window;
        return true;
    };
    auto results = kit->transcribe(samples, options, answer);
    if (!results) {
        if (std::holds_alternative<SpeechCancelled>(results.error()))
            return std::unexpected(SpeechCancelled{});
        return std::unexpected(SpeechError::failed(QStringLiteral("transcription failed")));
    }
    // A stop that came while the recognizer finished still counts: its results are dropped.
    if (m_cancelFlag->raised())
        return std::unexpected(SpeechCancelled{});

    SpeechTranscription transcription;
    for (const SpeechRecognizerResult& result : *results) {
        for (const SpeechSegment& segment : result.segments) {
            // Trimming serves only the test; a kept segment retains its text and spacing
            // unchanged.
            if (!segment.text.trimmed().isEmpty())
                transcription.segments.append(segment);
        }
    }
    if (transcription.segments.isEmpty())
        return std::unexpected(SpeechError::emptyAudio());
    transcription.language = results->isEmpty() ? QString() : results->first().language;
    return transcription;
}

} // namespace brc
