#include "TagStore.h"

#include "TextOrder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>
#include <simdjson.h>
#include <string_view>
#include <vector>

namespace brc {

namespace {

// Writes a JSON string literal, UTF-8 encoded, at `out`; returns the end. The caller reserves
// room for the worst case (6 bytes per UTF-16 unit, plus the quotes). Tag files are the largest
// files the program writes, so this writes straight into the output buffer.
char* putString(char* out, std::u16string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    *out++ = '"';
    const char16_t* p = text.data();
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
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
                *out++ = hex[c >> 4];
                *out++ = hex[c & 15];
            }
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD; // a lone surrogate cannot be written as UTF-8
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
    return out;
}

char* putText(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

namespace {

// Hands the encoded text to a sink through a small buffer that stays in the cache, so a large
// file is never built whole in memory.
class ChunkWriter {
public:
    explicit ChunkWriter(const ByteSink& sink) : m_sink(sink) {}

    // Room for at least `n` bytes; the caller writes and then calls commit with the new end.
    char* room(size_t n)
    {
        if (m_used + n > m_buffer.size()) {
            flush();
            if (n > m_buffer.size())
                m_buffer.resize(n);
        }
        return m_buffer.data() + m_used;
    }
    void commit(char* end) { m_used = size_t(end - m_buffer.data()); }
    void put(std::string_view text) { commit(putText(room(text.size()), text)); }
    void putQuoted(std::u16string_view text) { commit(putString(room(6 * text.size() + 2), text)); }
    void putQuoted(const QString& text)
    {
        putQuoted(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size())));
    }

    bool flush()
    {
        if (m_ok && m_used > 0)
            m_ok = m_sink(m_buffer.data(), m_used);
        m_used = 0;
        return m_ok;
    }

private:
    const ByteSink& m_sink;
    std::vector<char> m_buffer = std::vector<char>(size_t(1) << 18);
    size_t m_used = 0;
    bool m_ok = true;
};

bool encodeTagStoreTo(const TagStore& store, bool pretty, const ByteSink& sink)
{
    // The sort compares keys of scattered allocations; copied side by side into one pool they
    // cost far fewer cache misses.
    struct Entry {
        std::u16string_view key;
        const QStringList* tags;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(store.size()));
    std::vector<char16_t> pool;
    if (pretty) {
        size_t total = 0;
        for (auto it = store.cbegin(); it != store.cend(); ++it)
            total += size_t(it.key().size());
        pool.resize(total);
    }
    char16_t* next = pool.data();
    for (auto it = store.cbegin(); it != store.cend(); ++it) {
        const auto* chars = reinterpret_cast<const char16_t*>(it.key().constData());
        const auto size = size_t(it.key().size());
        if (pretty) {
            std::copy_n(chars, size, next);
            chars = next;
            next += size;
        }
        entries.push_back({std::u16string_view(chars, size), &it.value()});
    }
    if (pretty)
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return codePointLessView(a.key, b.key); });

    ChunkWriter out(sink);
    out.put("{");
    bool firstEntry = true;
    for (const Entry& entry : entries) {
        out.put(firstEntry ? (pretty ? "\n    " : "") : (pretty ? ",\n    " : ","));
        firstEntry = false;
        out.putQuoted(entry.key);
        out.put(pretty ? ": [" : ":[");
        bool firstTag = true;
        for (const QString& tag : *entry.tags) {
            out.put(firstTag ? (pretty ? "\n        " : "") : (pretty ? ",\n        " : ","));
            firstTag = false;
            out.putQuoted(tag);
        }
        out.put(pretty && !entry.tags->isEmpty() ? "\n    ]" : "]");
    }
    out.put(pretty ? "\n}\n" : "}");
    return out.flush();
}

} // namespace

QByteArray encodeTagStore(const TagStore& store, bool pretty)
{
    QByteArray bytes;
    encodeTagStoreTo(store, pretty, [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    });
    return bytes;
}

std::optional<TagStore> decodeTagStore(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    TagStore store;
    store.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue value = it.value();
        if (!value.isArray())
            return std::nullopt;
        const QJsonArray array = value.toArray();
        QStringList tags;
        tags.reserve(array.size());
        for (const QJsonValue& tag : array) {
            if (!tag.isString())
                return std::nullopt;
            tags.append(tag.toString());
        }
        store.insert(it.key(), std::move(tags));
    }
    return store;
}

std::optional<TagStore> decodeTagStore(const QByteArray& bytes)
{
    // Qt's parser takes twice as long as Python's on a large profile; simdjson validates and
    // parses at gigabytes a second, leaving the time to building the strings.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(bytes.constData(), size_t(bytes.size())).get(object) != simdjson::SUCCESS)
        return std::nullopt;
    TagStore store;
    store.reserve(qsizetype(object.size()));
    for (auto [key, value] : object) {
        simdjson::dom::array array;
        if (value.get(array) != simdjson::SUCCESS)
            return std::nullopt;
        QStringList tags;
        tags.reserve(qsizetype(array.size()));
        for (simdjson::dom::element element : array) {
            std::string_view tag;
            if (element.get(tag) != simdjson::SUCCESS)
                return std::nullopt;
            tags.append(fromUtf8(tag));
        }
        store.insert(fromUtf8(key), std::move(tags));
    }
    return store;
}

std::expected<TagStore, ReadProblem> readTagStore(const QString& path)
{
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto store = decodeTagStore(*bytes);
    if (!store)
        return std::unexpected(ReadProblem::undecodable);
    return std::move(*store);
}

std::optional<QString> writeTagStore(const QString& path, const TagStore& store)
{
    return writeFileAtomically(
        path, [&store](const ByteSink& sink) { return encodeTagStoreTo(store, true, sink); });
}

std::optional<TextMap> decodeTextMap(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    TextMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QJsonValue textMapToJson(const TextMap& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace brc
