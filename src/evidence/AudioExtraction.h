#pragma once
// Reading a video's sound for speech recognition, in process with FFmpeg: whether the file has
// an audio track and how long it plays, and its first audio track decoded to one flat list of
// 16 kHz mono samples. The failures carry no user text: the speech pass words its own.

#include <QString>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace brc {

inline constexpr int speechSampleRate = 16000;

struct AudioProbe {
    bool hasAudio = false;
    int channels = 0;      // of the first audio track; 0 without one
    double sampleRate = 0; // Hz, of the first audio track; 0 without one
    double duration = 0;   // seconds; 0 when unknown
};

struct AudioExtractionError {
    enum class Kind { unreadable, noAudioTrack, emptyAudio, badRange };
    Kind kind = Kind::unreadable;
    QString reason; // unreadable only

    bool operator==(const AudioExtractionError&) const = default;
};

// One 16-bit PCM sample as a float: the sample times 2^-15.
inline float pcm16ToFloat(std::int16_t sample)
{
    return float(sample) * (1.0f / 32768.0f);
}

// Whether the file has an audio track, its first track's format, and the file's duration. Only
// a missing or unreadable file fails.
std::expected<AudioProbe, AudioExtractionError> probeAudio(const QString& path);

// The first audio track as 16 kHz mono samples (16-bit precision, as floats), the whole track
// or from `start` to `end` seconds (both given, 0 <= start < end; else badRange). Sample k lies
// k / 16 kHz after the file's start (of a range: after `start`), where the player shows it: a
// track that starts late is preceded by silence, and holes in its timestamps are filled with it.
std::expected<std::vector<float>, AudioExtractionError>
readAudioSamples(const QString& path, std::optional<double> start = std::nullopt,
                 std::optional<double> end = std::nullopt);

} // namespace brc
