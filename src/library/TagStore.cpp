#include "TagStore.h"

#include "JsonStreamWriter.h"
#include "JsonText.h"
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

bool encodeTagStoreTo(const TagStore& store, bool pretty, const ByteSink& sink, qsizetype keyPrefix = 0)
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
            total += size_t(it.key().size() - keyPrefix);
        pool.resize(total);
    }
    char16_t* next = pool.data();
    for (auto it = store.cbegin(); it != store.cend(); ++it) {
        const auto* chars = reinterpret_cast<const char16_t*>(it.key().constData()) + keyPrefix;
        const auto size = size_t(it.key().size() - keyPrefix);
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

    JsonStreamWriter out(sink);
    out.put("{");
    bool firstEntry = true;
    for (const Entry& entry : entries) {
        out.put(firstEntry ? (pretty ? "\n    " : "") : (pretty ? ",\n    " : ","));
        firstEntry = false;
        out.putString(entry.key);
        out.put(pretty ? ": [" : ":[");
        bool firstTag = true;
        for (const QString& tag : *entry.tags) {
            out.put(firstTag ? (pretty ? "\n        " : "") : (pretty ? ",\n        " : ","));
            firstTag = false;
            out.putString(tag);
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
    const JsonText text(bytes);
    if (parser.parse(text.view().data(), text.view().size()).get(object) != simdjson::SUCCESS)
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
            tags.append(text.string(tag));
        }
        store.insert(text.string(key), std::move(tags));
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

TagStore tagStoreFromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    TagStore store;
    if (!json.isObject()) {
        damage.notJson = true;
        return store;
    }
    const QJsonObject object = json.toObject();
    store.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isArray()) {
            ++damage.entries;
            continue;
        }
        QStringList tags;
        bool whole = true;
        for (const QJsonValue& tag : it.value().toArray()) {
            if (tag.isString())
                tags.append(tag.toString());
            else
                whole = false;
        }
        if (!whole)
            ++damage.entries;
        store.insert(it.key(), std::move(tags));
    }
    return store;
}

std::optional<TagStore> readTagStoreLeniently(const QString& path, Damage& damage)
{
    auto bytes = readFileBytes(path);
    if (!bytes) {
        if (bytes.error() == ReadProblem::missing)
            return std::nullopt;
        damage.unreadable = true;
        return TagStore();
    }
    if (auto whole = decodeTagStore(*bytes))
        return whole;
    auto salvaged = salvageJSON(*bytes);
    if (!salvaged) {
        damage.notJson = true;
        return TagStore();
    }
    damage.cut = damage.cut || salvaged->damaged;
    return tagStoreFromJsonLeniently(salvaged->value, damage);
}

std::optional<QString> writeTagStore(const QString& path, const TagStore& store)
{
    return writeFileAtomically(
        path, [&store](const ByteSink& sink) { return encodeTagStoreTo(store, true, sink); });
}

std::optional<QString> writeTagStore(const QString& path, const TagStore& store, qsizetype keyPrefix)
{
    return writeFileAtomically(path, [&store, keyPrefix](const ByteSink& sink) {
        return encodeTagStoreTo(store, true, sink, keyPrefix);
    });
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

TextMap textMapFromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    TextMap map;
    if (!json.isObject()) {
        damage.notJson = true;
        return map;
    }
    const QJsonObject object = json.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString())
            map.insert(it.key(), it.value().toString());
        else
            ++damage.entries;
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
