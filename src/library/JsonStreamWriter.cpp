#include "JsonStreamWriter.h"

#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace brc {

namespace {

constexpr char hex[] = "0123456789abcdef";

// A character below 0x80 as a JSON string holds it.
char* putAsciiEscaped(char* out, char c)
{
    if (c >= 0x20 && c != '"' && c != '\\') {
        *out++ = c;
        return out;
    }
    *out++ = '\\';
    switch (c) {
    case '"':
    case '\\':
        *out++ = c;
        break;
    case '\n':
        *out++ = 'n';
        break;
    case '\r':
        *out++ = 'r';
        break;
    case '\t':
        *out++ = 't';
        break;
    case '\b':
        *out++ = 'b';
        break;
    case '\f':
        *out++ = 'f';
        break;
    default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[(c >> 4) & 15];
        *out++ = hex[c & 15];
    }
    return out;
}

// A stray byte of a file name (a lone surrogate U+DC80…U+DCFF) as the escape Qt's writer gives
// it, which the readers take back as that unit: in UTF-8 it has no form.
char* putStrayByteEscaped(char* out, char16_t unit)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = 'd';
    *out++ = 'c';
    *out++ = hex[(unit >> 4) & 15];
    *out++ = hex[unit & 15];
    return out;
}

} // namespace

char* JsonStreamWriter::room(size_t n)
{
    if (m_used + n > m_capacity) {
        flush();
        if (n > m_capacity) {
            m_buffer.reset(new char[n]);
            m_capacity = n;
        }
    }
    return m_buffer.get() + m_used;
}

void JsonStreamWriter::put(std::string_view text)
{
    std::memcpy(room(text.size()), text.data(), text.size());
    m_used += text.size();
}

void JsonStreamWriter::putInteger(std::int64_t value)
{
    char* out = room(24);
    m_used = size_t(std::to_chars(out, out + 24, value).ptr - m_buffer.get());
}

bool JsonStreamWriter::putNumber(double value)
{
    if (!std::isfinite(value))
        return false;
    char* out = room(32);
    m_used = size_t(std::to_chars(out, out + 32, value).ptr - m_buffer.get());
    return true;
}

void JsonStreamWriter::putString(std::u16string_view text)
{
    // The worst case: six bytes for each UTF-16 unit (\u00XX), and the quotes.
    char* out = room(6 * text.size() + 2);
    char* const start = out;
    *out++ = '"';
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            out = putAsciiEscaped(out, char(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (isStrayByteUnit(char16_t(c))) {
            out = putStrayByteEscaped(out, char16_t(c));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Any other lone surrogate is no text a file or a person gives, and the readers
            // refuse its escape.
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = char(0xF0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    *out++ = '"';
    m_used += size_t(out - start);
}

void JsonStreamWriter::putStringUtf8(std::string_view text)
{
    // Each byte takes at most six (\u00XX); a surrogate's three bytes become a six-byte escape or
    // U+FFFD's three.
    char* out = room(6 * text.size() + 2);
    char* const start = out;
    *out++ = '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x80) {
            if (c == 0xED && end - p >= 3 && p[1] >= 0xA0) {
                // A lone surrogate, as putString writes it.
                const auto unit = char16_t(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
                if (isStrayByteUnit(unit)) {
                    out = putStrayByteEscaped(out, unit);
                } else {
                    *out++ = char(0xEF);
                    *out++ = char(0xBF);
                    *out++ = char(0xBD);
                }
                p += 3;
            } else {
                *out++ = char(*p++);
            }
            continue;
        }
        out = putAsciiEscaped(out, char(c));
        ++p;
    }
    *out++ = '"';
    m_used += size_t(out - start);
}

bool JsonStreamWriter::flush()
{
    if (m_ok && m_used > 0)
        m_ok = m_sink(m_buffer.get(), m_used);
    m_used = 0;
    return m_ok;
}

} // namespace brc
