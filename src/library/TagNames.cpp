#include "TagNames.h"

#include "JsonText.h"

#include <QHash>
#include <QtGlobal>
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <vector>

namespace brc::TagNames {

namespace {

// The names lie in blocks that never move: block k holds firstBlock << k names, so that a
// reader finds a name with two loads while a writer adds blocks.
constexpr std::uint32_t firstBlockBits = 6;
constexpr size_t blockCount = 32 - firstBlockBits;
// Numbers past the last block would have no place. Every spelling held costs far more than the
// four bytes of its number, so memory runs out long before: this is a guard, not a limit a
// library meets.
constexpr std::uint64_t capacity = ((std::uint64_t(1) << blockCount) - 1) << firstBlockBits;

struct Name {
    QString text;
    std::atomic<std::uint32_t> holds{0};
    bool given = false; // under the mutex: the number names `text`
};

struct Table {
    std::mutex mutex;
    QHash<QString, std::uint32_t> numbers; // the spellings given, under the mutex
    std::vector<std::uint32_t> unused;     // numbers taken back, under the mutex
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint32_t> held{0};
    std::array<std::atomic<Name*>, blockCount> blocks{};
};

Table& table()
{
    // Never destroyed: a tag store in an object of static duration made before the first name
    // was numbered lets go of its names after every function-local static is gone.
    static Table* const instance = new Table;
    return *instance;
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

Name& slotOf(std::uint32_t number)
{
    const Place place = placeOf(number);
    return table().blocks[place.block].load(std::memory_order_acquire)[place.offset];
}

std::uint32_t add(Table& t, const QString& name)
{
    // Under the mutex. A number taken back is given first, so the table grows only with the
    // spellings held at once.
    std::uint32_t number;
    if (!t.unused.empty()) {
        number = t.unused.back();
        t.unused.pop_back();
    } else {
        number = t.count.load(std::memory_order_relaxed);
        if (number >= capacity)
            qFatal("Too many tag spellings held at once (%u)", unsigned(number));
        const Place place = placeOf(number);
        if (t.blocks[place.block].load(std::memory_order_relaxed) == nullptr)
            t.blocks[place.block].store(new Name[size_t(1) << (place.block + firstBlockBits)],
                                        std::memory_order_release);
    }
    const Place place = placeOf(number);
    Name& slot = t.blocks[place.block].load(std::memory_order_relaxed)[place.offset];
    slot.text = name;
    slot.holds.store(1, std::memory_order_relaxed);
    slot.given = true;
    t.numbers.insert(name, number);
    t.held.fetch_add(1, std::memory_order_relaxed);
    if (number == t.count.load(std::memory_order_relaxed))
        t.count.store(number + 1, std::memory_order_release);
    return number;
}

} // namespace

std::uint32_t number(const QString& name)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (const auto it = t.numbers.constFind(name); it != t.numbers.cend()) {
        // It may be at no hold, its last holder on the way to forget it: the forgetting is done
        // under the mutex, and finds it held again.
        slotOf(it.value()).holds.fetch_add(1, std::memory_order_relaxed);
        return it.value();
    }
    return add(t, name);
}

std::uint32_t numberOfUtf8(std::string_view utf8)
{
    return number(textFromUtf8(utf8));
}

void hold(std::uint32_t number, std::uint32_t times)
{
    slotOf(number).holds.fetch_add(times, std::memory_order_relaxed);
}

void release(std::uint32_t number, std::uint32_t times)
{
    Name& slot = slotOf(number);
    if (slot.holds.fetch_sub(times, std::memory_order_acq_rel) != times)
        return;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Held again meanwhile (number() found it), or forgotten already by another that let go of
    // it at the same time: then it stays as it is. Only number() takes a spelling from no hold
    // to one, under this mutex, so one at no hold here is held by no one.
    if (!slot.given || slot.holds.load(std::memory_order_acquire) != 0)
        return;
    t.numbers.remove(slot.text);
    slot.text = QString();
    slot.given = false;
    t.unused.push_back(number);
    t.held.fetch_sub(1, std::memory_order_relaxed);
}

const QString& name(std::uint32_t number)
{
    return slotOf(number).text;
}

std::uint32_t count()
{
    return table().count.load(std::memory_order_acquire);
}

std::uint32_t heldCount()
{
    return table().held.load(std::memory_order_relaxed);
}

} // namespace brc::TagNames
