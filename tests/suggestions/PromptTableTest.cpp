// The prompt-table reader on tables the tests write (truncated, wrong size, wrong width, broken
// layouts), with the exact texts, and the zero-shot scoring.

#include "suggestions/PromptTable.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstring>

using namespace brc;

namespace {

// Builds a valid table description that the tests then break one key at a time. Ranges are
// half-open, so background [0, 2) covers rows 0 and 1, and they may overlap: extra reuses row 0,
// and the orientation tags reuse the rows of Beach and Forest. The arguments change only the
// stated dim and rows; the layout, tags and texts stay fitted to six rows.
QJsonObject description(qint64 dim = 4, qint64 rows = 6)
{
    const auto range = [](int a, int b) { return QJsonArray{a, b}; };
    return QJsonObject{
        {"version", 1},
        {"dim", dim},
        {"rows", rows},
        {"layout", QJsonObject{{"background", range(0, 2)},
                               {"nsfw", range(2, 3)},
                               {"neutral", range(3, 4)},
                               {"extra", range(0, 1)}}},
        {"tags", QJsonArray{QJsonObject{{"tag", "Beach"}, {"rows", range(4, 5)}},
                            QJsonObject{{"tag", "Forest"}, {"rows", range(5, 6)}}}},
        {"orientation_tags", QJsonArray{QJsonObject{{"tag", "Gay"}, {"rows", range(4, 5)}},
                                        QJsonObject{{"tag", "Straight"}, {"rows", range(5, 6)}}}},
        {"constants", QJsonObject{{"MARGIN_BIAS", 0.0},
                                  {"MARGIN_TEMPERATURE", 1.0},
                                  {"NSFW_THRESHOLD", 0.5},
                                  {"SUGGEST_MARGIN", 0.01},
                                  {"SUGGEST_MAX_TAGS", 8},
                                  {"SAMPLE_INTERVAL_S", 5.0},
                                  {"MAX_FRAMES", 40},
                                  {"SAMPLE_SHORT_SIDE", 384.0}}},
        {"texts", QJsonArray{"a wall", "a floor", "nudity", "a thing", "a beach", "a forest"}},
        {"engine_py_sha256", "e"},
        {"prompt_sha256", "p"},
    };
}

// Row r is the unit vector along axis r % 4 (background rows 0 and 1, Beach along 0, Forest along 1).
QByteArray matrix(qint64 rows = 6, qint64 dim = 4)
{
    // Everything starts at zero, so the single 1 set for each row makes it a unit vector and a dot
    // product simply picks out one coordinate of the frame.
    std::vector<float> values(size_t(rows * dim), 0.f);
    // Background rows 0 and 1 take axes 2 and 3. The nsfw and Beach rows share axis 0, the neutral
    // and Forest rows axis 1, so a tag's score never mixes with the background's. The expected
    // margins below depend on this order.
    const int axis[] = {2, 3, 0, 1, 0, 1};
    // The two remainders keep the index inside the row for other sizes: with dim 2, axis 3 becomes
    // axis 1.
    for (qint64 r = 0; r < rows; ++r)
        values[size_t(r * dim + axis[r % 6] % dim)] = 1.f;
    // QByteArray copies the bytes, so the result outlives the local vector. The 4 is the size of a
    // float: six rows of four give 96 bytes.
    return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4));
}

QByteArray bytes(const QJsonObject& o)
{
    return QJsonDocument(o).toJson();
}

// Wrapped in an optional to match decode's last argument. Only the digest and the width vary
// between the spaces built here.
std::optional<ModelSpace> space(const QString& digest, qint64 dim = 4)
{
    return ModelSpace{ModelSpace::tagAdapter(), digest, dim, ModelSpace::tagPreprocess()};
}

} // namespace

TEST(PromptTableTest, ReadsAWellFormedTable)
{
    // With nullopt there is no installed space to compare the table with, so only the table itself
    // is judged.
    const auto table = PromptTable::decode(bytes(description()), matrix(), std::nullopt);
    ASSERT_TRUE(table) << table.error().text().toStdString();
    EXPECT_EQ(table->dim, 4);
    EXPECT_EQ(table->rowCount, 6);
    EXPECT_EQ(table->background, (PromptTable::Range{0, 2}));
    ASSERT_EQ(table->tags.size(), 2u);
    EXPECT_EQ(table->tags[1].name, "Forest");
    EXPECT_EQ(table->orientationTags[0].name, "Gay");
    EXPECT_FLOAT_EQ(table->constants.suggestMargin, 0.01f);
    EXPECT_EQ(table->phrases.size(), 6);
}

TEST(PromptTableTest, RefusesBrokenTablesWithTheirTexts)
{
    const QString prefix = "the prompt table could not be read — ";
    // Each call starts from a fresh valid description, so a case has just one fault. Insert
    // replaces an existing key or adds a new one, such as space_digest.
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject o = description();
        o.insert(QLatin1String(key), value);
        return o;
    };
    // Qt hands out nested objects by value, so the layout is copied, edited and put back through
    // with(). The three variants are an empty range, an end at 7 when there are six rows, and a
    // missing entry.
    QJsonObject layout = description().value("layout").toObject();
    layout.insert("background", QJsonArray{5, 5});
    QJsonObject tooFar = description().value("layout").toObject();
    tooFar.insert("background", QJsonArray{0, 7});
    QJsonObject noNeutral = description().value("layout").toObject();
    noNeutral.remove("neutral");
    QJsonObject huge = description();
    // The product is 2^92, whose low 64 bits are all zero. A wrapped size would therefore read as
    // 0 bytes, so the expected text speaks of more than a file can hold instead of giving a byte
    // count.
    huge.insert("rows", qint64(1) << 50); // rows × dim × 4 does not fit 64 bits
    huge.insert("dim", qint64(1) << 40);
    struct Case {
        QByteArray json;
        QByteArray matrix;
        std::optional<ModelSpace> installed;
        QString detail;
    };
    // Full digests have 64 characters, while the expected messages show only the first 12 and an
    // ellipsis.
    const QString digestA(64, QLatin1Char('a')), digestB(64, QLatin1Char('b'));
    // The sizes follow from 6 x 4 x 4 = 96 bytes: one float less gives 92, one whole row more
    // gives 112. The case with width 1280 carries no digest, so width alone must be enough to
    // refuse a table.
    const std::vector<Case> cases{
        {bytes(with("version", 2)),
         matrix(),
         {},
         "prompt table version 2 is newer than this app understands"},
        {bytes(with("version", 0)),
         matrix(),
         {},
         "prompt table version 0 is older than this app understands"},
        {bytes(with("rows", 0)), matrix(), {}, "prompt table is empty"},
        {bytes(description()),
         matrix().chopped(4),
         {},
         "prompts table is 92 bytes, expected 96 (6 rows x 4 floats) — truncated download?"},
        {bytes(description()),
         matrix() + QByteArray(16, '\0'),
         {},
         "prompts table is 112 bytes, expected 96 (6 rows x 4 floats) — truncated download?"},
        {bytes(with("space_digest", digestA)), matrix(), space(digestB),
         "the prompt table was computed for another embedding space (table aaaaaaaaaaaa…, installed "
         "bbbbbbbbbbbb…) — reinstall the matching model pack"},
        {bytes(description()), matrix(), space(digestB, 1280),
         "the prompt table was computed for another embedding space (table 4 numbers wide, installed 1280) — "
         "reinstall the matching model pack"},
        {bytes(with("layout", layout)), matrix(), {}, "prompt table layout has no usable 'background'"},
        {bytes(with("layout", tooFar)), matrix(), {}, "prompt table layout has no usable 'background'"},
        {bytes(with("layout", noNeutral)), matrix(), {}, "prompt table layout has no usable 'neutral'"},
        {bytes(with("tags", QJsonArray{QJsonObject{{"tag", "Odd"}, {"rows", QJsonArray{1, 2, 3}}}})),
         matrix(),
         {},
         "tag 'Odd' has no usable rows"},
        {bytes(huge),
         matrix(),
         {},
         "prompts table is 96 bytes, expected more than a file can hold (1125899906842624 rows x "
         "1099511627776 "
         "floats) — truncated download?"},
    };
    for (const Case& c : cases) {
        const auto table = PromptTable::decode(c.json, c.matrix, c.installed);
        ASSERT_FALSE(table) << c.detail.toStdString();
        // The whole text is compared, so any change of wording in the reader has to be made here
        // too.
        EXPECT_EQ(table.error().text(), prefix + c.detail);
    }
    QJsonObject noConstant = description();
    QJsonObject constants = noConstant.value("constants").toObject();
    constants.remove("MAX_FRAMES");
    noConstant.insert("constants", constants);
    // Cut-off JSON and a missing constant both fail under the same "prompts json: " lead; the rest
    // of the message is left open.
    for (const QByteArray& json : {QByteArray("{\"version\": 1"), bytes(noConstant)}) {
        const auto table = PromptTable::decode(json, matrix(), std::nullopt);
        ASSERT_FALSE(table);
        EXPECT_TRUE(table.error().text().startsWith(prefix + "prompts json: "))
            << table.error().text().toStdString();
    }
    // A table without a digest goes with any space; a digest goes with no marker.
    EXPECT_TRUE(PromptTable::decode(bytes(description()), matrix(), space(digestB)));
    EXPECT_TRUE(PromptTable::decode(bytes(with("space_digest", digestA)), matrix(), std::nullopt));
}

TEST(PromptTableTest, LoadsFromTheSupportFolder)
{
    test::TempFolder support;
    EXPECT_FALSE(PromptTable::isInstalled(support.path()));
    const auto missing = PromptTable::load(support.path());
    ASSERT_FALSE(missing);
    // When nothing is installed the message names the JSON path and lacks the "could not be read"
    // lead of a decoding failure.
    EXPECT_EQ(missing.error().text(),
              "the prompt table is not installed at " + support.file("tags/siglip2_base_prompts.json"));
    QDir().mkpath(support.file("tags"));
    QJsonObject o = description();
    o.insert("space_digest", QString(64, QLatin1Char('a')));
    test::writeAll(support.file(PromptTable::jsonPath), bytes(o));
    test::writeAll(support.file(PromptTable::matrixPath), matrix());
    EXPECT_TRUE(PromptTable::isInstalled(support.path()));
    EXPECT_TRUE(PromptTable::load(support.path()));
    // This must run before the marker is written below: the table has a digest, but there is no
    // installed space yet for it to disagree with.
    EXPECT_FALSE(PromptTable::spaceProblem(support.path()));
    // The width matches the table's 4, so the digest is the only difference that can cause the
    // problem reported.
    const ModelSpace other{ModelSpace::tagAdapter(), QString(64, QLatin1Char('b')), 4,
                           ModelSpace::tagPreprocess()};
    test::writeAll(support.file(ModelSpace::markerPath), QJsonDocument(other.toJson()).toJson());
    EXPECT_EQ(PromptTable::spaceProblem(support.path()),
              "the prompt table was computed for another embedding space — reinstall the matching model pack "
              "(table "
              "aaaaaaaaaaaa…, installed bbbbbbbbbbbb…)");
}

TEST(PromptTableTest, ScoresFramesAgainstTheBackground)
{
    const auto table = *PromptTable::decode(bytes(description()), matrix(), std::nullopt);
    // Along the beach axis with a little background: Beach margin 0.9 − 0.1.
    const std::vector<float> beach{0.9f, 0.f, 0.1f, 0.f};
    // Beach scores 0.9 and the background rows 0.1 and 0, so a margin of 0.8 means the best
    // background row is subtracted, not their mean, which would give 0.85. Forest gets 0 − 0.1.
    const auto margins = table.tagMargins(beach);
    EXPECT_FLOAT_EQ(margins[0].second, 0.8f);
    EXPECT_FLOAT_EQ(margins[1].second, -0.1f);
    EXPECT_EQ(table.bestPhrase({4, 5}, beach)->phrase, "a beach");
    // Rows 2 and 4 score 0.9 against this frame and row 0 only 0.1, so the expected phrase shows
    // that bestRow does not search the whole table.
    EXPECT_EQ(table.bestRow(beach)->phrase, "a wall");
    // A narrower vector is scored over its own width.
    EXPECT_FLOAT_EQ(table.tagMargins({0.5f})[0].second, 0.5f);

    // This frame lies on background row 0, giving both tags a margin of −1, so it counts towards
    // the total but agrees with no tag.
    const std::vector<float> plain{0.f, 0.f, 1.f, 0.f};
    const std::vector<float> edge{0.01f, 0.f, 0.f, 0.f}; // exactly the margin: agrees
    struct Case {
        std::vector<std::vector<float>> frames;
        int beachFrames; // 0: no suggestion
    };
    // The number of agreeing frames needed grows with the total: one of three is enough, one of
    // four is not, two of four are.
    const std::vector<Case> cases{
        {{beach, plain, plain}, 1},
        {{beach, plain, plain, plain}, 0},
        {{beach, edge, plain, plain}, 2},
        {std::vector<std::vector<float>>(9, plain), 0},
    };
    for (const Case& c : cases) {
        const auto suggestions = table.suggestions(c.frames, 0.01f);
        if (c.beachFrames == 0) {
            EXPECT_TRUE(suggestions.empty()) << c.frames.size();
            continue;
        }
        ASSERT_EQ(suggestions.size(), 1u);
        EXPECT_EQ(suggestions[0].tag, "Beach");
        EXPECT_EQ(suggestions[0].frames, c.beachFrames);
        EXPECT_EQ(suggestions[0].source, "zeroshot");
        // Confidence is the best frame's margin: the weak edge frame does not pull it down to an
        // average. The subtraction is done in float and then widened, since a literal 0.8 would
        // differ at double precision.
        EXPECT_DOUBLE_EQ(suggestions[0].confidence, double(0.9f - 0.1f));
    }
    // With eleven frames two agreeing ones are too few and a third tips it. No margin is passed
    // here, unlike above.
    std::vector<std::vector<float>> eleven(11, plain);
    eleven[0] = eleven[1] = beach;
    EXPECT_TRUE(table.suggestions(eleven).empty());
    eleven[2] = beach;
    EXPECT_EQ(table.suggestions(eleven).size(), 1u);

    // Texts are optional: the table still decodes, but the phrase lookups come back empty.
    QJsonObject noTexts = description();
    noTexts.remove("texts");
    const auto silent = *PromptTable::decode(bytes(noTexts), matrix(), std::nullopt);
    EXPECT_FALSE(silent.bestRow(beach));
    EXPECT_FALSE(silent.bestPhrase({4, 5}, beach));
}
