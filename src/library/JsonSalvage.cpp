/*
 * Recovers what it can from JSON text that the strict parser refuses, and puts into words what was
 * lost. readJsonLeniently tries the strict parser first and falls back to a recursive-descent
 * reader, which stops at the first flaw and keeps the entries of the outermost container that were
 * complete by then. The reader reports how it stopped; noteSalvage turns that into a flag of a
 * Damage, which describe can later word.
 */
#include "JsonSalvage.h"

#include "JsonFile.h"
#include "JsonText.h"
#include "TagLimits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace brc {

namespace {

// Nesting deeper than the strict parser reads is damage, not a reason to run out of stack.
constexpr int maxDepth = int(JsonText::maxDepth);

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one object or array in a single pass. The methods share the position m_at, which only
// moves forward, and fail marks a break for all callers up the recursion. It holds bare pointers
// into the bytes it was given, so they must outlive it, and run is good for one call.
class Salvager {
public:
    explicit Salvager(const QByteArray& bytes) : m_at(bytes.constData()), m_end(m_at + bytes.size()) {}

    std::optional<SalvagedJson> run()
    {
        skipSpace();
        // Only a container can be salvaged in part: an empty text or a bare string or number gives
        // none, which readJsonLeniently notes as notJson.
        if (m_at == m_end || (*m_at != '{' && *m_at != '['))
            return std::nullopt;
        SalvagedJson result;
        result.value = value(0);
        skipSpace();
        // Text left over after a complete value is damage too, though nothing broke: `[1] x` gives
        // [1] with damaged set and endsEarly unset.
        result.damaged = m_broken || m_at != m_end;
        result.endsEarly = m_broken && m_endsEarly;
        result.tooDeep = m_tooDeep;
        return result;
    }

private:
    // Once broken, every enclosing container ends where it stands.
    // `depth`: the containers around the value.
    QJsonValue value(int depth)
    {
        skipSpace();
        if (m_at == m_end)
            return fail();
        // Tested before the value is looked at, so even a number inside maxDepth containers is
        // refused. This bounds the recursion through object and array.
        if (depth >= maxDepth) {
            m_tooDeep = true;
            return fail();
        }
        switch (*m_at) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            auto text = string();
            return text ? QJsonValue(*text) : fail();
        }
        case 't':
            return literal("true", QJsonValue(true));
        case 'f':
            return literal("false", QJsonValue(false));
        case 'n':
            return literal("null", QJsonValue(QJsonValue::Null));
        default:
            // Any other character lands here, so number also has to refuse text such as `x`; it
            // does, as it finds no digit.
            return number();
        }
    }

    QJsonValue object(int depth)
    {
        QJsonObject object;
        ++m_at; // {
        skipSpace();
        if (take('}'))
            return object;
        for (;;) {
            skipSpace();
            // A key must start with a quote, so a trailing comma is a break: `{"a":1,}` gives
            // {"a":1}, marked as damaged.
            auto key = m_at != m_end && *m_at == '"' ? string() : std::nullopt;
            skipSpace();
            if (!key || !take(':')) {
                fail();
                return object;
            }
            QJsonValue member = value(depth + 1);
            // A break inside a member drops it whole, with whatever its own container had
            // gathered: `{"a":[1,2],"b":[3,` gives {"a":[1,2]}, without b.
            if (m_broken)
                return object; // the member that was cut is left out
            // insert replaces an earlier member with the same key, so the last one stands, as with
            // parseJSON.
            object.insert(*key, member);
            skipSpace();
            if (take(','))
                continue;
            if (!take('}'))
                fail();
            return object;
        }
    }

    QJsonValue array(int depth)
    {
        QJsonArray array;
        ++m_at; // [
        skipSpace();
        if (take(']'))
            return array;
        for (;;) {
            QJsonValue element = value(depth + 1);
            // Tests m_broken and not the element, because a failed value looks just like a real
            // null: `[1,nul` gives [1], while `[1,null,` gives [1,null].
            if (m_broken)
                return array;
            array.append(element);
            skipSpace();
            if (take(','))
                continue;
            // The element before a wrong separator is already appended and stays: `[1 2]` gives
            // [1].
            if (!take(']'))
                fail();
            return array;
        }
    }

    // A string as the strict reader reads it; none at the first flaw (a control character, a
    // malformed escape, a lone surrogate that is no stray byte of a file name, bytes that are not
    // UTF-8) or at the end of the text.
    std::optional<QString> string()
    {
        ++m_at; // "
        QString text;
        // Start of the plain bytes not yet converted. Each escape first flushes them, which keeps
        // the text in order and checks their UTF-8, and then restarts the run behind itself.
        const char* run = m_at;
        // Converted without taking a leading U+FEFF for a byte-order mark.
        auto flushRun = [&] {
            if (m_at == run)
                return true;
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            text += decoder.decode(QByteArrayView(run, m_at - run));
            return !decoder.hasError();
        };
        while (m_at != m_end) {
            const char c = *m_at;
            if (c == '"') {
                if (!flushRun())
                    return std::nullopt;
                ++m_at;
                return text;
            }
            // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            if (!flushRun())
                return std::nullopt;
            ++m_at;
            if (m_at == m_end)
                return std::nullopt;
            const char escape = *m_at++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                text += QLatin1Char(escape);
                break;
            case 'b':
                text += u'\b';
                break;
            case 'f':
                text += u'\f';
                break;
            case 'n':
                text += u'\n';
                break;
            case 'r':
                text += u'\r';
                break;
            case 't':
                text += u'\t';
                break;
            case 'u': {
                const int unit = hexUnit();
                if (unit < 0)
                    return std::nullopt;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return std::nullopt;
                    m_at += 2;
                    const int low = hexUnit();
                    // The -1 that hexUnit returns for bad digits is below 0xDC00, so this test
                    // refuses it as well.
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::nullopt;
                    text += QChar(char16_t(unit));
                    text += QChar(char16_t(low));
                } else if (unit >= 0xDC00 && unit <= 0xDFFF && !isStrayByteUnit(char16_t(unit))) {
                    return std::nullopt;
                } else {
                    text += QChar(char16_t(unit));
                }
                break;
            }
            default:
                return std::nullopt;
            }
            run = m_at;
        }
        return std::nullopt; // cut inside the text
    }

    // The four hex digits of a \u escape, or -1.
    int hexUnit()
    {
        const int unit = hexUnitAt(m_at, m_end);
        if (unit >= 0)
            m_at += 4;
        else if (m_end - m_at < 4 && std::all_of(m_at, m_end, [](char c) { return std::isxdigit(uchar(c)); }))
            m_at = m_end; // the escape was cut with the text
        return unit;
    }

    // A number of JSON's own form: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, which an
    // integer of 64 bits or a finite double holds.
    QJsonValue number()
    {
        const char* start = m_at;
        const auto digits = [&] {
            const char* first = m_at;
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
            return m_at != first;
        };
        take('-');
        if (!take('0') && !digits())
            return fail();
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (!digits())
                return fail();
        }
        if (take('e') || take('E')) {
            integer = false;
            if (!take('+'))
                take('-');
            if (!digits())
                return fail();
        }
        // A number that runs to the very end may have been cut: it is not trusted. One that runs
        // into something other than what may follow a value ("012", "1.5.3") is no number.
        if (m_at == m_end || std::string_view(" \t\r\n,]}").find(*m_at) == std::string_view::npos)
            return fail();
        // Integers that fit qint64 stay exact. 9223372036854775808 no longer fits and becomes a
        // double by way of quint64. Above 18446744073709551615 both conversions fail, as they do
        // below -9223372036854775808, because the unsigned one takes no minus sign.
        if (integer) {
            qint64 value = 0;
            if (std::from_chars(start, m_at, value).ec == std::errc())
                return QJsonValue(value);
            quint64 large = 0;
            if (std::from_chars(start, m_at, large).ec == std::errc())
                return QJsonValue(double(large));
            return fail();
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_at, value);
        // A number can have the right form and still be too large: for `1e999` from_chars reports
        // an error.
        if (error != std::errc() || end != m_at || !std::isfinite(value))
            return fail();
        return QJsonValue(value);
    }

    QJsonValue literal(const char* word, const QJsonValue& meaning)
    {
        const qsizetype length = qsizetype(std::char_traits<char>::length(word));
        if (m_end - m_at < length && std::char_traits<char>::compare(m_at, word, size_t(m_end - m_at)) == 0) {
            m_at = m_end; // the start of the word, cut
            return fail();
        }
        if (m_end - m_at < length || std::char_traits<char>::compare(m_at, word, size_t(length)) != 0)
            return fail();
        // The character behind the word is left to the enclosing container, which expects a comma
        // or a closing bracket there: `[truex]` keeps true and breaks after it.
        m_at += length;
        return meaning;
    }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at != m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Marks the break and returns a null as a mere placeholder. m_at must already stand at the
    // flaw, or at the end for a token that was cut, because the search for remaining text starts
    // there.
    QJsonValue fail()
    {
        // A break where nothing but blanks is left is the text ending early; the first break
        // decides.
        if (!m_broken) {
            const char* rest = m_at;
            while (rest != m_end && (*rest == ' ' || *rest == '\n' || *rest == '\r' || *rest == '\t'))
                ++rest;
            m_endsEarly = rest == m_end;
        }
        m_broken = true;
        return QJsonValue();
    }

    const char* m_at;
    const char* m_end;
    bool m_broken = false;
    bool m_endsEarly = false;
    bool m_tooDeep = false; // the break was nesting too deep
};

} // namespace

// Finds `key` only as the first member of the top object, with its bytes compared as they stand,
// so a key spelled with escapes does not match. Whatever follows the value counts as left over,
// even the closing brace: `{"k":[1]}` gives [1] with damaged set.
std::optional<SalvagedJson> salvageLeadingMember(const QByteArray& bytes, const QByteArray& key)
{
    const QByteArray text = withoutByteOrderMark(bytes);
    qsizetype at = 0;
    const auto take = [&](const QByteArray& expected) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
        if (text.mid(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    };
    if (!take("{") || !take('"' + key + '"') || !take(":"))
        return std::nullopt;
    // The sliced copy lives until this statement ends, which is long enough for run; the result
    // holds decoded values and no pointers into it.
    return Salvager(text.sliced(at)).run();
}

// Takes off one leading mark. Left in place, it would stand where the opening bracket is looked
// for, and the text would be refused.
QByteArray withoutByteOrderMark(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return bytes.sliced(3);
    return bytes;
}

std::optional<SalvagedJson> salvageJSON(const QByteArray& bytes)
{
    const QByteArray text = withoutByteOrderMark(bytes);
    return Salvager(text).run();
}

QString Damage::describe() const
{
    // This reason and the next stand alone, as there is no content to say more about. Those after
    // them can occur together and are joined.
    if (unreadable)
        return QStringLiteral("the file could not be opened for reading");
    if (notJson)
        return QStringLiteral("it does not hold data Brindlecast can read");
    QStringList parts;
    if (tooDeep)
        parts.append(QStringLiteral("it is nested deeper than the %1 levels Brindlecast reads, so what "
                                    "lies deeper was left out")
                         .arg(QLocale(QLocale::English).toString(qlonglong(JsonText::maxDepth))));
    if (cut)
        parts.append(QStringLiteral("it breaks off part-way, so what follows the break was left out"));
    if (flawed)
        parts.append(QStringLiteral("it is damaged part-way, holding what is not JSON, so what follows the "
                                    "damage was left out"));
    if (entries == 1)
        parts.append(QStringLiteral("1 entry was not of the right form and was left out"));
    else if (entries > 1)
        parts.append(QString::number(entries) +
                     QStringLiteral(" entries were not of the right form and were left out"));
    if (!fields.isEmpty())
        parts.append(QStringLiteral("these values were not of the right form and took their defaults: ") +
                     fields.join(QStringLiteral(", ")));
    if (beyondLimits > 0)
        parts.append(tagLimitsText(beyondLimits));
    return parts.join(QStringLiteral("; "));
}

// Returns the strict result if there is one, else the salvaged part with the loss noted in
// `damage`. A missing file gives none and leaves `damage` untouched, which tells it from an
// unreadable one. Flags are set here but not cleared, so `damage` should come in fresh.
std::optional<QJsonValue> readJsonLeniently(const QString& path, Damage& damage)
{
    auto bytes = readFileBytes(path);
    if (!bytes) {
        if (bytes.error() != ReadProblem::missing)
            damage.unreadable = true;
        return std::nullopt;
    }
    if (auto whole = parseJSON(*bytes))
        return whole;
    auto salvaged = salvageJSON(*bytes);
    if (!salvaged) {
        damage.notJson = true;
        return std::nullopt;
    }
    damage.noteSalvage(*salvaged);
    return salvaged->value;
}

// Sets at most one flag, the most specific first: run sets damaged along with tooDeep or
// endsEarly, so testing damaged earlier would turn those cases into flawed.
void Damage::noteSalvage(const SalvagedJson& salvaged)
{
    if (salvaged.tooDeep)
        tooDeep = true;
    else if (salvaged.endsEarly)
        cut = true;
    else if (salvaged.damaged)
        flawed = true;
}

} // namespace brc
