#pragma once
// JSON text as the program's one strict parser (simdjson) reads it. Two things the program's own
// files hold need care around it:
// - a UTF-8 byte-order mark at the very start of a file, which editors add and which is skipped;
// - file names that are not valid UTF-8: each stray byte is a lone low surrogate (U+DC80…U+DCFF)
//   in the program's text, which the program's writers (its own and Qt's) store as an escape
//   ("\udc80"). simdjson refuses every lone surrogate, so these escapes are marked before the
//   parse and restored after it.
//   Every other lone surrogate is refused, as is every other flaw of the text.
// Strings are made into text without taking a leading U+FEFF for a byte-order mark.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string_view>

namespace brc {

class JsonText {
public:
    // The levels of nesting the parser allows, the innermost value counted (1023 arrays around a
    // number, 1024 around nothing); deeper documents are refused.
    static constexpr size_t maxDepth = 1024;

    explicit JsonText(const QByteArray& bytes);
    // Bytes the caller keeps alive for as long as the text, followed by `padding` readable bytes.
    JsonText(std::string_view bytes, size_t padding);

    // What the parser is given.
    std::string_view view() const { return m_view; }
    // Whether view() is followed by the parser's padding, so that it is parsed in place rather
    // than copied.
    bool padded() const { return m_padded; }

    // A string the parser took out of view(), as the text it stands for.
    QString string(std::string_view utf8) const;
    // Whether that string is the text's UTF-8 as it stands, with no escape to restore.
    bool plain(std::string_view utf8) const
    {
        return !m_marked || utf8.find('\0') == std::string_view::npos;
    }

private:
    void markEscapes(std::string_view bytes);

    QByteArray m_bytes; // the bytes when given as an array, or their marked copy
    std::string_view m_view;
    bool m_marked = false;
    bool m_padded = false;
};

// Whether a lone surrogate is the program's form of a stray byte in a file name.
constexpr bool isStrayByteUnit(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The value of a hex digit, or -1.
int hexDigit(char c);

// The value of the four hex digits at `at` (those of a \u escape), or -1 when there are fewer
// than four or one is not a hex digit.
int hexUnitAt(const char* at, const char* end);

// UTF-8 text (valid, as the parser has checked it) as a QString, a leading U+FEFF kept.
QString textFromUtf8(std::string_view utf8);

} // namespace brc
