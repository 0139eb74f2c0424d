// What the JSON readers take as JSON: the strict reader every store goes through refuses every
// flaw of the text instead of reading it as something else, reads valid text as it stands, and
// the lenient reader of damaged files counts the same flaws as damage.

#include "TestSupport.h"
#include "library/FileNameBytes.h"
#include "library/JsonFile.h"
#include "library/JsonSalvage.h"
#include "library/TagStore.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace brc;
using namespace brc::test;

namespace {

// Wraps inner in depth arrays. Without inner the innermost array is empty, so nested(2) is [[]]
// and nested(2, "7") is [[7]]. A value inside adds one more level to what the readers count, which
// matters when a test stands right at their bound.
QByteArray nested(int depth, const QByteArray& inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// Builds a text from bare UTF-16 code units, so that an expected value can hold what a UTF-8
// literal cannot spell: a surrogate without its partner, or a NUL in the middle that would end a C
// string.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t unit : list)
        text += QChar(unit);
    return text;
}

// How deep arrays nest in a value read from nested().
int depthOf(QJsonValue value)
{
    // Follows the first element down and counts arrays only: both [[]] and [[7]] give 2. A number
    // at the bottom is not counted, so a document of 1024 levels that ends in a number gives 1023.
    int depth = 0;
    while (value.isArray()) {
        ++depth;
        const QJsonArray array = value.toArray();
        // An empty array has no first element to take. The null put in its place is not an array,
        // so the loop ends with the empty array itself already counted.
        value = array.isEmpty() ? QJsonValue() : array.first();
    }
    return depth;
}

} // namespace

// Runs one table through parseJSON and parseJSONExplained. Both must agree on what is refused,
// while the value itself is compared for parseJSON alone.
TEST(JsonReading, TheStrictReaderRefusesEveryFlawAndReadsValidTextAsItStands)
{
    struct Case {
        const char* what;
        QByteArray text;
        // A document that is just null is read as a value holding Null, which is not the same as
        // none.
        std::optional<QJsonValue> read; // none: refused
    };
    const Case cases[] = {
        // Valid text.
        {"object", R"({"a": [1, "x"], "b": {"c": null}})",
         QJsonObject{{"a", QJsonArray{1, "x"}}, {"b", QJsonObject{{"c", QJsonValue::Null}}}}},
        {"bare number", " 2 ", QJsonValue(2)},
        {"bare text", "\"a\"", QJsonValue("a")},
        {"bare null", "null", QJsonValue(QJsonValue::Null)},
        {"numbers", "[-0, 1E+2, 0.1e-2, -1.5, 9007199254740993]",
         QJsonArray{0, 100, 0.001, -1.5, qint64(9007199254740993)}},
        {"escaped NUL", R"(["a\u0000b"])", QJsonArray{units({u'a', 0, u'b'})}},
        {"pair of surrogates", R"(["\uD834\uDD1E"])", QJsonArray{QString::fromUtf8("\xF0\x9D\x84\x9E")}},
        {"stray byte of a file name", R"(["\udc80\u0000\uDCFF"])", QJsonArray{units({0xDC80, 0, 0xDCFF})}},
        {"escaped U+FEFF first", R"(["\ufeffx"])", QJsonArray{units({0xFEFF, u'x'})}},
        {"escaped U+FFFE first", R"(["\ufffex"])", QJsonArray{units({0xFFFE, u'x'})}},
        {"U+FEFF first", "[\"\xEF\xBB\xBFx\"]", QJsonArray{units({0xFEFF, u'x'})}},
        {"U+FFFE first", "[\"\xEF\xBF\xBEx\"]", QJsonArray{units({0xFFFE, u'x'})}},
        {"U+FEFF first in a key", "{\"\xEF\xBB\xBFk\": 1}", QJsonObject{{units({0xFEFF, u'k'}), 1}}},
        {"byte-order mark of the file", "\xEF\xBB\xBF{\"a\": 1}", QJsonObject{{"a", 1}}},
        {"DEL", "[\"\x7F\"]", QJsonArray{"\x7F"}},
        {"duplicate keys: the last stands", R"({"a": 1, "b": 3, "a": 2})", QJsonObject{{"a", 2}, {"b", 3}}},
        {"keys out of order", R"({"z": 1, "a": 2, "m": 3})", QJsonObject{{"a", 2}, {"m", 3}, {"z", 1}}},
        // Strings.
        {"escape \\x", R"(["\x00"])", std::nullopt},
        {"escape \\a", R"(["\a"])", std::nullopt},
        {"escape \\U", R"(["\U0041"])", std::nullopt},
        {"escape of a tab", "[\"\\\t\"]", std::nullopt},
        {"short \\u", R"(["\u00A"])", std::nullopt},
        {"\\u of no hex", R"(["\uqqqq"])", std::nullopt},
        {"control character", "[\"a\x01\"]", std::nullopt},
        {"tab", "[\"a\tb\"]", std::nullopt},
        {"line break", "[\"a\nb\"]", std::nullopt},
        {"NUL byte in a text", QByteArray("[\"a\0b\"]", 7), std::nullopt},
        {"NUL byte after the document", QByteArray("[1]\0", 4), std::nullopt},
        {"lone high surrogate", R"(["\ud800"])", std::nullopt},
        {"lone low surrogate", R"(["\udc00"])", std::nullopt},
        {"high surrogate and a letter", R"(["\ud800\u0041"])", std::nullopt},
        {"two high surrogates", R"(["\ud800\ud800"])", std::nullopt},
        {"high surrogate and a cut escape", R"(["\uD800\u1"])", std::nullopt},
        {"stray byte with a bad escape after it", R"(["\udc80\x"])", std::nullopt},
        {"invalid UTF-8", "[\"\xFF\"]", std::nullopt},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", std::nullopt},
        {"overlong form", "[\"\xC0\xAF\"]", std::nullopt},
        {"single quotes", "['a']", std::nullopt},
        // Numbers.
        {"2.", "[2.]", std::nullopt},
        {"+1", "[+1]", std::nullopt},
        {"-01", "[-01]", std::nullopt},
        {"012", "[012]", std::nullopt},
        {".5", "[.5]", std::nullopt},
        {"-.5", "[-.5]", std::nullopt},
        {"1e", "[1e]", std::nullopt},
        {"1e+", "[1e+]", std::nullopt},
        {"minus alone", "[-]", std::nullopt},
        {"hex", "[0x1]", std::nullopt},
        {"past a double", "[1e999]", std::nullopt},
        {"wider than 64 bits", "[123456789012345678901234567890]", std::nullopt},
        {"NaN", "[NaN]", std::nullopt},
        {"Infinity", "[Infinity]", std::nullopt},
        {"-Infinity", "[-Infinity]", std::nullopt},
        // Structure.
        {"trailing comma in an array", "[1,]", std::nullopt},
        {"trailing comma in an object", R"({"a": 1,})", std::nullopt},
        {"line comment", "[1] // note", std::nullopt},
        {"block comment", "/* note */ [1]", std::nullopt},
        {"text after the document", "[1] x", std::nullopt},
        {"two documents", "[1][2]", std::nullopt},
        {"byte-order mark after a space", " \xEF\xBB\xBF[1]", std::nullopt},
        {"cut file", R"({"a": [1, 2)", std::nullopt},
        {"cut text", "\"abc", std::nullopt},
        {"empty", "", std::nullopt},
        {"only space", " \n ", std::nullopt},
        {"deeper than the bound", nested(1024, "7"), std::nullopt},
        {"very deep", nested(100000), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = parseJSON(c.text);
        // Not an ASSERT, so that one wrong row does not hide the rows after it. The values are
        // therefore compared only when both sides have one.
        EXPECT_EQ(read.has_value(), c.read.has_value());
        if (read && c.read) {
            EXPECT_EQ(*read, *c.read);
        }
        EXPECT_EQ(parseJSONExplained(c.text).has_value(), c.read.has_value());
    }
}

// The bound itself belongs to the valid side: 1024 levels are read here, and the table above has
// 1025 refused. Moving the bound means changing both tests, and the message checked below.
TEST(JsonReading, ValidDocumentsNestedUpToTheBoundAreRead)
{
    // The levels counted with the innermost value.
    for (int depth : {500, 1024}) {
        SCOPED_TRACE(depth);
        // One array fewer than depth, because the 7 is a level of its own: for 1024 that is 1023
        // arrays and the number.
        const auto read = parseJSON(nested(depth - 1, "7"));
        ASSERT_TRUE(read);
        EXPECT_EQ(depthOf(*read), depth - 1);

        TempFolder folder;
        const QString path = folder.file("readings.json");
        // The same total made up differently: the object is one level and the arrays are depth -
        // 1, with nothing inside the innermost. For 1024 that is the object and 1023 arrays.
        writeAll(path, "{\"a\": " + nested(depth - 1) + "}");
        Damage damage;
        ASSERT_TRUE(readJsonLeniently(path, damage));
        EXPECT_FALSE(damage.any()) << damage.describe().toStdString();
    }
}

// A valid file nested deeper than the reader reads is told as such, not as a file that breaks off;
// a file that is cut short is still told as one, at any depth.
TEST(JsonReading, AFileNestedTooDeepIsToldSoNotAsCutShort)
{
    struct Case {
        const char* what;
        QByteArray text;
        bool tooDeep;
    };
    // In each text the member a stands whole before the nesting, so there is something to salvage.
    // With the object counted, 1100 arrays around a 7 make 1102 levels, past the bound of 1024,
    // while 900 opened arrays make 901 and stay within it, so there the missing end is the flaw to
    // be told.
    const Case cases[] = {
        {"valid, too deep", "{\"a\": 1, \"b\": " + nested(1100, "7") + "}", true},
        {"valid, far too deep", "{\"a\": 1, \"b\": " + nested(100000) + "}", true},
        {"cut short, shallow", "{\"a\": 1, \"b\": [[[7", false},
        {"cut short, deep but within the bound", "{\"a\": 1, \"b\": " + QByteArray(900, '['), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const QString path = folder.file("readings.json");
        writeAll(path, c.text);
        Damage damage;
        const auto read = readJsonLeniently(path, damage);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->toObject().value("a"), QJsonValue(1));
        // Exactly one of the two flags is set in each case, and the text of describe() has to
        // follow the same split.
        EXPECT_EQ(damage.tooDeep, c.tooDeep);
        EXPECT_EQ(damage.cut, !c.tooDeep);
        const QString told = damage.describe();
        EXPECT_EQ(told.contains("nested deeper than the 1,024 levels Brindlecast reads"), c.tooDeep)
            << told.toStdString();
        EXPECT_EQ(told.contains("breaks off part-way"), !c.tooDeep) << told.toStdString();
    }
}

// A damaged file gives what stands before the first flaw, and the flaw is damage: the same flaws
// the strict reader refuses.
TEST(JsonReading, TheLenientReaderCountsEveryFlawAsDamage)
{
    struct Case {
        const char* what;
        QByteArray text;
        QJsonValue read;
        bool damaged;
        bool endsEarly = false; // damaged by the text ending, not by a flaw
    };
    // What is left of each damaged row: the flaw or the cut comes after the whole member a, and a
    // member b that was begun is dropped, not kept with a half-read value.
    const QJsonObject before{{"a", 1}};
    // What follows an unfinished number decides how it is told. In "2.}" the brace shows that the
    // digits are missing, which is a flaw; in "1." with only a line break behind it the text has
    // run out, which counts as ending early. Rows that leave out the last field expect no early
    // end.
    const Case cases[] = {
        {"U+FEFF first", "{\"a\": \"\xEF\xBB\xBFx\"}", QJsonObject{{"a", units({0xFEFF, u'x'})}}, false},
        {"U+FFFE first", "{\"a\": \"\xEF\xBF\xBEx\"}", QJsonObject{{"a", units({0xFFFE, u'x'})}}, false},
        {"escaped U+FEFF first", R"({"a": "\ufeffx"})", QJsonObject{{"a", units({0xFEFF, u'x'})}}, false},
        {"escaped U+FFFE first", R"({"a": "\ufffex"})", QJsonObject{{"a", units({0xFFFE, u'x'})}}, false},
        {"stray byte of a file name", R"({"a": "\udc80"})", QJsonObject{{"a", units({0xDC80})}}, false},
        {"numbers", R"({"a": [0, -1.5e3, 42]})", QJsonObject{{"a", QJsonArray{0, -1500, 42}}}, false},
        {"+1", R"({"a": 1, "b": +1})", before, true},
        {"-01", R"({"a": 1, "b": -01})", before, true},
        {"012", R"({"a": 1, "b": 012})", before, true},
        {".5", R"({"a": 1, "b": .5})", before, true},
        {"2.", R"({"a": 1, "b": 2.})", before, true},
        {"1e", R"({"a": 1, "b": 1e})", before, true},
        {"past a double", R"({"a": 1, "b": 1e999})", before, true},
        {"wider than 64 bits", R"({"a": 1, "b": 123456789012345678901234567890})", before, true},
        {"NaN", R"({"a": 1, "b": NaN})", before, true},
        {"escape \\x", R"({"a": 1, "b": "\x00"})", before, true},
        {"escape \\u with a sign", R"({"a": 1, "b": "\u+123"})", before, true},
        {"lone high surrogate", R"({"a": 1, "b": "\ud800"})", before, true},
        {"lone low surrogate", R"({"a": 1, "b": "\udc00"})", before, true},
        {"control character", "{\"a\": 1, \"b\": \"\x01\"}", before, true},
        {"invalid UTF-8", "{\"a\": 1, \"b\": \"\xFF\"}", before, true},
        {"trailing comma", R"({"a": 1,})", before, true},
        {"text after the document", R"({"a": 1} x)", before, true},
        {"cut after a key", R"({"a": 1, "b")", before, true, true},
        {"cut inside a text", R"({"a": 1, "b": "te)", before, true, true},
        {"cut inside an escape", R"({"a": 1, "b": "\u00)", before, true, true},
        {"cut inside a word", R"({"a": 1, "b": tr)", before, true, true},
        {"cut inside a number", "{\"a\": 1, \"b\": 1.\n", before, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto salvaged = salvageJSON(c.text);
        // The result is dereferenced below, so a missing one has to end the test here. Even a
        // badly damaged row must give a value, since its object was begun.
        ASSERT_TRUE(salvaged);
        EXPECT_EQ(salvaged->value, c.read);
        EXPECT_EQ(salvaged->damaged, c.damaged);
        EXPECT_EQ(salvaged->endsEarly, c.endsEarly);
        // The reader says which: a file cut short breaks off, a flaw is damage.
        Damage damage;
        // Takes the salvage result over into a Damage directly, without a file, so that the
        // wording can be checked against the two flags. For an undamaged row both conditions below
        // are false, and neither opening may appear.
        damage.noteSalvage(*salvaged);
        EXPECT_EQ(damage.describe().startsWith("it breaks off part-way"), c.damaged && c.endsEarly)
            << damage.describe().toStdString();
        EXPECT_EQ(damage.describe().startsWith("it is damaged part-way"), c.damaged && !c.endsEarly)
            << damage.describe().toStdString();
    }
    // The lenient reader has the same bound as the strict one: 1023 arrays around a number are
    // read without damage.
    for (int depth : {500, 1024}) {
        SCOPED_TRACE(depth);
        const auto deep = salvageJSON(nested(depth - 1, "7"));
        ASSERT_TRUE(deep);
        EXPECT_FALSE(deep->damaged);
        EXPECT_EQ(depthOf(deep->value), depth - 1);
    }
    // One level more, 1024 arrays and the number, still gives a value, but one marked as damaged.
    const auto tooDeep = salvageJSON(nested(1024, "7"));
    ASSERT_TRUE(tooDeep);
    EXPECT_TRUE(tooDeep->damaged);
}

// The program's own files hold what the strict reader must take back: a file name that is not
// UTF-8, and texts that begin with U+FEFF.
TEST(JsonReading, WhatTheProgramWritesReadsBackAsItWas)
{
    // The bytes E9 and FF do not form valid UTF-8 here, so the name survives only if
    // decodeFileName and the JSON writer both keep them apart from ordinary text.
    const QString strayName = decodeFileName("/videos/caf\xE9 \xFF.mp4");
    const QString marked = units({0xFEFF, u'T', u'a', u'g'});
    TempFolder folder;
    const QString path = folder.file("state.json");
    // Both texts stand once as a value and once as a key, as the two could be written or read
    // differently. The strict reader refuses a bare control character, so "\x01" comes back only
    // if the writer escapes it.
    const QJsonObject record{{"recent", QJsonArray{strayName, marked}}, {strayName, 1.5}, {marked, "\x01"}};
    ASSERT_EQ(writeJSONAtomically(path, record, true), std::nullopt);
    // The decoder hands the parsed value on unchanged, so the comparison is with what the strict
    // reader gave and not with some type built from it.
    const auto read = readJSON<QJsonValue>(path, [](const QJsonValue& v) { return std::optional(v); });
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
    // Equal texts are not enough for a file name: turned back into bytes it must be the very name
    // that was on the disk.
    EXPECT_EQ(encodeFileName(read->toObject().value("recent").toArray().first().toString()),
              QByteArray("/videos/caf\xE9 \xFF.mp4"));

    // The tag store has its own encoder and decoder, so the leading U+FEFF is tried there as well,
    // at the start of a path and of a tag.
    const TagStore tags{{marked + ".mp4", {marked, "plain"}}};
    EXPECT_EQ(decodeTagStore(encodeTagStore(tags, true)), tags);
}
