#pragma once
// The facts line of the duplicate preview: picture size, codec, length and file size, read with
// FFmpeg so that copies sharing a fingerprint can still be told apart.

#include <QString>
#include <cstdint>
#include <optional>

namespace brc {

// The display name of a video format's four-character code ("avc1" → "H.264"); other codes as
// their four characters, "video" when a byte is not ASCII.
QString codecDisplayName(std::uint32_t fourCC);

struct MediaFacts {
    std::optional<double> duration; // seconds; none when it could not be read
    bool hasVideo = false;
    double width = 0;
    double height = 0;
    std::optional<std::uint32_t> codec; // none when the format says nothing
};

// "1920×1080 · H.264 · 95s · 1.2 GB"; "95s · 1.2 GB" without a picture; the size alone when the
// length could not be read.
QString factsLine(const std::optional<MediaFacts>& facts, std::int64_t fileSize);

// Reads the facts of a file (slow: opens the container); none when it cannot be opened.
std::optional<MediaFacts> readMediaFacts(const QString& path);

} // namespace brc
