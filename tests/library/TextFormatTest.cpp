/*
 * Checks the functions that turn names, sizes, times and tag lists into display text, sort keys
 * and folder names. The table-driven tests decode their UTF-8 literals to QString, call one
 * function per row and usually compare the result as std::string, so that a mismatch prints
 * readable text. Functions that depend on the present moment take it as an argument, which keeps
 * the results independent of the clock. Expected dates are built with the system locale and local
 * time, as the tested functions are held to both. The tests share no state, so their order does
 * not matter.
 */
#include "library/TextFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace brc;

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

SortChunk text(const char* utf8)
{
    return q(utf8);
}

// The parameter type turns an int literal such as 10 into std::int64_t first, so the chunk holds
// the integer alternative that describe() asks for.
SortChunk number(std::int64_t value)
{
    return value;
}

// Numbers bare and texts quoted, so that a mismatch reads well and a number never equals a text.
std::string describe(const NaturalKey& key)
{
    std::string out;
    // The key of "clip10" reads as "clip" in quotes, a space, then a bare 10. A text chunk adds at
    // least its two quotes, so an empty result here means that no chunk has been written yet.
    for (const SortChunk& chunk : key) {
        if (!out.empty())
            out += ' ';
        if (const auto* value = std::get_if<std::int64_t>(&chunk))
            out += std::to_string(*value);
        else
            out += '"' + std::get<QString>(chunk).toStdString() + '"';
    }
    return out;
}

// QString has no readable form of its own in a failure message, while a vector of std::string
// prints item by item.
std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

// A QDateTime made without a time zone is in local time, so the same call gives different seconds
// in different zones. The date tests rely on this: they state local calendar days.
double secondsAt(QDate date, QTime time)
{
    return double(QDateTime(date, time).toSecsSinceEpoch());
}

} // namespace

TEST(TextFormat, NaturalKeyChunks)
{
    struct Case {
        const char* input;
        NaturalKey expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"clip10.mp4", {text("clip"), number(10), text(".mp"), number(4)}},
        {"Clip2 FINAL", {text("clip"), number(2), text(" final")}},
        {"007", {number(7)}},
        {"9223372036854775807", {number(std::numeric_limits<std::int64_t>::max())}},
        {"x9223372036854775808y", {text("x"), number(0), text("y")}},
        {"x12345678901234567890", {text("x"), number(0)}},
        // Number characters of other kinds split the text like digits but have no value.
        {"v\u0663", {text("v"), number(0)}},
        {"track\u00BD", {text("track"), number(0)}},
        {"x\u00B2", {text("x"), number(0)}},
        {"1\u00B2", {number(0)}},
        {"\u7B2C\u4E8C\u7AE0", {text("\u7B2C"), number(0), text("\u7AE0")}},
        // A combining mark belongs to its base: it joins a letter run, or spoils a digit run.
        {"E\u0301t\u00C9", {text("e\u0301t\u00E9")}},
        {"2\u0301b", {number(0), text("b")}},
        {"a1\uFE0F\u20E3", {text("a"), number(0)}},
        {"\xF0\x9F\x98\x80"
         "3",
         {text("\xF0\x9F\x98\x80"), number(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(describe(naturalSortKey(q(c.input))), describe(c.expected));
    }
}

// Sorting needs a strict weak order, so the first table demands that exactly one direction holds,
// and the second that neither does.
TEST(TextFormat, NaturalOrderIsStrict)
{
    // Chunks are compared one by one. "Part 9 b" precedes "part 10 a" because 9 < 10 settles it
    // before the last letters are reached. "a1" precedes "a b" because its first chunk is just
    // "a", a prefix of "a b". The overflowing number counts as 0 and so precedes 1.
    const std::vector<std::pair<const char*, const char*>> before = {
        {"clip2.mp4", "clip10.mp4"},
        {"10", "a"},
        {"a", "a1"},
        {"a1", "a b"},
        {"", "a"},
        {"", "0"},
        {"x12345678901234567890", "x1"},
        {"Part 9 b", "part 10 a"},
        {"b", "\u00E9"},
        // Decomposed "é" composes to U+00E9, which follows "f" although its base letter does not.
        {"f", "e\u0301"},
        // By code point U+FF5E comes before U+1F600, whose UTF-16 form starts with 0xD83D.
        {"z\uFF5E", "z\xF0\x9F\x98\x80"},
    };
    for (const auto& [first, second] : before) {
        SCOPED_TRACE(std::string(first) + " < " + second);
        const NaturalKey a = naturalSortKey(q(first));
        const NaturalKey b = naturalSortKey(q(second));
        EXPECT_TRUE(naturalOrder(a, b));
        EXPECT_FALSE(naturalOrder(b, a));
    }

    // Different texts may share a place in the order: "a01" and "a1" both hold the number 1, and
    // marks written in another sequence are canonically the same text.
    const std::vector<std::pair<const char*, const char*>> equivalent = {
        {"Clip2.mp4", "clip2.mp4"},      {"a01", "a1"},
        {"x12345678901234567890", "x0"}, {"", ""},
        {"caf\u00E9", "cafe\u0301"},     {"a\u0323\u0307", "a\u0307\u0323"},
    };
    for (const auto& [first, second] : equivalent) {
        SCOPED_TRACE(std::string(first) + " ~ " + second);
        const NaturalKey a = naturalSortKey(q(first));
        const NaturalKey b = naturalSortKey(q(second));
        EXPECT_FALSE(naturalOrder(a, b));
        EXPECT_FALSE(naturalOrder(b, a));
    }
}

TEST(TextFormat, NaturalOrderSortsAList)
{
    std::vector<QString> names = {q("clip10.mp4"), q("Clip2.mp4"), q("clip1.mp4"), q("b.mp4"),
                                  q("10.mp4"),     q(""),          q("clip.mp4"),  q("a 2.mp4")};
    // No two of these names are equivalent, so the expected list is the only valid result even
    // though std::sort is not stable.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return naturalOrder(naturalSortKey(a), naturalSortKey(b));
    });
    std::vector<std::string> sorted;
    for (const QString& name : names)
        sorted.push_back(name.toStdString());
    // "clip" runs out before "clip.mp" does, so the numbered clips come before the bare one.
    EXPECT_EQ(sorted, (std::vector<std::string>{"", "10.mp4", "a 2.mp4", "b.mp4", "clip1.mp4", "Clip2.mp4",
                                                "clip10.mp4", "clip.mp4"}));
}

TEST(TextFormat, DurationTexts)
{
    // Fractions are cut, never rounded up, so 3599.99 stays 59:59 and does not become an hour.
    // Hours appear from 3600 on and are not limited to two digits: 360000 / 3600 gives 100.
    // Negative and non-finite input falls back to 0:00.
    const std::vector<std::pair<double, const char*>> cases = {
        {-1, "0:00"},
        {-0.5, "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {0, "0:00"},
        {7, "0:07"},
        {59.9, "0:59"},
        {61, "1:01"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3661, "1:01:01"},
        {360000, "100:00:00"},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(formatDuration(seconds).toStdString(), expected);
    }
}

TEST(TextFormat, DecimalByteSizes)
{
    // The unit and the number of decimals are chosen before rounding. 9960 is 9.96 KB, below 10,
    // so it keeps one decimal and reads 10.0, while 10000 reads 10. Likewise 999600 stays in KB
    // and reads 1000 KB instead of moving on to MB. TB is the last unit and keeps its decimal at
    // any size, as 12.3 and 1000.0 show.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {-5, "-5 B"},
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1500, "1.5 KB"},
        {9960, "10.0 KB"},
        {10000, "10 KB"},
        {15000, "15 KB"},
        // Exact ties round to even, as printf does.
        {1250, "1.2 KB"},
        {12500, "12 KB"},
        {999600, "1000 KB"},
        {999000000, "999 MB"},
        {1000000000, "1.0 GB"},
        {999999999999, "1000 GB"},
        {1000000000000, "1.0 TB"},
        {12300000000000, "12.3 TB"},
        {1000000000000000, "1000.0 TB"},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(formatByteSize(bytes).toStdString(), expected);
    }
}

TEST(TextFormat, BinaryByteSizes)
{
    // Every size from 1024 on has one decimal, unlike the decimal sizes. 1048575 is one byte short
    // of a MiB, so it stays in KiB and rounds to 1024.0. Beyond TiB there is no larger unit: 2^51
    // / 2^40 gives 2048.0. Only exactly 1 takes the singular.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {-1, "-1 bytes"},
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1024.0 KiB"},
        {1572864, "1.5 MiB"},
        {std::int64_t(1) << 30, "1.0 GiB"},
        {std::int64_t(1) << 40, "1.0 TiB"},
        {std::int64_t(1) << 51, "2048.0 TiB"},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(formatBinaryByteSize(bytes).toStdString(), expected);
    }
}

TEST(TextFormat, RelativeTimes)
{
    constexpr double minute = 60, hour = 3600, day = 86400, week = 604800;
    const double now = 1700000000;
    // Minutes start at 90 seconds, not 60, and each unit is then rounded down: 150 seconds are 2.5
    // minutes and read as 2. A moment in the future, here an hour ahead, reads "just now". The
    // last row is one day short of nine weeks, where the wording changes to a date.
    const std::vector<std::pair<double, const char*>> cases = {
        {-hour, "just now"},
        {0, "just now"},
        {89, "just now"},
        {90, "1 minute ago"},
        {150, "2 minutes ago"},
        {3599, "59 minutes ago"},
        {hour, "1 hour ago"},
        {2 * hour, "2 hours ago"},
        {23 * hour + 59 * minute, "23 hours ago"},
        {day, "1 day ago"},
        {6 * day + 23 * hour, "6 days ago"},
        {week, "1 week ago"},
        {8 * week + 6 * day, "8 weeks ago"},
    };
    for (const auto& [age, expected] : cases) {
        SCOPED_TRACE(age);
        EXPECT_EQ(formatRelativeTime(now - age, now).toStdString(), expected);
    }
}

TEST(TextFormat, RelativeTimeFromNineWeeksIsADate)
{
    const QDate date(2024, 2, 3);
    // Half an hour before midnight, so a date taken in UTC would be 4 February in any zone behind
    // UTC by an hour or more.
    const double moment = secondsAt(date, QTime(23, 30));
    const std::string expected = "on " + QLocale::system().toString(date, u"d MMM yyyy").toStdString();
    // 5443200 is 9 * 604800, the first age that gives a date. The second age is twenty times that,
    // to show that the text depends on the moment alone.
    for (double age : {5443200.0, 5443200.0 * 20}) {
        SCOPED_TRACE(age);
        EXPECT_EQ(formatRelativeTime(moment, moment + age).toStdString(), expected);
    }
    // The expected text above comes from the same locale as the result, so a literal is checked
    // too where the month name is known.
    const QLocale::Language language = QLocale::system().language();
    if (language == QLocale::C || language == QLocale::English) {
        EXPECT_EQ(formatRelativeTime(moment, moment + 5443200).toStdString(), "on 3 Feb 2024");
    }
}

TEST(TextFormat, ShortDates)
{
    const QDateTime reference(QDate(2024, 6, 15), QTime(12, 0));
    struct Case {
        QDateTime moment;
        const char* pattern;
    };
    // Calendar days decide, not elapsed time: 23:59 on 14 June is barely twelve hours before the
    // reference, yet it shows a date. The year appears as soon as it differs, in either direction.
    // 2 January 1970 at 9:00 is 33 hours after the epoch in UTC, so its seconds stay above zero in
    // every time zone and it is not taken for missing.
    const std::vector<Case> cases = {
        {QDateTime(QDate(2024, 6, 15), QTime(0, 0)), "HH:mm"},
        {QDateTime(QDate(2024, 6, 15), QTime(8, 5)), "HH:mm"},
        {QDateTime(QDate(2024, 6, 15), QTime(23, 59)), "HH:mm"},
        {QDateTime(QDate(2024, 6, 14), QTime(23, 59)), "d MMM"},
        {QDateTime(QDate(2024, 6, 16), QTime(0, 0)), "d MMM"},
        {QDateTime(QDate(2024, 1, 1), QTime(0, 0)), "d MMM"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59)), "d MMM yyyy"},
        {QDateTime(QDate(2025, 6, 15), QTime(12, 0)), "d MMM yyyy"},
        {QDateTime(QDate(1970, 1, 2), QTime(9, 0)), "d MMM yyyy"},
    };
    const QLocale locale = QLocale::system();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(formatShortDate(reference, double(c.moment.toSecsSinceEpoch())).toStdString(),
                  locale.toString(c.moment, QString::fromLatin1(c.pattern)).toStdString());
    }

    // Zero, negative values and NaN all stand for an unknown date and give an empty text, not one
    // from 1970 or earlier.
    for (double missing : {0.0, -1.0, -86400.0 * 400, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(missing);
        EXPECT_TRUE(formatShortDate(reference, missing).isEmpty());
    }
}

TEST(TextFormat, TagListSplitting)
{
    using Tags = std::vector<std::string>;
    const std::vector<std::pair<const char*, Tags>> cases = {
        {"", {}},
        {",;, ", {}},
        {"Beach; beach , Sunset ,, Old   Town", {"Beach", "Sunset", "Old Town"}},
        {"solo", {"solo"}},
        {"  padded\t ;\nnext ", {"padded", "next"}},
        {"a\tb\r\nc, a  b  c", {"a b c"}},
        {"Old\u00A0Town;old town", {"Old Town"}},
        {"a, a b, A", {"a", "a b"}},
        {"\u00C4pfel, \u00E4PFEL, Birne", {"\u00C4pfel", "Birne"}},
        // Lower-casing İ yields two code units, so the texts match only once lower-cased.
        {"\u0130stanbul, i\u0307stanbul", {"\u0130stanbul"}},
        {"\xF0\x9F\x8C\x85;\xF0\x9F\x8C\x85 ", {"\xF0\x9F\x8C\x85"}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(toStd(splitTagList(q(input))), expected);
    }
}

TEST(TextFormat, Slugs)
{
    // Each run of other characters becomes one dash, and none is left at either end. Letters and
    // numbers of any script stay, lower-cased where a lower case exists. The last row has letters
    // outside the basic plane, which must be handled as surrogate pairs and not as two unknown
    // units.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "unknown"},
        {"   ", "unknown"},
        {"Anna Maria", "anna-maria"},
        {"Jos\u00E9's Mac", "jos\u00E9-s-mac"},
        {"2024 Trip!", "2024-trip"},
        {"  --Already--slugged--  ", "already-slugged"},
        {"\u00C4rger \u00FCber \u00D6l", "\u00E4rger-\u00FCber-\u00F6l"},
        {"\u0422\u0435\u0441\u0442 \u041F\u0440\u043E\u0444\u0438\u043B\u044C",
         "\u0442\u0435\u0441\u0442-\u043F\u0440\u043E\u0444\u0438\u043B\u044C"},
        {"\u65E5\u672C\u8A9E 2", "\u65E5\u672C\u8A9E-2"},
        {"Jose\u0301", "jos\u00E9"},
        {"I \xE2\x9D\xA4\xEF\xB8\x8F NY", "i-ny"},
        {"Party \xF0\x9F\x8E\x89", "party"},
        {"x\u00B2 \u216B", "x\u00B2-\u217B"},
        {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81", "\xF0\x9D\x90\x80\xF0\x9D\x90\x81"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const QString slug = slugify(q(name));
        EXPECT_EQ(slug.toStdString(), expected);
        // A slug must be its own slug, so that passing one through again still leads to the same
        // folder.
        EXPECT_EQ(slugify(slug), slug);
    }
}

// Names that slug to nothing get a slug of their own; no two of them share a folder.
TEST(TextFormat, NamesWithoutLettersGetSlugsOfTheirOwn)
{
    // None of these is blank. Blank names give the plain "unknown" checked above, while these
    // carry a suffix that tells them apart.
    const QStringList names{"...", ".", "\u202e", "\u2014?!", "\U0001F389 \U0001F44D"};
    QSet<QString> slugs;
    for (const QString& name : names) {
        const QString slug = slugify(name);
        EXPECT_TRUE(QRegularExpression("^unknown-[0-9a-f]{8}$").match(slug).hasMatch()) << slug.toStdString();
        EXPECT_EQ(slugify(slug), slug);
        EXPECT_EQ(slugify(name), slug) << "the same name always gives the same slug";
        slugs.insert(slug);
    }
    // A set drops equal slugs, so the sizes match only if all of them differ.
    EXPECT_EQ(slugs.size(), names.size());
}

// A slug names a folder: it stays within what a file name may hold, and long names that differ
// only far in still get different slugs.
TEST(TextFormat, LongNamesGiveSlugsThatFitAFileName)
{
    // The limit counts UTF-8 bytes, not characters: 300 of these letters take 600 bytes. The other
    // name differs only in its last letter, far behind any cut, so just the suffix can tell the
    // two apart.
    const QString longer = QString("ä").repeated(300);
    const QString other = QString("ä").repeated(299) + "b";
    for (const QString& name : {longer, other, QString("a").repeated(246), QString("x").repeated(5 << 20)}) {
        const QString slug = slugify(name);
        EXPECT_LE(slug.toUtf8().size(), 200);
        EXPECT_TRUE(QRegularExpression("-[0-9a-f]{8}$").match(slug).hasMatch());
        EXPECT_EQ(slugify(slug), slug);
    }
    EXPECT_NE(slugify(longer), slugify(other));
    // The suffix must not depend on letter case, or one name in two spellings would get two
    // folders once it is long enough to be cut.
    EXPECT_EQ(slugify(longer), slugify(longer.toUpper()));
    // Exactly 200 bytes is still allowed and gets no suffix.
    const QString fits = QString("a").repeated(200);
    EXPECT_EQ(slugify(fits), fits);
}

// The two Unicode spellings of one text (composed, and decomposed as other systems write it) are
// one name and one tag.
TEST(TextFormat, ComposedAndDecomposedSpellingsAreOneText)
{
    const QString composed = "Caf\u00E9 Jos\u00E9";
    const QString decomposed = "Cafe\u0301 Jose\u0301";
    EXPECT_EQ(slugify(composed), slugify(decomposed));
    EXPECT_EQ(tagIdentity(composed), tagIdentity(decomposed.toUpper()));
    EXPECT_TRUE(sameIgnoringCase(composed, decomposed.toUpper()));
    // Case and composition are ignored, but an accent still makes a different text.
    EXPECT_FALSE(sameIgnoringCase("Cafe", "Caf\u00E9"));
    EXPECT_EQ(splitTagList(composed + ", " + decomposed), QStringList{composed});
    // The null character is appended as a QChar because inside a C string literal it would end the
    // text.
    EXPECT_TRUE(holdsControlCharacter(QString("a") + QChar(0)));
    EXPECT_TRUE(holdsControlCharacter("a\tb"));
    EXPECT_FALSE(holdsControlCharacter("a b \u00E9"));
}

// Long lists are checked for repeats through a set rather than pair by pair; a repeat is found
// the same way there, whatever its spelling.
TEST(TextFormat, RepeatsAreFoundInLongListsAsInShortOnes)
{
    QStringList tags;
    for (int i = 0; i < 40; ++i)
        tags.append(QString("tag %1").arg(i));
    tags.append("Caf\u00E9");
    EXPECT_TRUE(isCleanTagList(tags));
    // The list is already clean, so joining and splitting must give it back unchanged and in
    // order.
    EXPECT_EQ(splitTagList(tags.join(", ")), tags);
    // Each repeat needs a different folding: plain case, case with a decomposed accent, and the
    // Kelvin sign, whose lower case is an ordinary k.
    for (const QString& repeat : {QString("TAG 7"), QString("CAFE\u0301"), QString("\u212Aelvin")}) {
        QStringList longer = tags;
        longer.append("kelvin");
        longer.append(repeat);
        EXPECT_FALSE(isCleanTagList(longer)) << repeat.toStdString();
        // Only the last item may go. "kelvin" is new to the list and stays, so 43 items become 42.
        EXPECT_EQ(splitTagList(longer.join(", ")), longer.mid(0, longer.size() - 1)) << repeat.toStdString();
    }
}

TEST(TextFormat, FittingChipCount)
{
    const QString five = q("abcde");
    const QString longTag(400, u'x');
    // Four user-perceived characters made of 32 UTF-16 units.
    const QString families =
        q("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7").repeated(4);
    struct Case {
        QStringList tags;
        int lines;
        double width;
        int expected;
    };
    // The first chip always counts, even if it is wider than a line, and in the second long case
    // it leaves no room for another on three lines. Zero or fewer lines are treated as one. At
    // width 100 two short chips fit on a line, so two lines hold four of the five. The last row
    // fits only if the text is measured in perceived characters rather than UTF-16 units.
    const std::vector<Case> cases = {
        {{}, 1, 1000, 0},
        {{longTag}, 1, 50, 1},
        {{longTag, five}, 3, 50, 1},
        {{five, five, five}, 1, 100, 2},
        {{five, five, five}, 0, 100, 2},
        {{five, five, five}, -3, 100, 2},
        {{five, five, five, five, five}, 2, 100, 4},
        {{five, five, five}, 1, 1000, 3},
        {{q("ab"), families}, 1, 80, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row number identifies a failing case, since the tags themselves would be long or
        // hard to read.
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(fittingChipCount(c.tags, c.lines, c.width), c.expected);
    }
}
