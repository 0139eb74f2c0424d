#include "TagStore.h"

#include "HugePages.h"
#include "JsonParser.h"
#include "JsonStreamWriter.h"
#include "JsonText.h"
#include "PaddedFileBytes.h"
#include "TagNames.h"
#include "TagTable.h"
#include "TextOrder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QHashFunctions>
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

void putKey(JsonStreamWriter& out, const FlatStore::Entry& entry)
{
    out.putString(entry.key);
}

void putKey(JsonStreamWriter& out, const TagFileEntry& entry)
{
    out.putString(entry.key);
}

// The entries of a table in the order they are written, pointing into `table`, which holds their
// entries alive while it is kept; the keys are copied side by side for the sort.
struct FlatTable {
    struct Entry {
        std::string_view key;
        TagTable::Tags tags;
    };
    TagTable table;
    std::vector<Entry> entries;
    std::string pool;
    // Each tag number's string as JSON text, made when first met.
    mutable std::vector<std::string> spellings;
};

void putKey(JsonStreamWriter& out, const FlatTable::Entry& entry)
{
    out.putStringUtf8(entry.key);
}

const TagTable::Tags& tagsOf(const FlatTable::Entry& entry)
{
    return entry.tags;
}

FlatTable flatten(const TagTable& table, bool pretty)
{
    FlatTable flat{table, {}, {}, std::vector<std::string>(TagNames::count())};
    flat.entries.reserve(size_t(table.size()));
    if (!pretty) {
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            flat.entries.push_back({it.keyBytes(), it.value()});
        return flat;
    }
    size_t total = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        total += it.keyBytes().size();
    flat.pool.resize(total);
    char* next = flat.pool.data();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const std::string_view key = it.keyBytes();
        std::memcpy(next, key.data(), key.size());
        flat.entries.push_back({std::string_view(next, key.size()), it.value()});
        next += key.size();
    }
    std::sort(flat.entries.begin(), flat.entries.end(),
              [](const auto& a, const auto& b) { return TagTable::keyLess(a.key, b.key); });
    return flat;
}

template <class Entries, class PutTag>
bool encodeEntriesTo(const Entries& entries, bool pretty, const ByteSink& sink, const PutTag& putTag)
{
    JsonStreamWriter out(sink);
    out.put("{");
    bool firstEntry = true;
    for (const auto& entry : entries) {
        out.put(firstEntry ? (pretty ? "\n    " : "") : (pretty ? ",\n    " : ","));
        firstEntry = false;
        putKey(out, entry);
        out.put(pretty ? ": [" : ":[");
        const auto& tags = tagsOf(entry);
        for (qsizetype i = 0; i < tags.size(); ++i) {
            out.put(i == 0 ? (pretty ? "\n        " : "") : (pretty ? ",\n        " : ","));
            putTag(out, tags, i);
        }
        out.put(pretty && !tags.isEmpty() ? "\n    ]" : "]");
    }
    out.put(pretty ? "\n}\n" : "}");
    return out.flush();
}

void putListed(JsonStreamWriter& out, const QStringList& tags, qsizetype i)
{
    out.putString(tags.at(i));
}

bool encodeFlatStoreTo(const FlatStore& flat, bool pretty, const ByteSink& sink)
{
    return encodeEntriesTo(flat.entries, pretty, sink, putListed);
}

bool encodeFlatTableTo(const FlatTable& flat, bool pretty, const ByteSink& sink)
{
    // A few hundred spellings recur over every video: each is made into JSON text once.
    const auto putTag = [&flat](JsonStreamWriter& out, const TagTable::Tags& tags, qsizetype i) {
        const std::uint32_t number = tags.number(i);
        std::string& text = flat.spellings[number];
        if (text.empty()) {
            // The writer keeps a reference to its sink, so the sink must outlive it.
            const ByteSink appendToText = [&text](const char* data, size_t size) {
                text.append(data, size);
                return true;
            };
            // Sized for the spelling: tens of thousands of distinct spellings each allocating
            // the large buffer of a whole file would cost a mapping of their own apiece.
            JsonStreamWriter one(appendToText, 64);
            one.putString(tags.at(i));
            one.flush();
        }
        out.put(text);
    };
    return encodeEntriesTo(flat.entries, pretty, sink, putTag);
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
    return encodeEntriesTo(entries, true, sink, putListed);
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

// Parses the text and hands its object to `build`; none when it is not JSON or not an object.
template <class Build>
auto withParsedObject(const JsonText& text, const Build& build) -> decltype(build(simdjson::dom::object()))
{
    // Qt's parser takes twice as long as Python's on a large profile; simdjson validates and
    // parses at gigabytes a second, leaving the time to building the entries.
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
        if (error == simdjson::SUCCESS) {
            // The parse writes its indexes, tape and strings from end to end: in huge pages
            // where the system has them. The sizes are those simdjson allocates for `capacity`.
            adviseHugePages(own.implementation->structural_indexes.get(), capacity * sizeof(uint32_t));
            adviseHugePages(document.tape.get(), capacity * sizeof(uint64_t));
            adviseHugePages(document.string_buf.get(), 5 * capacity / 3);
        }
        if (error == simdjson::SUCCESS)
            error = own.parse_into_document(document, view.data(), view.size(), !text.padded()).get(object);
    } else {
        error = parser.parse(view.data(), view.size(), !text.padded()).get(object);
    }
    if (error != simdjson::SUCCESS)
        return std::nullopt;
    return build(object);
}

// The tag store an object stands for; none when a value is not a list of strings.
std::optional<TagStore> tagStoreOf(simdjson::dom::object object, const JsonText& text)
{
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

std::optional<TagStore> decodeTagStoreText(const JsonText& text)
{
    return withParsedObject(text, [&text](simdjson::dom::object object) { return tagStoreOf(object, text); });
}

// The tag store under the object's member `name` (of several so named, the last, as in a JSON
// value read whole); none when there is no such member or it is not a tag store.
std::optional<TagStore> decodeTagStoreMemberText(const JsonText& text, std::string_view name)
{
    return withParsedObject(text, [&](simdjson::dom::object object) -> std::optional<TagStore> {
        std::optional<simdjson::dom::element> member;
        for (auto [key, value] : object)
            if (key == name)
                member = value;
        simdjson::dom::object inner;
        if (!member || member->get(inner) != simdjson::SUCCESS)
            return std::nullopt;
        return tagStoreOf(inner, text);
    });
}

// The numbers of the spellings a parse meets, by their bytes: a few hundred spellings recur over
// every video, so each is looked for in a small table of its own before TagNames is asked. Each
// number given comes with one hold for the entry it goes into (see TagTable::insertHeld); the holds
// are taken from TagNames in batches, and the table keeps one of its own on every spelling it met
// until it is gone, so that a number it hands out is never one forgotten meanwhile.
class SpellingNumbers {
public:
    explicit SpellingNumbers(const JsonText& text) : m_text(text), m_cells(256) {}
    SpellingNumbers(const SpellingNumbers&) = delete;
    SpellingNumbers& operator=(const SpellingNumbers&) = delete;
    ~SpellingNumbers()
    {
        for (const Cell& cell : m_cells)
            if (cell.used)
                TagNames::release(cell.number, cell.spare + 1);
    }

    std::uint32_t operator()(std::string_view spelling)
    {
        const size_t hash = qHashBits(spelling.data(), spelling.size(), 0);
        size_t mask = m_cells.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Cell& cell = m_cells[i];
            if (cell.hash == hash && cell.spelling == spelling && cell.used)
                return handOut(cell);
            if (!cell.used) {
                const std::uint32_t number = TagNames::number(m_text.string(spelling));
                cell = {spelling, hash, number, 0, true};
                const std::uint32_t given = handOut(cell);
                if (++m_used * 2 > m_cells.size())
                    grow();
                return given;
            }
        }
    }

private:
    struct Cell {
        std::string_view spelling;
        size_t hash = 0;
        std::uint32_t number = 0;
        std::uint32_t spare = 0; // holds taken and not yet handed out
        bool used = false;
    };
    static constexpr std::uint32_t holdBatch = 64;

    static std::uint32_t handOut(Cell& cell)
    {
        if (cell.spare == 0) {
            TagNames::hold(cell.number, holdBatch);
            cell.spare = holdBatch;
        }
        --cell.spare;
        return cell.number;
    }
    void grow()
    {
        std::vector<Cell> old = std::exchange(m_cells, std::vector<Cell>(m_cells.size() * 2));
        const size_t mask = m_cells.size() - 1;
        for (const Cell& cell : old) {
            if (!cell.used)
                continue;
            size_t i = cell.hash & mask;
            while (m_cells[i].used)
                i = (i + 1) & mask;
            m_cells[i] = cell;
        }
    }

    const JsonText& m_text;
    std::vector<Cell> m_cells;
    size_t m_used = 0;
};

std::optional<TagTable> decodeTagTableText(const JsonText& text)
{
    return withParsedObject(text, [&text](simdjson::dom::object object) -> std::optional<TagTable> {
        TagTable table;
        table.reserve(qsizetype(object.size()));
        // Each spelling is numbered once; keys go in as the bytes the parser found.
        SpellingNumbers numbers(text);
        std::vector<std::uint32_t> list;
        for (auto [key, value] : object) {
            simdjson::dom::array array;
            if (value.get(array) != simdjson::SUCCESS)
                return std::nullopt;
            list.clear();
            for (simdjson::dom::element element : array) {
                std::string_view tag;
                if (element.get(tag) != simdjson::SUCCESS) {
                    for (const std::uint32_t number : list)
                        TagNames::release(number);
                    return std::nullopt;
                }
                list.push_back(numbers(tag));
            }
            if (text.plain(key))
                table.insertHeld(key, list);
            else
                table.insertHeld(TagTable::keyBytes(text.string(key)), list);
        }
        return table;
    });
}

} // namespace

std::optional<TagStore> decodeTagStore(const QByteArray& bytes)
{
    return decodeTagStoreText(JsonText(bytes));
}


std::optional<TagTable> decodeTagTable(const QByteArray& bytes)
{
    return decodeTagTableText(JsonText(bytes));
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



namespace {

template <class Store, class Decode>
std::expected<Store, ReadProblem> readStore(const QString& path, const Decode& decode)
{
    auto file = PaddedFileBytes::read(path);
    if (!file)
        return std::unexpected(file.error());
    auto store = decode(JsonText(file->bytes(), PaddedFileBytes::padding));
    if (!store)
        return std::unexpected(ReadProblem::undecodable);
    return std::move(*store);
}

template <class Store, class Decode>
std::optional<Store> readStoreLeniently(const QString& path, Damage& damage, const Decode& decode)
{
    auto file = PaddedFileBytes::read(path);
    if (!file) {
        if (file.error() == ReadProblem::missing)
            return std::nullopt;
        damage.unreadable = true;
        return Store();
    }
    if (auto whole = decode(JsonText(file->bytes(), PaddedFileBytes::padding)))
        return whole;
    const std::string_view bytes = file->bytes();
    auto salvaged = salvageJSON(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (!salvaged) {
        damage.notJson = true;
        return Store();
    }
    damage.noteSalvage(*salvaged);
    return Store(tagStoreFromJsonLeniently(salvaged->value, damage));
}

} // namespace

std::expected<TagStore, ReadProblem> readTagStore(const QString& path)
{
    return readStore<TagStore>(path, decodeTagStoreText);
}

std::expected<TagTable, ReadProblem> readTagTable(const QString& path)
{
    return readStore<TagTable>(path, decodeTagTableText);
}

std::expected<TagStore, ReadProblem> readTagStoreMember(const QString& path, std::string_view member)
{
    return readStore<TagStore>(
        path, [member](const JsonText& text) { return decodeTagStoreMemberText(text, member); });
}

std::optional<TagStore> readTagStoreLeniently(const QString& path, Damage& damage)
{
    return readStoreLeniently<TagStore>(path, damage, decodeTagStoreText);
}

std::optional<TagTable> readTagTableLeniently(const QString& path, Damage& damage)
{
    return readStoreLeniently<TagTable>(path, damage, decodeTagTableText);
}

QByteArray encodeTagTable(const TagTable& table, bool pretty)
{
    QByteArray bytes;
    encodeFlatTableTo(flatten(table, pretty), pretty, [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    });
    return bytes;
}

std::optional<QString> writeTagTable(const QString& path, const TagTable& table)
{
    // The write may run the producer twice (an overwrite in place after a refused rename).
    const FlatTable flat = flatten(table, true);
    return writeFileAtomically(path,
                               [&flat](const ByteSink& sink) { return encodeFlatTableTo(flat, true, sink); });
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
