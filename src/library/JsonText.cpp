#include "JsonText.h"

#include <QStringDecoder>
#include <cstring>
#include <simdjson.h>

namespace brc {

static_assert(JsonText::maxDepth == simdjson::DEFAULT_MAX_DEPTH,
              "the parser's own bound is the one the program states");

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int hexUnitAt(const char* at, const char* end)
{
    if (end - at < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

namespace {

// In the marked copy a NUL (which only an escape can put into a parsed string) is followed by
// '0' when it stands for itself, or by 'x' and two hex digits when it stands for a stray byte.
constexpr char nulItself = '0';
constexpr char strayByte = 'x';

// The unit of the \u escape at `at` (which points at the backslash), or -1.
int escapedUnit(const char* at, const char* end)
{
    if (end - at < 6 || at[0] != '\\' || at[1] != 'u')
        return -1;
    return hexUnitAt(at + 2, end);
}

// Walks the escapes of the text. Outside strings a backslash makes the text invalid whatever
// follows it, so escapes are found by pairing backslashes without tracking the quotes. Calls
// `found(at, unit)` for each \u escape that is a NUL or a stray byte, and stops when it returns
// false.
template <class Found> void walkEscapes(const char* at, const char* end, Found found)
{
    while ((at = static_cast<const char*>(std::memchr(at, '\\', size_t(end - at)))) != nullptr) {
        const int unit = escapedUnit(at, end);
        if (unit < 0) {
            at += 2; // a one-letter escape, a malformed one, or the text's end
            if (at >= end)
                return;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escapedUnit(at + 6, end);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                at += 12; // a pair: one character
                continue;
            }
        }
        if ((unit == 0 || isStrayByteUnit(char16_t(unit))) && !found(at, char16_t(unit)))
            return;
        at += 6;
    }
}

} // namespace

JsonText::JsonText(const QByteArray& bytes) : m_bytes(bytes)
{
    markEscapes(std::string_view(bytes.constData(), size_t(bytes.size())));
}

JsonText::JsonText(std::string_view bytes, size_t padding)
{
    markEscapes(bytes);
    m_padded = !m_marked && padding >= simdjson::SIMDJSON_PADDING;
}

void JsonText::markEscapes(std::string_view bytes)
{
    const size_t mark = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const char* begin = bytes.data() + mark;
    const char* end = bytes.data() + bytes.size();
    m_view = std::string_view(begin, size_t(end - begin));

    bool stray = false;
    walkEscapes(begin, end, [&](const char*, char16_t unit) {
        stray = unit != 0;
        return !stray;
    });
    if (!stray)
        return;

    QByteArray marked;
    marked.reserve(end - begin + 16);
    const char* copied = begin;
    walkEscapes(begin, end, [&](const char* at, char16_t unit) {
        marked.append(copied, at - copied);
        marked.append("\\u0000");
        if (unit == 0) {
            marked.append(nulItself);
        } else {
            marked.append(strayByte);
            marked.append(at + 4, 2);
        }
        copied = at + 6;
        return true;
    });
    marked.append(copied, end - copied);
    m_bytes = marked;
    m_view = std::string_view(m_bytes.constData(), size_t(m_bytes.size()));
    m_marked = true;
}

QString JsonText::string(std::string_view utf8) const
{
    if (!m_marked || utf8.find('\0') == std::string_view::npos)
        return textFromUtf8(utf8);
    QString text;
    text.reserve(qsizetype(utf8.size()));
    size_t from = 0;
    for (size_t nul = utf8.find('\0'); nul != std::string_view::npos; nul = utf8.find('\0', from)) {
        text += textFromUtf8(utf8.substr(from, nul - from));
        if (utf8.size() - nul >= 4 && utf8[nul + 1] == strayByte) {
            const int byte = hexDigit(utf8[nul + 2]) * 16 + hexDigit(utf8[nul + 3]);
            text += QChar(char16_t(0xDC00 + byte));
            from = nul + 4;
        } else {
            text += QChar(u'\0');
            from = nul + 2; // the '0' after it
        }
    }
    text += textFromUtf8(utf8.substr(std::min(from, utf8.size())));
    return text;
}

QString textFromUtf8(std::string_view utf8)
{
    // Qt's conversion drops a leading U+FEFF as a byte-order mark; in a JSON string it is text.
    if (!utf8.starts_with("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

} // namespace brc
