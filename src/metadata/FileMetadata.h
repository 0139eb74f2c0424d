#pragma once
// What a video file says about itself, read in process with FFmpeg: the recording device's make
// and model, the first video track's stored size and frame rate, and the ISO 6709 location as
// QuickTime and MP4 files carry it. Reading never fails: what cannot be read stays empty.

#include <QString>
#include <optional>

namespace brc {

struct FileMetadata {
    std::optional<QString> make;
    std::optional<QString> model;
    int width = 0; // the first video track's stored size (no rotation applied); 0 when unknown
    int height = 0;
    double fps = 0; // the first video track's nominal frame rate; 0 when unknown
    std::optional<QString> iso6709;
    // Filled later from iso6709 by the place names; absent when read.
    std::optional<QString> city;
    std::optional<QString> country;
    bool operator==(const FileMetadata&) const = default;
};

// Opens the file once and reads its metadata. Only regular files are opened (a pipe or a device
// named like a video would block the reader). Safe to call from any thread.
FileMetadata readMetadata(const QString& path);

} // namespace brc
