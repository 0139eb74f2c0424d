#pragma once
// Writes JSON text straight into a small buffer that is handed on to a sink in chunks, for the
// large files (a profile's tags, the fingerprint index): Qt's JSON writer would first build the
// whole document as a second copy in memory.

#include "JsonFile.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

namespace brc {

class JsonStreamWriter {
public:
    // `capacity` is the buffer handed on at a time; a writer of one short text takes a small one.
    explicit JsonStreamWriter(const ByteSink& sink, size_t capacity = size_t(1) << 18)
        : m_sink(sink), m_capacity(capacity)
    {
    }

    // Raw JSON text (punctuation, white space).
    void put(std::string_view text);
    // A string literal, UTF-8 encoded. A stray byte of a file name (a lone surrogate U+DC80…U+DCFF)
    // is written as its escape ("\udcff", as Qt's writer does), which the readers take back as
    // the same unit; any other lone surrogate becomes U+FFFD.
    void putString(std::u16string_view text);
    void putString(const QString& text)
    {
        putString(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size())));
    }
    // The same for text given as UTF-8, whose lone surrogates may be written as in WTF-8 (as
    // TagTable keeps its keys): the bytes are those putString writes for the same text.
    void putStringUtf8(std::string_view text);
    void putInteger(std::int64_t value);
    // False for a number JSON cannot hold (not a number, infinite); nothing is written then.
    bool putNumber(double value);

    // Hands what is buffered to the sink; false once the sink has refused anything.
    bool flush();

private:
    char* room(size_t n);

    const ByteSink& m_sink;
    // Left uninitialised: filling it would touch every page of it even for a file of a few bytes,
    // and only what was written is ever handed on.
    size_t m_capacity;
    std::unique_ptr<char[]> m_buffer{new char[m_capacity]};
    size_t m_used = 0;
    bool m_ok = true;
};

} // namespace brc
