#include "TagTable.h"

#include "JsonParser.h"
#include "JsonText.h"
#include "PaddedFileBytes.h"
#include "TagNames.h"
#include "TextOrder.h"

#include <QHashFunctions>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <bit>
#include <cstring>
#include <new>
#include <simdjson.h>
#include <unordered_map>

namespace brc {

// One video: its key's bytes and its tag numbers after this header, in one allocation. Numbers
// are two bytes each while every one is below 65536, four bytes otherwise. The entry holds each
// number (TagNames) from when it is made until it is freed.
struct TagTable::Entry {
    std::atomic<std::uint32_t> ref;
    std::uint32_t hash;
    std::uint32_t keySize;
    std::uint32_t countAndWidth; // the top bit: four-byte numbers

    static constexpr std::uint32_t wideBit = 0x80000000u;

    bool wide() const { return (countAndWidth & wideBit) != 0; }
    qsizetype count() const { return qsizetype(countAndWidth & ~wideBit); }
    const unsigned char* numbers() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    std::uint32_t number(qsizetype i) const
    {
        if (wide()) {
            std::uint32_t n;
            std::memcpy(&n, numbers() + 4 * i, 4);
            return n;
        }
        std::uint16_t n;
        std::memcpy(&n, numbers() + 2 * i, 2);
        return n;
    }
    std::string_view key() const
    {
        return {reinterpret_cast<const char*>(numbers()) + count() * (wide() ? 4 : 2), keySize};
    }

    // Takes over one hold of each number from the caller.
    static Entry* make(std::string_view key, std::uint32_t hash, std::span<const std::uint32_t> numbers)
    {
        const bool wide = std::any_of(numbers.begin(), numbers.end(), [](std::uint32_t n) { return n > 0xFFFF; });
        const size_t numberBytes = numbers.size() * (wide ? 4 : 2);
        void* memory = ::operator new(sizeof(Entry) + numberBytes + key.size());
        auto* entry = new (memory) Entry;
        entry->ref.store(1, std::memory_order_relaxed);
        entry->hash = hash;
        entry->keySize = std::uint32_t(key.size());
        entry->countAndWidth = std::uint32_t(numbers.size()) | (wide ? wideBit : 0);
        auto* out = reinterpret_cast<unsigned char*>(entry + 1);
        for (const std::uint32_t n : numbers) {
            if (wide) {
                std::memcpy(out, &n, 4);
                out += 4;
            } else {
                const auto narrow = std::uint16_t(n);
                std::memcpy(out, &narrow, 2);
                out += 2;
            }
        }
        std::memcpy(out, key.data(), key.size());
        return entry;
    }

    void retain() { ref.fetch_add(1, std::memory_order_relaxed); }
    // The last reference gone, the entry lets go of its tags' numbers (through `letGo` when
    // given) and is freed.
    void release(HoldsLetGo* letGo = nullptr);
};

// Lets go of the numbers of entries that are gone, gathered: a large table let go of whole lets go
// of each spelling's holds a few at a time, not one by one.
class TagTable::HoldsLetGo {
public:
    HoldsLetGo() = default;
    HoldsLetGo(const HoldsLetGo&) = delete;
    HoldsLetGo& operator=(const HoldsLetGo&) = delete;
    ~HoldsLetGo()
    {
        for (Cell& cell : m_cells)
            if (cell.times != 0)
                TagNames::release(cell.number, cell.times);
    }

    void add(std::uint32_t number)
    {
        Cell& cell = m_cells[number % m_cells.size()];
        if (cell.times != 0 && (cell.number != number || cell.times == UINT32_MAX)) {
            TagNames::release(cell.number, cell.times);
            cell.times = 0;
        }
        cell.number = number;
        ++cell.times;
    }

private:
    struct Cell {
        std::uint32_t number = 0;
        std::uint32_t times = 0;
    };
    std::array<Cell, 1024> m_cells{};
};

void TagTable::Entry::release(HoldsLetGo* letGo)
{
    if (ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (qsizetype i = 0; i < count(); ++i) {
        if (letGo)
            letGo->add(number(i));
        else
            TagNames::release(number(i));
    }
    this->~Entry();
    ::operator delete(this);
}

namespace {

// A slot holds an entry's address, with the top bits of its key's hash in the 16 bits an
// address does not use, so that a probe past other keys seldom reads their entries.
constexpr std::uintptr_t addressBits = (std::uintptr_t(1) << 48) - 1;

std::uintptr_t tagOf(std::uint32_t hash)
{
    return std::uintptr_t(hash >> 16) << 48;
}

std::uint32_t hashOf(std::string_view key)
{
    const size_t h = qHashBits(key.data(), key.size(), 0);
    return std::uint32_t(h ^ (std::uint64_t(h) >> 32));
}

} // namespace

struct TagTable::Slots {
    std::vector<std::uintptr_t> cells; // a power of two of them, 0 when free
    qsizetype size = 0;
    std::atomic<std::size_t> sharers{1}; // the stores holding this table

    Slots() = default;
    Slots(const Slots& other) : cells(other.cells), size(other.size)
    {
        for (const std::uintptr_t slot : cells)
            if (slot != 0)
                entryAt(slot)->retain();
    }
    Slots& operator=(const Slots&) = delete;
    ~Slots()
    {
        // A whole library let go of (a profile closed, a snapshot dropped) lets go of its few
        // hundred spellings in batches.
        std::unique_ptr<HoldsLetGo> letGo;
        if (size > qsizetype(4096))
            letGo = std::make_unique<HoldsLetGo>();
        for (const std::uintptr_t slot : cells)
            if (slot != 0)
                entryAt(slot)->release(letGo.get());
    }

    static Entry* entryAt(std::uintptr_t slot) { return reinterpret_cast<Entry*>(slot & addressBits); }

    // The slot of the key, or the free slot where it would go.
    size_t probe(std::string_view key, std::uint32_t hash) const
    {
        const size_t mask = cells.size() - 1;
        const std::uintptr_t tag = tagOf(hash);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uintptr_t slot = cells[i];
            if (slot == 0)
                return i;
            if ((slot & ~addressBits) == tag) {
                const Entry* entry = entryAt(slot);
                if (entry->hash == hash && entry->key() == key)
                    return i;
            }
        }
    }

    void grow(size_t atLeast)
    {
        size_t capacity = std::max<size_t>(cells.size(), 16);
        // At most four in five cells are taken.
        while (atLeast * 5 > capacity * 4)
            capacity *= 2;
        if (capacity == cells.size())
            return;
        std::vector<std::uintptr_t> old = std::exchange(cells, std::vector<std::uintptr_t>(capacity, 0));
        const size_t mask = capacity - 1;
        for (const std::uintptr_t slot : old) {
            if (slot == 0)
                continue;
            size_t i = entryAt(slot)->hash & mask;
            while (cells[i] != 0)
                i = (i + 1) & mask;
            cells[i] = slot;
        }
    }

    void put(Entry* entry)
    {
        if (size_t(size + 1) * 5 > cells.size() * 4)
            grow(size_t(size) + 1);
        const size_t i = probe(entry->key(), entry->hash);
        if (cells[i] != 0)
            entryAt(cells[i])->release();
        else
            ++size;
        cells[i] = reinterpret_cast<std::uintptr_t>(entry) | tagOf(entry->hash);
    }

    bool remove(std::string_view key, std::uint32_t hash)
    {
        if (cells.empty())
            return false;
        size_t i = probe(key, hash);
        if (cells[i] == 0)
            return false;
        entryAt(cells[i])->release();
        cells[i] = 0;
        --size;
        // The entries after it that it kept from their own slot move back.
        const size_t mask = cells.size() - 1;
        for (size_t j = (i + 1) & mask; cells[j] != 0; j = (j + 1) & mask) {
            const size_t home = entryAt(cells[j])->hash & mask;
            const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (between)
                continue;
            cells[i] = cells[j];
            cells[j] = 0;
            i = j;
        }
        return true;
    }
};

// ---- keys

std::string TagTable::keyBytes(QStringView key)
{
    std::string bytes;
    bytes.reserve(size_t(key.size()));
    const char16_t* at = reinterpret_cast<const char16_t*>(key.data());
    const char16_t* end = at + key.size();
    while (at < end) {
        std::uint32_t c = *at++;
        if (c < 0x80) {
            bytes.push_back(char(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && at < end && *at >= 0xDC00 && *at <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (*at++ - 0xDC00);
        // A lone surrogate is written as if it were a character (WTF-8).
        if (c < 0x800) {
            bytes.push_back(char(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            bytes.push_back(char(0xE0 | (c >> 12)));
            bytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        } else {
            bytes.push_back(char(0xF0 | (c >> 18)));
            bytes.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        }
        bytes.push_back(char(0x80 | (c & 0x3F)));
    }
    return bytes;
}

QString TagTable::keyText(std::string_view bytes)
{
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = at + bytes.size();
    if (std::all_of(at, end, [](unsigned char b) { return b < 0x80; }))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    auto* const first = out;
    // What the store holds is well formed: each sequence is complete.
    auto continuation = [&](int n) {
        std::uint32_t value = 0;
        for (int k = 0; k < n; ++k) {
            if (at >= end || (*at & 0xC0) != 0x80)
                return std::uint32_t(0xFFFD);
            value = (value << 6) | (*at++ & 0x3F);
        }
        return value;
    };
    while (at < end) {
        const unsigned char b = *at++;
        std::uint32_t c;
        if (b < 0x80)
            c = b;
        else if (b >= 0xF0)
            c = (std::uint32_t(b & 0x07) << 18) | continuation(3);
        else if (b >= 0xE0)
            c = (std::uint32_t(b & 0x0F) << 12) | continuation(2);
        else if (b >= 0xC0)
            c = (std::uint32_t(b & 0x1F) << 6) | continuation(1);
        else
            c = 0xFFFD;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            *out++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *out++ = c > 0x10FFFF ? char16_t(0xFFFD) : char16_t(c);
        }
    }
    text.truncate(qsizetype(out - first));
    return text;
}

bool TagTable::keyLess(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // Paths share long prefixes: step over equal runs eight bytes at a time.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
    }
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return a.size() < b.size();
    size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80)
        --start;
    // UTF-8 without surrogates or characters beyond U+FFFF sorts byte by byte in code point
    // order; those two sort by their UTF-16 units, as codePointLess does.
    const auto plain = [](char lead) {
        const auto byte = static_cast<unsigned char>(lead);
        return byte != 0xED && byte < 0xF0;
    };
    if (plain(a[start]) && plain(b[start]))
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return codePointLess(keyText(a.substr(start)), keyText(b.substr(start)));
}

// ---- the tags of one video

qsizetype TagTable::Tags::size() const
{
    return m_entry ? m_entry->count() : 0;
}

std::uint32_t TagTable::Tags::number(qsizetype i) const
{
    return m_entry->number(i);
}

const QString& TagTable::Tags::at(qsizetype i) const
{
    return TagNames::name(m_entry->number(i));
}

bool TagTable::Tags::contains(const QString& tag) const
{
    for (qsizetype i = 0; i < size(); ++i)
        if (at(i) == tag)
            return true;
    return false;
}

QStringList TagTable::Tags::toList() const
{
    QStringList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

bool operator==(const TagTable::Tags& a, const TagTable::Tags& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.number(i) != b.number(i))
            return false;
    return true;
}

bool operator==(const TagTable::Tags& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}

// ---- iterators

TagTable::const_iterator::const_iterator(const std::uintptr_t* slot, const std::uintptr_t* end)
    : m_slot(slot), m_end(end)
{
    while (m_slot != m_end && *m_slot == 0)
        ++m_slot;
}

const TagTable::Entry* TagTable::const_iterator::entry() const
{
    return Slots::entryAt(*m_slot);
}

QString TagTable::const_iterator::key() const
{
    return keyText(entry()->key());
}

std::string_view TagTable::const_iterator::keyBytes() const
{
    return entry()->key();
}

TagTable::Tags TagTable::const_iterator::value() const
{
    return Tags(entry());
}

TagTable::const_iterator& TagTable::const_iterator::operator++()
{
    ++m_slot;
    while (m_slot != m_end && *m_slot == 0)
        ++m_slot;
    return *this;
}

TagTable::const_iterator TagTable::begin() const
{
    if (!m_table)
        return {};
    const std::uintptr_t* first = m_table->cells.data();
    return {first, first + m_table->cells.size()};
}

TagTable::const_iterator TagTable::end() const
{
    if (!m_table)
        return {};
    const std::uintptr_t* last = m_table->cells.data() + m_table->cells.size();
    return {last, last};
}

// ---- the table

TagTable::TagTable(std::initializer_list<std::pair<QString, QStringList>> entries)
{
    reserve(qsizetype(entries.size()));
    for (const auto& [key, tags] : entries)
        insert(key, tags);
}

TagTable::TagTable(const TagStore& store)
{
    reserve(store.size());
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        insert(it.key(), it.value());
}

TagStore TagTable::toStore() const
{
    TagStore store;
    store.reserve(size());
    for (auto it = cbegin(); it != cend(); ++it)
        store.insert(it.key(), it.value().toList());
    return store;
}

qsizetype TagTable::size() const
{
    return m_table ? m_table->size : 0;
}

TagTable::TagTable(const TagTable& other) noexcept : m_table(other.m_table)
{
    if (m_table)
        m_table->sharers.fetch_add(1, std::memory_order_relaxed);
}

TagTable& TagTable::operator=(const TagTable& other) noexcept
{
    if (other.m_table)
        other.m_table->sharers.fetch_add(1, std::memory_order_relaxed);
    letGo();
    m_table = other.m_table;
    return *this;
}

TagTable& TagTable::operator=(TagTable&& other) noexcept
{
    if (this != &other) {
        letGo();
        m_table = std::exchange(other.m_table, nullptr);
    }
    return *this;
}

TagTable::~TagTable()
{
    letGo();
}

void TagTable::letGo() noexcept
{
    // Release: this store's reads of the table come before whatever the last sharer does with it.
    if (m_table && m_table->sharers.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_table;
    m_table = nullptr;
}

void TagTable::clear()
{
    letGo();
}

TagTable::Slots& TagTable::own()
{
    if (!m_table) {
        m_table = new Slots;
    } else if (m_table->sharers.load(std::memory_order_acquire) != 1) {
        // Acquire: seen alone, the table is changed in place only after every other sharer's
        // reads of it, whichever thread let go of it last.
        Slots* copy = new Slots(*m_table);
        letGo();
        m_table = copy;
    }
    return *m_table;
}

void TagTable::reserve(qsizetype size)
{
    own().grow(size_t(std::max<qsizetype>(size, 0)));
}

void TagTable::detach()
{
    if (m_table)
        own();
}

const TagTable::Entry* TagTable::findEntryBytes(std::string_view key, std::uint32_t hash) const
{
    if (!m_table || m_table->size == 0)
        return nullptr;
    const std::uintptr_t slot = m_table->cells[m_table->probe(key, hash)];
    return slot == 0 ? nullptr : Slots::entryAt(slot);
}

const TagTable::Entry* TagTable::findEntry(const QString& key) const
{
    if (!m_table || m_table->size == 0)
        return nullptr;
    const std::string bytes = keyBytes(key);
    return findEntryBytes(bytes, hashOf(bytes));
}

bool TagTable::containsBytes(std::string_view key) const
{
    return findEntryBytes(key, hashOf(key)) != nullptr;
}

QStringList TagTable::value(const QString& key) const
{
    return tags(key).toList();
}

QStringList TagTable::value(const QString& key, const QStringList& otherwise) const
{
    const Entry* entry = findEntry(key);
    return entry ? Tags(entry).toList() : otherwise;
}

TagTable::Tags TagTable::tags(const QString& key) const
{
    return Tags(findEntry(key));
}

TagTable::const_iterator TagTable::constFind(const QString& key) const
{
    if (!m_table || m_table->size == 0)
        return end();
    const std::string bytes = keyBytes(key);
    return findBytes(bytes);
}

TagTable::const_iterator TagTable::findBytes(std::string_view key) const
{
    if (!m_table || m_table->size == 0)
        return end();
    const size_t i = m_table->probe(key, hashOf(key));
    if (m_table->cells[i] == 0)
        return end();
    const std::uintptr_t* last = m_table->cells.data() + m_table->cells.size();
    return {m_table->cells.data() + i, last};
}

QStringList TagTable::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (auto it = cbegin(); it != cend(); ++it)
        keys.append(it.key());
    return keys;
}

void TagTable::put(Entry* entry)
{
    own().put(entry);
}

void TagTable::insertBytes(std::string_view key, std::span<const std::uint32_t> numbers)
{
    for (const std::uint32_t number : numbers)
        TagNames::hold(number);
    insertHeld(key, numbers);
}

void TagTable::insertHeld(std::string_view key, std::span<const std::uint32_t> numbers)
{
    put(Entry::make(key, hashOf(key), numbers));
}

void TagTable::insert(const QString& key, const QStringList& tags)
{
    std::vector<std::uint32_t> numbers;
    numbers.reserve(size_t(tags.size()));
    for (const QString& tag : tags)
        numbers.push_back(TagNames::number(tag));
    insertHeld(keyBytes(key), numbers);
}

void TagTable::insert(const QString& key, const Tags& tags)
{
    std::vector<std::uint32_t> numbers;
    numbers.reserve(size_t(tags.size()));
    for (qsizetype i = 0; i < tags.size(); ++i)
        numbers.push_back(tags.number(i));
    insertBytes(keyBytes(key), numbers);
}

void TagTable::insert(const const_iterator& it)
{
    auto* entry = const_cast<Entry*>(it.entry());
    entry->retain();
    put(entry);
}

bool TagTable::removeBytes(std::string_view key)
{
    if (!m_table || m_table->size == 0)
        return false;
    const std::uint32_t hash = hashOf(key);
    if (!findEntryBytes(key, hash))
        return false;
    return own().remove(key, hash);
}

bool TagTable::remove(const QString& key)
{
    return removeBytes(keyBytes(key));
}

QStringList TagTable::take(const QString& key)
{
    QStringList tags = value(key);
    remove(key);
    return tags;
}

bool operator==(const TagTable& a, const TagTable& b)
{
    if (a.size() != b.size())
        return false;
    if (a.isSharedWith(b))
        return true;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.findBytes(it.keyBytes());
        if (other == b.cend() || !(*it == *other))
            return false;
    }
    return true;
}

// ---- volume keys

QSet<QString> volumeKeysOf(const TagTable& table)
{
    // Counted first, so that the set is made once at its size.
    qsizetype count = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        count += it.keyBytes().starts_with('/') ? 0 : 1;
    QSet<QString> keys;
    keys.reserve(count);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (!it.keyBytes().starts_with('/'))
            keys.insert(it.key());
    return keys;
}

} // namespace brc
