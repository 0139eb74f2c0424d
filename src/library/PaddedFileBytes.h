#pragma once
// A file's bytes followed by zeroed padding, in pages of their own: the JSON parser reads them in
// place instead of copying them into a padded buffer of its own, and the pages go back to the
// system whole when the bytes are let go. A large file read through the allocator instead leaves
// its mark on it: glibc raises its mmap threshold to the size of the largest block it gives back
// (up to 32 MiB), so every later block below that size is kept in the heap, where memory freed
// stays resident.

#include "JsonFile.h"

#include <QString>
#include <cstddef>
#include <expected>
#include <string_view>

namespace brc {

class PaddedFileBytes {
public:
    // The zeroed bytes readable after the end of bytes().
    static constexpr size_t padding = 64;

    // The whole file at `path`; missing when there is none, unreadable when it is a folder or
    // cannot be read.
    static std::expected<PaddedFileBytes, ReadProblem> read(const QString& path);

    PaddedFileBytes(PaddedFileBytes&& other) noexcept;
    PaddedFileBytes& operator=(PaddedFileBytes&& other) noexcept;
    PaddedFileBytes(const PaddedFileBytes&) = delete;
    PaddedFileBytes& operator=(const PaddedFileBytes&) = delete;
    ~PaddedFileBytes();

    std::string_view bytes() const { return {m_data, m_size}; }

private:
    PaddedFileBytes() = default;

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};

} // namespace brc
