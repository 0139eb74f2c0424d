#include "TagStore.h"

#include "JsonParser.h"
#include "JsonStreamWriter.h"
#include "JsonText.h"
#include "PaddedFileBytes.h"
#include "TextOrder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>
#include <simdjson.h>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brc {

namespace {

// The entries of a store in the order they are written, each holding its own reference to its
// key and tags, so the store itself can be let go once they are taken.
struct FlatStore {
    struct Entry {
        std::u16string_view key;
        QStringList tags;
    };
    std::vector<Entry> entries;
    std::vector<QString> keys;  // what the views point into, until the pretty form pools them
    std::vector<char16_t> pool; // the keys of the pretty form, side by side
};

FlatStore flatten(TagStore store, bool pretty, qsizetype keyPrefix)
{
    // Only references are taken while the store is shared (a writer thread holds the GUI
    // thread's snapshot): the hash is let go before anything slow, so an edit meanwhile seldom
    // has to copy it whole.
    FlatStore flat;
    flat.entries.reserve(size_t(store.size()));
    flat.keys.reserve(size_t(store.size()));
    for (auto it = store.cbegin(); it != store.cend(); ++it) {
        flat.keys.push_back(it.key());
        flat.entries.push_back({{}, it.value()});
    }
    store = TagStore();
    if (!pretty) {
        for (size_t i = 0; i < flat.keys.size(); ++i)
            flat.entries[i].key =
                std::u16string_view(reinterpret_cast<const char16_t*>(flat.keys[i].constData()) + keyPrefix,
                                    size_t(flat.keys[i].size() - keyPrefix));
        return flat;
    }
    // The sort compares keys of scattered allocations; copied side by side into one pool they
    // cost far fewer cache misses.
    size_t total = 0;
    for (const QString& key : flat.keys)
        total += size_t(key.size() - keyPrefix);
    flat.pool.resize(total);
    char16_t* next = flat.pool.data();
    for (size_t i = 0; i < flat.keys.size(); ++i) {
        const auto size = size_t(flat.keys[i].size() - keyPrefix);
        std::copy_n(reinterpret_cast<const char16_t*>(flat.keys[i].constData()) + keyPrefix, size, next);
        flat.entries[i].key = std::u16string_view(next, size);
        next += size;
    }
    flat.keys = {};
    std::sort(flat.entries.begin(), flat.entries.end(),
              [](const auto& a, const auto& b) { return codePointLessView(a.key, b.key); });
    return flat;
}

const QStringList& tagsOf(const FlatStore::Entry& entry)
{
    return entry.tags;
}

const QStringList& tagsOf(const TagFileEntry& entry)
{
    return *entry.tags;
}

template <class Entries> bool encodeEntriesTo(const Entries& entries, bool pretty, const ByteSink& sink)
{
    JsonStreamWriter out(sink);
    out.put("{");
    bool firstEntry = true;
    for (const auto& entry : entries) {
        out.put(firstEntry ? (pretty ? "\n    " : "") : (pretty ? ",\n    " : ","));
        firstEntry = false;
        out.putString(entry.key);
        out.put(pretty ? ": [" : ":[");
        bool firstTag = true;
        const QStringList& tags = tagsOf(entry);
        for (const QString& tag : tags) {
            out.put(firstTag ? (pretty ? "\n        " : "") : (pretty ? ",\n        " : ","));
            firstTag = false;
            out.putString(tag);
        }
        out.put(pretty && !tags.isEmpty() ? "\n    ]" : "]");
    }
    out.put(pretty ? "\n}\n" : "}");
    return out.flush();
}

bool encodeFlatStoreTo(const FlatStore& flat, bool pretty, const ByteSink& sink)
{
    return encodeEntriesTo(flat.entries, pretty, sink);
}

bool encodeTagStoreTo(const TagStore& store, bool pretty, const ByteSink& sink, qsizetype keyPrefix = 0)
{
    return encodeFlatStoreTo(flatten(store, pretty, keyPrefix), pretty, sink);
}

} // namespace

QSet<QString> volumeKeysOf(const TagStore& store)
{
    QSet<QString> keys;
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        if (isVolumeKey(it.key()))
            keys.insert(it.key());
    return keys;
}

bool encodeTagFileTo(std::span<const TagFileEntry> entries, const ByteSink& sink)
{
    return encodeEntriesTo(entries, true, sink);
}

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

namespace {

static_assert(PaddedFileBytes::padding >= simdjson::SIMDJSON_PADDING,
              "a file read padded is parsed in place");

// glibc raises its mmap threshold to the size of the largest mapped block given back to it, up
// to 32 MiB, and keeps every later block below the threshold in its heaps, where memory freed
// stays resident (a playing video's frames among them). The buffers of a large text's parse are
// made for at least this many bytes, which puts each of them (the smallest is 5/3 of it) above
// that bound: given back, they leave the threshold where it was. Only the pages the parse
// writes are ever resident.
constexpr size_t largeParseCapacity = size_t(20) << 20;

std::optional<TagStore> decodeTagStoreText(const JsonText& text)
{
    // Qt's parser takes twice as long as Python's on a large profile; simdjson validates and
    // parses at gigabytes a second, leaving the time to building the strings.
    const std::string_view view = text.view();
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = parserFor(view.size(), own);
    simdjson::dom::object object;
    simdjson::error_code error = simdjson::SUCCESS;
    simdjson::dom::document document;
    if (&parser == &own) {
        const size_t capacity = std::max(view.size(), largeParseCapacity);
        error = own.allocate(capacity);
        if (error == simdjson::SUCCESS)
            error = document.allocate(capacity);
        if (error == simdjson::SUCCESS)
            error = own.parse_into_document(document, view.data(), view.size(), !text.padded()).get(object);
    } else {
        error = parser.parse(view.data(), view.size(), !text.padded()).get(object);
    }
    if (error != simdjson::SUCCESS)
        return std::nullopt;
    TagStore store;
    store.reserve(qsizetype(object.size()));
    // A library has a few hundred tags over many thousands of videos: each spelling is made into
    // text once and shared by every list that holds it.
    std::unordered_map<std::string_view, QString> spellings;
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
            auto [spelling, isNew] = spellings.try_emplace(tag);
            if (isNew)
                spelling->second = text.string(tag);
            tags.append(spelling->second);
        }
        store.insert(text.string(key), std::move(tags));
    }
    return store;
}

} // namespace

std::optional<TagStore> decodeTagStore(const QByteArray& bytes)
{
    return decodeTagStoreText(JsonText(bytes));
}

std::expected<TagStore, ReadProblem> readTagStore(const QString& path)
{
    auto file = PaddedFileBytes::read(path);
    if (!file)
        return std::unexpected(file.error());
    auto store = decodeTagStoreText(JsonText(file->bytes(), PaddedFileBytes::padding));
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
    auto file = PaddedFileBytes::read(path);
    if (!file) {
        if (file.error() == ReadProblem::missing)
            return std::nullopt;
        damage.unreadable = true;
        return TagStore();
    }
    if (auto whole = decodeTagStoreText(JsonText(file->bytes(), PaddedFileBytes::padding)))
        return whole;
    const std::string_view bytes = file->bytes();
    auto salvaged = salvageJSON(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (!salvaged) {
        damage.notJson = true;
        return TagStore();
    }
    damage.noteSalvage(*salvaged);
    return tagStoreFromJsonLeniently(salvaged->value, damage);
}

std::optional<QString> writeTagStore(const QString& path, const TagStore& store)
{
    return writeFileAtomically(
        path, [&store](const ByteSink& sink) { return encodeTagStoreTo(store, true, sink); });
}

std::optional<QString> writeTagStore(const QString& path, TagStore&& store)
{
    // The write may run the producer twice (an overwrite in
    // place after a refused rename), so it encodes from the entries, never from the store.
    const FlatStore flat = flatten(std::move(store), true, 0);
    return writeFileAtomically(path,
                               [&flat](const ByteSink& sink) { return encodeFlatStoreTo(flat, true, sink); });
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
