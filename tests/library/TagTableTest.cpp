#include "library/TagTable.h"

#include "LibraryHarness.h"
#include "TestSupport.h"
#include "library/JsonText.h"
#include "library/Library.h"
#include "library/TagNames.h"
#include "library/TagStore.h"
#include "library/TextOrder.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>

using namespace brc;
using namespace brc::test;

namespace {

// Keys as the program meets them: plain, accented, beyond U+FFFF, with the lone surrogates that
// stand for stray bytes of file names, a lone high surrogate, a leading U+FEFF, a NUL, empty.
QStringList awkwardKeys()
{
    return {
        "/home/anna/Videos/beach.mp4",
        QString::fromUtf8("/home/anna/Vidéos/été/plage.mp4"),
        QString::fromUtf8("Média/日本/旅行.mkv"),
        QString::fromUtf8("/home/anna/😀 party/clip.mp4"),
        QString::fromUtf8("/home/anna/\xEE\x80\x80 private use.mp4"),
        QString("/home/anna/bad ") + QChar(char16_t(0xDC80)) + QChar(char16_t(0xDCFF)) + ".mp4",
        QString("/home/anna/lone ") + QChar(char16_t(0xD83D)) + " high.mp4",
        QString("/home/anna/lone low at end ") + QChar(char16_t(0xDE00)),
        QString(QChar(char16_t(0xFEFF))) + "/home/anna/bom.mp4",
        QString("/home/anna/nul") + QChar(u'\0') + "inside.mp4",
        QString(),
        "NAS/Camera Uploads/VID_0001.mp4",
    };
}

QString randomText(QRandomGenerator& random, int longest)
{
    // Units picked to cross every boundary of the encodings.
    static const char16_t units[] = {u'a', u'/', u' ', u'z', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x65E5,
                                     0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDC80, 0xDFFF, 0xE000, 0xFEFF,
                                     0xFFFD, 0xFFFF, u'\0', u'"', u'\\', u'\n'};
    QString text;
    const int size = int(random.bounded(longest + 1));
    for (int i = 0; i < size; ++i)
        text.append(QChar(units[random.bounded(int(std::size(units)))]));
    return text;
}

// Whether the text holds a lone surrogate that stands for no stray byte of a file name: the
// files hold U+FFFD for it (no reader here takes its escape), so it reads back as another key.
bool hasLoneSurrogateOfNoByte(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate() && !isStrayByteUnit(text[i].unicode()))
            return true;
    }
    return false;
}

} // namespace

TEST(TagTableTest, KeysComeBackExactly)
{
    TagTable table;
    const QStringList keys = awkwardKeys();
    for (const QString& key : keys) {
        EXPECT_EQ(TagTable::keyText(TagTable::keyBytes(key)), key);
        table.insert(key, QStringList{"Beach", key.isEmpty() ? "Empty" : "Named"});
    }
    ASSERT_EQ(table.size(), keys.size());
    for (const QString& key : keys) {
        EXPECT_TRUE(table.contains(key)) << key.toStdString();
        EXPECT_EQ(table.value(key), (QStringList{"Beach", key.isEmpty() ? "Empty" : "Named"}));
    }
    QStringList iterated;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        iterated.append(it.key());
    std::sort(iterated.begin(), iterated.end());
    QStringList expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(iterated, expected);
    // A pair and its two halves alone are different keys.
    EXPECT_FALSE(table.contains(QString("/home/anna/lone ") + QChar(char16_t(0xD83D)) + QChar(char16_t(0xDE00)) +
                                " high.mp4"));
}

TEST(TagTableTest, RandomKeysRoundTripAndSortAsTheirText)
{
    QRandomGenerator random(7);
    std::vector<std::pair<QString, std::string>> keys;
    for (int i = 0; i < 3000; ++i) {
        const QString key = randomText(random, 6);
        ASSERT_EQ(TagTable::keyText(TagTable::keyBytes(key)), key);
        keys.emplace_back(key, TagTable::keyBytes(key));
    }
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        for (size_t j = i + 1; j < std::min(keys.size(), i + 40); ++j) {
            const auto& [a, aBytes] = keys[i];
            const auto& [b, bBytes] = keys[j];
            ASSERT_EQ(TagTable::keyLess(aBytes, bBytes), codePointLess(a, b))
                << i << " " << j << " " << a.toStdString() << " | " << b.toStdString();
            ASSERT_EQ(TagTable::keyLess(bBytes, aBytes), codePointLess(b, a));
        }
}

// The table against a plain hash, through a seeded run of edits and copies, at many sizes: what
// each holds, and a copy taken along the way stays as it was while the table changes.
TEST(TagTableTest, BehavesAsTheStoreItStandsFor)
{
    for (const int size : {0, 1, 2, 13, 16, 17, 64, 300, 5000, 40000}) {
        QRandomGenerator random(quint32(1000 + size));
        TagStore model;
        TagTable table;
        std::optional<std::pair<TagStore, TagTable>> snapshot;
        const QStringList vocabulary{"Beach", "beach", "Anna", QString::fromUtf8("Été"), "Dog", "Sunset", "x"};
        const auto keyOf = [&](int n) {
            return n % 5 == 0 ? QString("NAS/v/%1.mp4").arg(n) : QString("/home/u/%1/clip.mp4").arg(n);
        };
        for (int step = 0; step < size * 3 + 10; ++step) {
            const QString key = keyOf(int(random.bounded(std::max(size, 1) * 2)));
            const int what = int(random.bounded(10));
            if (what < 5) {
                QStringList tags;
                for (int t = int(random.bounded(4)); t > 0; --t)
                    tags.append(vocabulary[random.bounded(int(vocabulary.size()))]);
                model.insert(key, tags);
                table.insert(key, tags);
            } else if (what < 9) {
                EXPECT_EQ(table.remove(key), model.remove(key));
            } else if (!snapshot) {
                snapshot.emplace(model, table);
            }
        }
        ASSERT_EQ(table.size(), model.size()) << size;
        EXPECT_TRUE(table == TagTable(model));
        EXPECT_EQ(table.toStore(), model);
        qsizetype visited = 0;
        for (auto it = table.cbegin(); it != table.cend(); ++it, ++visited)
            ASSERT_EQ(model.value(it.key()), it.value().toList());
        EXPECT_EQ(visited, model.size());
        for (int n = 0; n < std::max(size, 1) * 2; ++n)
            ASSERT_EQ(table.contains(keyOf(n)), model.contains(keyOf(n)));
        if (snapshot) {
            EXPECT_EQ(snapshot->second.toStore(), snapshot->first) << size;
        }
    }
}

TEST(TagTableTest, SpellingsAreSharedAndKeptApart)
{
    TagTable table{{"/a.mp4", {"Beach", "Dog"}}, {"/b.mp4", {"beach", "Dog"}}};
    const TagTable::Tags a = table.tags("/a.mp4");
    const TagTable::Tags b = table.tags("/b.mp4");
    EXPECT_EQ(a.number(1), b.number(1));
    EXPECT_NE(a.number(0), b.number(0)); // a spelling is its own, case and all
    EXPECT_EQ(TagNames::name(a.number(0)), "Beach");
    EXPECT_FALSE(a == b);
    table.insert("/b.mp4", QStringList{"Beach", "Dog"});
    EXPECT_TRUE(table.tags("/a.mp4") == table.tags("/b.mp4"));
}

// Past 65,536 spellings an entry holds its numbers in four bytes; both forms read alike and
// compare alike.
TEST(TagTableTest, ManySpellingsStayDistinct)
{
    TagTable table;
    table.insert("/early.mp4", QStringList{"Beach"});
    // Held here to the end, each a spelling of its own (numbers given back earlier in the process
    // are given first).
    int made = 0;
    std::vector<std::uint32_t> held;
    while (TagNames::count() <= 70000)
        held.push_back(TagNames::number(QString("spelling %1").arg(made++)));
    const QString late = QString("spelling %1").arg(made + 5);
    table.insert("/late.mp4", QStringList{"Beach", late});
    table.insert("/late2.mp4", QStringList{"Beach"});
    EXPECT_EQ(table.value("/late.mp4"), (QStringList{"Beach", late}));
    EXPECT_GT(table.tags("/late.mp4").number(1), 65535u);
    EXPECT_TRUE(table.tags("/early.mp4") == table.tags("/late2.mp4"));
    EXPECT_EQ(TagTable(table.toStore()), table);
    for (const std::uint32_t n : held)
        TagNames::release(n);
}

// Where an entry turns to four-byte numbers: at exactly 65,536, the first number two bytes cannot
// hold. Entries holding the numbers on either side of it, alone and together with a small one, give
// back their own spellings and numbers.
TEST(TagTableTest, NumbersAroundTwoBytesComeBackAsThemselves)
{
    // Spellings new to the process are held until the three numbers have been given (numbers
    // given back earlier are given first, then the table grows).
    std::vector<std::uint32_t> held;
    std::map<std::uint32_t, QString> around;
    for (int i = 0; around.size() < 3 && i < 400'000; ++i) {
        const QString spelling = QString("around two bytes %1").arg(i);
        const std::uint32_t number = TagNames::number(spelling);
        held.push_back(number);
        if (number >= 65'535 && number <= 65'537)
            around.emplace(number, spelling);
    }
    ASSERT_EQ(around.size(), 3u);
    const std::uint32_t small = TagNames::number("Beach");
    held.push_back(small);

    struct Case {
        std::vector<std::uint32_t> numbers;
    };
    const std::vector<Case> cases{{{65'535}},         {{65'536}},        {{65'537}},
                                  {{65'535, 65'536}}, {{small, 65'536}}, {{65'536, small, 65'537}}};
    TagTable table;
    for (size_t c = 0; c < cases.size(); ++c) {
        QStringList names;
        for (const std::uint32_t n : cases[c].numbers)
            names << (n == small ? QStringLiteral("Beach") : around.at(n));
        table.insert(QString("/around/%1.mp4").arg(c), names);
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const TagTable::Tags tags = table.tags(QString("/around/%1.mp4").arg(c));
        ASSERT_EQ(tags.size(), qsizetype(cases[c].numbers.size()));
        for (size_t i = 0; i < cases[c].numbers.size(); ++i) {
            const std::uint32_t n = cases[c].numbers[i];
            EXPECT_EQ(tags.number(qsizetype(i)), n);
            EXPECT_EQ(tags.at(qsizetype(i)), n == small ? QStringLiteral("Beach") : around.at(n));
        }
    }
    EXPECT_EQ(TagTable(table.toStore()), table);
    table.clear();
    for (const std::uint32_t n : held)
        TagNames::release(n);
}

// Two threads take one spelling and let go of it, over and over: when the last hold goes on one
// thread just as the other takes the spelling again, the spelling stays under the new hold, so
// that no entry ever reads another tag's name (or none) through its number.
TEST(TagTableTest, ASpellingTakenAgainWhileItsLastHoldGoesIsKept)
{
    const QString spelling = QStringLiteral("taken and let go");
    std::atomic<int> wrong{0};
    const auto takeAndLetGo = [&] {
        for (int i = 0; i < 100'000; ++i) {
            const std::uint32_t number = TagNames::number(spelling);
            // Read a few times while held: a spelling forgotten under this hold shows meanwhile.
            for (int look = 0; look < 8; ++look)
                if (TagNames::name(number) != spelling)
                    wrong.fetch_add(1, std::memory_order_relaxed);
            TagNames::release(number);
        }
    };
    std::thread first(takeAndLetGo);
    std::thread second(takeAndLetGo);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
    const std::uint32_t number = TagNames::number(spelling);
    EXPECT_EQ(TagNames::name(number), spelling);
    TagNames::release(number);
}

// A copy read on another thread and let go of there (the writer's snapshot, a publish's) while this
// thread goes on editing: once the copy is gone the table is changed in place, and that change comes
// after every read of the copy, with nothing else ordering the two threads. (ThreadSanitizer checks
// it; the program's tests run so in build-tsan/.)
TEST(TagTableTest, ACopyLetGoOfOnAnotherThreadIsDoneWithBeforeTheTableChangesInPlace)
{
    for (int round = 0; round < 50; ++round) {
        TagTable table;
        for (int i = 0; i < 200; ++i)
            table.insert(QString("/v/%1.mp4").arg(i), QStringList{"Beach", QString("tag %1").arg(i % 7)});
        // Relaxed on purpose: the flag orders nothing, so only the table's own sharing can.
        std::atomic<bool> letGo{false};
        std::thread reader([copy = table, &letGo]() mutable {
            qsizetype tags = 0;
            for (auto it = copy.cbegin(); it != copy.cend(); ++it)
                tags += it->size();
            EXPECT_EQ(tags, 400);
            copy = TagTable();
            letGo.store(true, std::memory_order_relaxed);
        });
        while (!letGo.load(std::memory_order_relaxed))
            std::this_thread::yield();
        for (int i = 0; i < 200; i += 3)
            table.insert(QString("/v/%1.mp4").arg(i), QStringList{"Edited"});
        EXPECT_EQ(table.value("/v/3.mp4"), QStringList{"Edited"});
        reader.join();
    }
}

// The file a table writes is the file the store it stands for writes, byte for byte, and reads
// back into the same table. (Both write a stray byte of a file name as its escape, and any other
// lone surrogate as U+FFFD.)
TEST(TagTableTest, WritesTheSameBytesAsTheStore)
{
    TagStore store;
    int n = 0;
    for (const QString& key : awkwardKeys())
        store.insert(key, {"Beach", QString::fromUtf8("Été"), QString("tag \"%1\"\t\\").arg(n++)});
    QRandomGenerator random(11);
    for (int i = 0; i < 2000; ++i)
        store.insert(QString("/r/") + randomText(random, 8), {randomText(random, 4).isEmpty() ? "a" : "b"});
    store.insert("/empty-list.mp4", {});
    const TagTable table(store);
    for (const bool pretty : {true, false}) {
        const QByteArray bytes = encodeTagStore(store, pretty);
        // The pretty form is sorted; the one-line form lists the entries in the store's own order.
        if (pretty) {
            ASSERT_EQ(encodeTagTable(table, pretty), bytes);
        }
        const auto fromStore = decodeTagStore(bytes);
        const auto fromTable = decodeTagTable(bytes);
        ASSERT_TRUE(fromStore && fromTable);
        EXPECT_EQ(fromTable->toStore(), *fromStore);
    }
    // Keys come back from the one-line form as they were, stray bytes of file names included.
    TagStore whole = store;
    whole.removeIf([](const TagStore::iterator& it) { return hasLoneSurrogateOfNoByte(it.key()); });
    ASSERT_TRUE(whole.contains(awkwardKeys()[5]));
    EXPECT_EQ(decodeTagTable(encodeTagTable(TagTable(whole), false))->toStore(), whole);
    // The escapes a file of stray bytes holds come back as the store reads them.
    const QByteArray escaped = R"({"/home/a\udc80b.mp4": ["x\u0000y", "Beach"], "/plain.mp4": []})";
    ASSERT_TRUE(decodeTagTable(escaped));
    EXPECT_EQ(decodeTagTable(escaped)->toStore(), *decodeTagStore(escaped));
    EXPECT_FALSE(decodeTagTable(R"({"a": [1]})"));
    EXPECT_FALSE(decodeTagTable(R"(["a"])"));
}

// Spellings are held by the entries that carry them: one that no table holds any more is
// forgotten and its number given to another, so tags read and dropped over a long run (another
// device's files read again and again, profiles switched and loaded again) leave nothing behind,
// and a number given again never shows a table that still lives another tag.
TEST(TagTableTest, SpellingsNoTableHoldsAreForgottenAndTheirNumbersGivenAgain)
{
    const TagTable kept{{"/kept.mp4", {"Beach", "Dog"}}};
    const std::uint32_t heldBefore = TagNames::heldCount();
    std::uint32_t countAfterFirst = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // 20,000 spellings new to the process each round: 10,000 read from a file, 10,000 typed.
        TagStore store;
        for (int i = 0; i < 10'000; ++i)
            store.insert(QString("/r/%1.mp4").arg(i), {QString("read %1 %2").arg(round).arg(i), "Beach"});
        const QByteArray file = encodeTagStore(store, true);
        std::optional<TagTable> read = decodeTagTable(file);
        ASSERT_TRUE(read);
        TagTable edited = *read;
        for (int i = 0; i < 10'000; ++i)
            edited.insert(QString("/e/%1.mp4").arg(i), QStringList{QString("typed %1 %2").arg(round).arg(i)});
        // A file that stops decoding half way holds nothing.
        EXPECT_FALSE(decodeTagTable(R"({"/a.mp4": ["never seen a", "never seen b", 3]})"));
        EXPECT_EQ(TagNames::heldCount(), heldBefore + 20'000);
        EXPECT_EQ(encodeTagTable(*read, true), file);
        EXPECT_EQ(edited.value("/e/7.mp4"), QStringList{QString("typed %1 7").arg(round)});
        EXPECT_EQ(kept.value("/kept.mp4"), (QStringList{"Beach", "Dog"}));
        // The last copy may go on another thread (a writer's snapshot, a publish).
        read.reset();
        std::thread([gone = std::move(edited)]() mutable { gone = TagTable(); }).join();
        EXPECT_EQ(TagNames::heldCount(), heldBefore);
        if (round == 0)
            countAfterFirst = TagNames::count();
    }
    EXPECT_EQ(TagNames::count(), countAfterFirst) << "the table of names grew with spellings no one holds";
    EXPECT_EQ(kept.value("/kept.mp4"), (QStringList{"Beach", "Dog"}));
}

// A table in an object of static duration made before any tag was numbered (a benchmark's
// fixtures, a cache kept for the whole process): it lets go of its names only after every
// function-local static of the process is gone.
namespace {

std::optional<TagTable> tableKeptToTheEnd;

struct NumbersNamesAtTheEnd {
    ~NumbersNamesAtTheEnd()
    {
        if (!tableKeptToTheEnd)
            return;
        tableKeptToTheEnd.reset();
        for (int i = 0; i < 2000; ++i) {
            const QString spelling = QString("at the end %1").arg(i);
            const std::uint32_t number = TagNames::number(spelling);
            if (TagNames::name(number) != spelling)
                std::_Exit(3);
            TagNames::release(number);
        }
    }
} numbersNamesAtTheEnd;

} // namespace

TEST(TagTableDeathTest, TablesOfStaticDurationLetGoOfTheirNamesAfterEveryOtherStatic)
{
    EXPECT_EXIT(
        {
            tableKeptToTheEnd.emplace();
            for (int i = 0; i < 5000; ++i)
                tableKeptToTheEnd->insert(QString("/end/%1.mp4").arg(i),
                                          QStringList{QString("kept %1").arg(i), "Beach"});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

class LibraryTable : public LibraryHarness {};

} // namespace

// A profile read and saved again writes the bytes it was read from, at every size, with keys of
// every kind; the tags a rename touches change on every video that shares them and nowhere else.
TEST_F(LibraryTable, ReadsAndWritesProfilesOfEverySizeAsTheyWere)
{
    for (const int videos : {1, 2, 17, 1000, 30000}) {
        TagStore store;
        const QStringList keys = awkwardKeys();
        for (int i = 0; i < videos; ++i) {
            const QString& awkward = keys[i % keys.size()];
            const QString key = awkward.startsWith('/') ? awkward + QString("/%1").arg(i)
                                                        : QString("/v/%1/").arg(i) + awkward;
            if (hasLoneSurrogateOfNoByte(key))
                continue; // the file holds U+FFFD for these: read back, they are other keys
            store.insert(key, i % 3 ? QStringList{"Beach", QString::fromUtf8("Été"), QString("t%1").arg(i % 7)}
                                    : QStringList{"beach dog"});
        }
        Library& library = open(store);
        ASSERT_EQ(library.tags(), store) << videos;
        const QByteArray before = readAll(bundleFile("tags.json"));
        library.saveTags();
        library.waitForSaves();
        ASSERT_EQ(readAll(bundleFile("tags.json")), before) << videos;
        ASSERT_EQ(before, encodeTagStore(store, true)) << videos;

        library.renameTag(QString::fromUtf8("été"), "Summer");
        TagStore renamed = store;
        for (auto it = renamed.begin(); it != renamed.end(); ++it)
            it->replaceInStrings(QRegularExpression(QString::fromUtf8("^Été$")), "Summer");
        EXPECT_EQ(library.tags(), renamed) << videos;
        EXPECT_EQ(storedTags(), renamed) << videos;
        const auto summers = std::count_if(renamed.cbegin(), renamed.cend(),
                                           [](const QStringList& tags) { return tags.contains("Summer"); });
        EXPECT_EQ(library.tagCounts().value("Summer"), summers) << videos;
        EXPECT_FALSE(library.tagCounts().contains(QString::fromUtf8("Été")));
    }
}

// A tag is held as a number into the table of names, two bytes while every number is below
// 65,536. A profile with more spellings than that (a share file may bring 1,000 tags a video)
// comes back whole, is written back byte for byte, and leaves no spelling behind when it closes,
// however often it is loaded again.
TEST_F(LibraryTable, AProfileWithMoreSpellingsThanTwoBytesNumberIsKeptWholeAndLeavesNothingBehind)
{
    TagStore store;
    for (int i = 0; i < 40'000; ++i)
        store.insert(QString("/v/%1.mp4").arg(i), {QString("tag %1").arg(i), "Beach", QString("other %1").arg(i)});
    const std::uint32_t heldBefore = TagNames::heldCount();
    std::uint32_t countAfterFirst = 0;
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE(load);
        Library& library = open(store);
        ASSERT_EQ(library.tags(), store);
        EXPECT_GT(TagNames::heldCount(), heldBefore + 65'536);
        const QByteArray before = readAll(bundleFile("tags.json"));
        library.saveTags();
        library.waitForSaves();
        EXPECT_EQ(readAll(bundleFile("tags.json")), before);
        EXPECT_EQ(library.tagCounts().value("other 39999"), 1);
        EXPECT_EQ(library.tagCounts().value("Beach"), 40'000);
        library.addTag("Late", {"/v/39999.mp4"});
        EXPECT_EQ(storedTags().value("/v/39999.mp4"), (QStringList{"tag 39999", "Beach", "other 39999", "Late"}));
        this->library.reset();
        EXPECT_EQ(TagNames::heldCount(), heldBefore);
        if (load == 0)
            countAfterFirst = TagNames::count();
    }
    EXPECT_EQ(TagNames::count(), countAfterFirst);
}
