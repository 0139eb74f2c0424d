#include "JsonSalvage.h"

#include "JsonFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cctype>
#include <cstdlib>
#include <string>

namespace brc {

namespace {

// Deeper nesting than any of the program's records holds is damage, not a reason to run out of
// stack.
constexpr int maxDepth = 256;

class Salvager {
public:
    explicit Salvager(const QByteArray& bytes) : m_at(bytes.constData()), m_end(m_at + bytes.size()) {}

    std::optional<SalvagedJson> run()
    {
        skipSpace();
        if (m_at == m_end || (*m_at != '{' && *m_at != '['))
            return std::nullopt;
        SalvagedJson result;
        result.value = value(0);
        skipSpace();
        result.damaged = m_broken || m_at != m_end;
        return result;
    }

private:
    // Once broken, every enclosing container ends where it stands.
    QJsonValue value(int depth)
    {
        skipSpace();
        if (m_at == m_end)
            return fail();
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
            return number();
        }
    }

    QJsonValue object(int depth)
    {
        QJsonObject object;
        if (depth >= maxDepth) {
            fail();
            return object;
        }
        ++m_at; // {
        skipSpace();
        if (take('}'))
            return object;
        for (;;) {
            skipSpace();
            auto key = m_at != m_end && *m_at == '"' ? string() : std::nullopt;
            skipSpace();
            if (!key || !take(':')) {
                fail();
                return object;
            }
            QJsonValue member = value(depth + 1);
            if (m_broken)
                return object; // the member that was cut is left out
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
        if (depth >= maxDepth) {
            fail();
            return array;
        }
        ++m_at; // [
        skipSpace();
        if (take(']'))
            return array;
        for (;;) {
            QJsonValue element = value(depth + 1);
            if (m_broken)
                return array;
            array.append(element);
            skipSpace();
            if (take(','))
                continue;
            if (!take(']'))
                fail();
            return array;
        }
    }

    std::optional<QString> string()
    {
        ++m_at; // "
        std::u16string text;
        const char* run = m_at;
        auto flushRun = [&] {
            if (m_at > run) {
                const QString part = QString::fromUtf8(run, m_at - run);
                text.append(reinterpret_cast<const char16_t*>(part.utf16()), size_t(part.size()));
            }
        };
        while (m_at != m_end) {
            const char c = *m_at;
            if (c == '"') {
                flushRun();
                ++m_at;
                return QString::fromStdU16String(text);
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            flushRun();
            ++m_at;
            if (m_at == m_end)
                return std::nullopt;
            const char escape = *m_at++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                text.push_back(char16_t(escape));
                break;
            case 'b':
                text.push_back(u'\b');
                break;
            case 'f':
                text.push_back(u'\f');
                break;
            case 'n':
                text.push_back(u'\n');
                break;
            case 'r':
                text.push_back(u'\r');
                break;
            case 't':
                text.push_back(u'\t');
                break;
            case 'u': {
                if (m_end - m_at < 4)
                    return std::nullopt;
                char hex[5] = {m_at[0], m_at[1], m_at[2], m_at[3], 0};
                char* stop = nullptr;
                const long unit = std::strtol(hex, &stop, 16);
                if (stop != hex + 4)
                    return std::nullopt;
                text.push_back(char16_t(unit));
                m_at += 4;
                break;
            }
            default:
                return std::nullopt;
            }
            run = m_at;
        }
        return std::nullopt; // cut inside the text
    }

    QJsonValue number()
    {
        const char* start = m_at;
        while (m_at != m_end && (std::isdigit(static_cast<unsigned char>(*m_at)) || *m_at == '-' ||
                                 *m_at == '+' || *m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            ++m_at;
        // A number that runs to the very end may have been cut: it is not trusted.
        if (m_at == start || m_at == m_end)
            return fail();
        const std::string text(start, m_at);
        char* stop = nullptr;
        const double number = std::strtod(text.c_str(), &stop);
        if (stop != text.c_str() + text.size())
            return fail();
        return QJsonValue(number);
    }

    QJsonValue literal(const char* word, const QJsonValue& meaning)
    {
        const qsizetype length = qsizetype(std::char_traits<char>::length(word));
        if (m_end - m_at < length || std::char_traits<char>::compare(m_at, word, size_t(length)) != 0)
            return fail();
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

    QJsonValue fail()
    {
        m_broken = true;
        return QJsonValue();
    }

    const char* m_at;
    const char* m_end;
    bool m_broken = false;
};

} // namespace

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
    if (unreadable)
        return QStringLiteral("the file could not be opened for reading");
    if (notJson)
        return QStringLiteral("it does not hold data Brindlecast can read");
    QStringList parts;
    if (cut)
        parts.append(QStringLiteral("it breaks off part-way, so what follows the break was left out"));
    if (entries == 1)
        parts.append(QStringLiteral("1 entry was not of the right form and was left out"));
    else if (entries > 1)
        parts.append(QString::number(entries) +
                     QStringLiteral(" entries were not of the right form and were left out"));
    if (!fields.isEmpty())
        parts.append(QStringLiteral("these values were not of the right form and took their defaults: ") +
                     fields.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

std::optional<QJsonValue> readJsonLeniently(const QString& path, Damage& damage)
{
    auto bytes = readFileBytes(path);
    if (!bytes) {
        if (bytes.error() != ReadProblem::missing)
            damage.unreadable = true;
        return std::nullopt;
    }
    if (auto whole = parseJSON(withoutByteOrderMark(*bytes)))
        return whole;
    auto salvaged = salvageJSON(*bytes);
    if (!salvaged) {
        damage.notJson = true;
        return std::nullopt;
    }
    damage.cut = damage.cut || salvaged->damaged;
    return salvaged->value;
}

} // namespace brc
