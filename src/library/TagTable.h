#pragma once
// The open profile's tags as the library holds them in memory.

#include "TagStore.h"

#include <QSet>
#include <expected>
#include <optional>

#include <QString>
#include <QStringList>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brc {

// The tags of many videos, kept small: one allocation per video holding its key in UTF-8
// (lone surrogates, the program's form of stray bytes in file names, encoded as in WTF-8, so
// that every key comes back exactly) and its tags as numbers into TagNames, in a table of
// pointers. A copy is cheap and shares the entries, which never change once made (an edit puts a
// new entry in place), so copies may travel to other threads. Each entry holds the numbers of its
// tags, so a spelling stays in TagNames exactly while some entry holds it.
//
// It reads like the TagStore it stands for (a QHash<QString, QStringList>): iterators give the key as text and the tags as a
// view (Tags) that lists the names in place and turns into a QStringList where one is needed.
// Passes over a whole store read keyBytes() and the numbers instead, which cost nothing to make.
class TagTable {
    struct Entry;
    struct Slots;
    class HoldsLetGo;

public:
    // The tags of one video as the store holds them; valid while the store is unchanged.
    class Tags {
    public:
        class const_iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = QString;
            using difference_type = std::ptrdiff_t;
            using pointer = const QString*;
            using reference = const QString&;
            const_iterator() = default;
            const QString& operator*() const { return Tags(m_entry).at(m_at); }
            const QString* operator->() const { return &**this; }
            const QString& operator[](difference_type n) const { return Tags(m_entry).at(m_at + n); }
            const_iterator& operator++() { ++m_at; return *this; }
            const_iterator operator++(int) { auto was = *this; ++m_at; return was; }
            const_iterator& operator--() { --m_at; return *this; }
            const_iterator operator--(int) { auto was = *this; --m_at; return was; }
            const_iterator& operator+=(difference_type n) { m_at += n; return *this; }
            const_iterator& operator-=(difference_type n) { m_at -= n; return *this; }
            friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
            friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
            friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
            friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
            friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
            friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_at <=> b.m_at; }

        private:
            friend class Tags;
            // The entry itself, not the view: iterators of two views of one entry go together.
            const_iterator(const Entry* entry, qsizetype at) : m_entry(entry), m_at(at) {}
            const Entry* m_entry = nullptr;
            qsizetype m_at = 0;
        };
        using iterator = const_iterator;
        using value_type = QString;

        Tags() = default;
        qsizetype size() const;
        qsizetype count() const { return size(); }
        bool isEmpty() const { return size() == 0; }
        bool empty() const { return isEmpty(); }
        // The number (see TagNames) of the tag at `i`.
        std::uint32_t number(qsizetype i) const;
        const QString& at(qsizetype i) const;
        const QString& operator[](qsizetype i) const { return at(i); }
        const QString& first() const { return at(0); }
        const QString& last() const { return at(size() - 1); }
        bool contains(const QString& tag) const;
        const_iterator begin() const { return {m_entry, 0}; }
        const_iterator end() const { return {m_entry, size()}; }
        const_iterator cbegin() const { return begin(); }
        const_iterator cend() const { return end(); }
        const_iterator constBegin() const { return begin(); }
        const_iterator constEnd() const { return end(); }
        QStringList toList() const;
        operator QStringList() const { return toList(); }
        QString join(QChar separator) const { return toList().join(separator); }
        friend bool operator==(const Tags& a, const Tags& b);
        friend bool operator==(const Tags& a, const QStringList& b);

    private:
        friend class TagTable;
        explicit Tags(const Entry* entry) : m_entry(entry) {}
        const Entry* m_entry = nullptr;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Tags;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Tags;
        const_iterator() = default;
        // The key as text.
        QString key() const;
        // The key as the store holds it (see keyBytes).
        std::string_view keyBytes() const;
        Tags value() const;
        Tags operator*() const { return value(); }
        // For it->size() and the like.
        struct Arrow {
            Tags tags;
            const Tags* operator->() const { return &tags; }
        };
        Arrow operator->() const { return {value()}; }
        const_iterator& operator++();
        const_iterator operator++(int) { auto was = *this; ++*this; return was; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_slot == b.m_slot; }

    private:
        friend class TagTable;
        const_iterator(const std::uintptr_t* slot, const std::uintptr_t* end);
        const Entry* entry() const;
        const std::uintptr_t* m_slot = nullptr;
        const std::uintptr_t* m_end = nullptr;
    };
    using iterator = const_iterator;
    using ConstIterator = const_iterator;

    class key_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QString;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = QString;
        key_iterator() = default;
        explicit key_iterator(const_iterator it) : m_it(it) {}
        QString operator*() const { return m_it.key(); }
        key_iterator& operator++() { ++m_it; return *this; }
        key_iterator operator++(int) { auto was = *this; ++m_it; return was; }
        friend bool operator==(const key_iterator& a, const key_iterator& b) { return a.m_it == b.m_it; }

    private:
        const_iterator m_it;
    };

    TagTable() = default;
    TagTable(std::initializer_list<std::pair<QString, QStringList>> entries);
    // The store as a table, and back: what the files, the shares and the tests speak.
    TagTable(const TagStore& store);
    TagStore toStore() const;
    explicit operator TagStore() const { return toStore(); }
    TagTable(const TagTable& other) noexcept;
    TagTable(TagTable&& other) noexcept : m_table(std::exchange(other.m_table, nullptr)) {}
    TagTable& operator=(const TagTable& other) noexcept;
    TagTable& operator=(TagTable&& other) noexcept;
    ~TagTable();

    qsizetype size() const;
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }
    void reserve(qsizetype size);
    void clear();
    // Makes the table this store's own (an entry stays shared: none ever changes).
    void detach();
    bool isSharedWith(const TagTable& other) const { return m_table == other.m_table; }

    bool contains(const QString& key) const { return findEntry(key) != nullptr; }
    bool containsBytes(std::string_view key) const;
    // The video's tags; none when it is not in the store.
    QStringList value(const QString& key) const;
    QStringList value(const QString& key, const QStringList& otherwise) const;
    // The same as a view: empty when the video is not in the store.
    Tags tags(const QString& key) const;
    const_iterator find(const QString& key) const { return constFind(key); }
    const_iterator constFind(const QString& key) const;
    const_iterator findBytes(std::string_view key) const;
    QStringList keys() const;

    // Puts the list in place of the video's (an empty list is kept as one).
    void insert(const QString& key, const QStringList& tags);
    void insert(const QString& key, const Tags& tags);
    // The entry `it` points at (of any store) as it is, shared.
    void insert(const const_iterator& it);
    // The same with the key given in keyBytes form and the tags as numbers (see TagNames) the
    // caller holds; the entry holds them too.
    void insertBytes(std::string_view key, std::span<const std::uint32_t> numbers);
    // The same, taking over one hold of each number from the caller.
    void insertHeld(std::string_view key, std::span<const std::uint32_t> numbers);
    bool remove(const QString& key);
    bool removeBytes(std::string_view key);
    QStringList take(const QString& key);
    // Removes every entry for which `remove(it)` holds; returns how many.
    template <class Predicate> qsizetype removeIf(Predicate remove);

    const_iterator begin() const;
    const_iterator end() const;
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }
    key_iterator keyBegin() const { return key_iterator(begin()); }
    key_iterator keyEnd() const { return key_iterator(end()); }

    friend bool operator==(const TagTable& a, const TagTable& b);
    friend bool operator==(const TagTable& a, const TagStore& b) { return a == TagTable(b); }

    // A key as the store holds it, and back.
    static std::string keyBytes(QStringView key);
    static QString keyText(std::string_view bytes);
    // Whether the key `a` comes before `b` in code point order (the order of the files), as
    // codePointLess orders their texts.
    static bool keyLess(std::string_view a, std::string_view b);

private:
    const Entry* findEntry(const QString& key) const;
    const Entry* findEntryBytes(std::string_view key, std::uint32_t hash) const;
    Slots& own();
    // Puts the entry in place of the one with its key; the store takes over its reference.
    void put(Entry* entry);
    // Lets go of the table of entries; the last of the copies sharing it frees it.
    void letGo() noexcept;
    // Shared by the copies of this store until one of them changes. Whether others share it is
    // read with acquire ordering before a change in place: a copy let go of on another thread
    // (the writer's, a publish's) has then finished reading it.
    Slots* m_table = nullptr;
};

template <class Predicate> qsizetype TagTable::removeIf(Predicate remove)
{
    std::vector<std::string> doomed;
    for (auto it = cbegin(); it != cend(); ++it)
        if (remove(it))
            doomed.emplace_back(it.keyBytes());
    for (const std::string& key : doomed)
        removeBytes(key);
    return qsizetype(doomed.size());
}

// The keys of `table` on a network volume (see isVolumeKey).
QSet<QString> volumeKeysOf(const TagTable& table);

// The codec of TagStore.h for a table: the same bytes as the store's.
QByteArray encodeTagTable(const TagTable& table, bool pretty);
std::optional<QString> writeTagTable(const QString& path, const TagTable& table);
std::optional<TagTable> decodeTagTable(const QByteArray& bytes);
std::expected<TagTable, ReadProblem> readTagTable(const QString& path);
// readTagStoreLeniently into a table.
std::optional<TagTable> readTagTableLeniently(const QString& path, Damage& damage);

} // namespace brc
