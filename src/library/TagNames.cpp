#include "TagNames.h"

#include "JsonText.h"

#include <QHash>
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>

namespace brc::TagNames {

namespace {

// The names lie in blocks that never move: block k holds firstBlock << k names, so that a
// reader finds a name with two loads while a writer adds blocks.
constexpr std::uint32_t firstBlockBits = 6;
constexpr size_t blockCount = 32 - firstBlockBits;

struct Table {
    std::mutex mutex;
    QHash<QString, std::uint32_t> numbers;
    std::atomic<std::uint32_t> count{0};
    std::array<std::atomic<QString*>, blockCount> blocks{};

    ~Table()
    {
        for (auto& block : blocks)
            delete[] block.load();
    }
};

Table& table()
{
    static Table instance;
    return instance;
}

struct Place {
    size_t block;
    std::uint32_t offset;
};

Place placeOf(std::uint32_t number)
{
    const std::uint64_t shifted = std::uint64_t(number) + (std::uint64_t(1) << firstBlockBits);
    const auto block = size_t(std::bit_width(shifted)) - 1 - firstBlockBits;
    return {block, std::uint32_t(shifted - (std::uint64_t(1) << (block + firstBlockBits)))};
}

std::uint32_t add(Table& t, const QString& name)
{
    // Under the mutex.
    const std::uint32_t number = t.count.load(std::memory_order_relaxed);
    const Place place = placeOf(number);
    QString* block = t.blocks[place.block].load(std::memory_order_relaxed);
    if (block == nullptr) {
        block = new QString[size_t(1) << (place.block + firstBlockBits)];
        t.blocks[place.block].store(block, std::memory_order_release);
    }
    block[place.offset] = name;
    t.numbers.insert(name, number);
    t.count.store(number + 1, std::memory_order_release);
    return number;
}

} // namespace

std::uint32_t number(const QString& name)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (const auto it = t.numbers.constFind(name); it != t.numbers.cend())
        return it.value();
    return add(t, name);
}

std::uint32_t numberOfUtf8(std::string_view utf8)
{
    return number(textFromUtf8(utf8));
}

const QString& name(std::uint32_t number)
{
    const Place place = placeOf(number);
    return table().blocks[place.block].load(std::memory_order_acquire)[place.offset];
}

std::uint32_t count()
{
    return table().count.load(std::memory_order_acquire);
}

} // namespace brc::TagNames
