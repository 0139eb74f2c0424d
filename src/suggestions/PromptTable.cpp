/*
 * Reads a table of prompt vectors, a JSON description beside a raw float matrix, and scores image
 * vectors against its rows to suggest tags. load reads both files and hands them to decode, which
 * has describe check the JSON's types, then checks version, embedding space, sizes and row ranges
 * before it fills a table. The scoring methods rely on those checks and index the matrix without
 * testing bounds. A tag's score is its margin over the best background row, and suggestions asks
 * for that margin in several frames before it names the tag.
 */
#include "suggestions/PromptTable.h"

#include "library/JsonFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <limits>

namespace brc {

namespace {

// The starting value for a search for the highest score. Being finite, unlike minus infinity, it
// can be subtracted from itself without giving NaN.
constexpr float lowest = -std::numeric_limits<float>::max();

std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // JSON numbers arrive as doubles, so 3.0 passes as the integer 3 and 3.5 does not. The bound
    // is 2^53, up to which a double holds every integer exactly; it also keeps the cast below in
    // range.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// For messages only; digests are compared at full length.
QString shortDigest(const QString& digest)
{
    return digest.left(12);
}

// The description after its types are checked but before its values are judged. Layout and tag
// entries stay JSON here, and decode turns them into ranges once it has accepted the row count.
struct Described {
    qint64 version = 0, dim = 0, rows = 0;
    QJsonObject layout;
    QJsonArray tags, orientation;
    PromptTable::Constants constants;
    QStringList texts;
    QString engineSHA, promptSHA;
    std::optional<QString> spaceDigest;
};

// Reads the description with the types the format asks for; the first thing wrong, as a decoder
// would word it.
std::expected<Described, QString> describe(const QByteArray& json)
{
    const auto document = parseJSONExplained(json);
    if (!document)
        return std::unexpected(document.error());
    if (!document->isObject())
        return std::unexpected(QStringLiteral("the file is not a JSON object"));
    const QJsonObject o = document->toObject();
    Described d;
    const auto missing = [](const char* key) {
        return QStringLiteral("key '%1' is missing").arg(QLatin1String(key));
    };
    const auto wrong = [](const char* key, const char* type) {
        return QStringLiteral("'%1' is not %2").arg(QLatin1String(key), QLatin1String(type));
    };
    // In this helper and the three like it, a returned string is the problem and an empty optional
    // means success, with the value written to out.
    const auto integer = [&](const char* key, qint64& out) -> std::optional<QString> {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined())
            return missing(key);
        const auto n = integerOf(value);
        if (!n)
            return wrong(key, "an integer");
        out = *n;
        return std::nullopt;
    };
    for (auto [key, out] :
         {std::pair{"version", &d.version}, std::pair{"dim", &d.dim}, std::pair{"rows", &d.rows}}) {
        if (auto problem = integer(key, *out))
            return std::unexpected(*problem);
    }
    const auto object = [&](const char* key, QJsonObject& out) -> std::optional<QString> {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined())
            return missing(key);
        if (!value.isObject())
            return wrong(key, "an object");
        out = value.toObject();
        return std::nullopt;
    };
    const auto array = [&](const char* key, QJsonArray& out) -> std::optional<QString> {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined())
            return missing(key);
        if (!value.isArray())
            return wrong(key, "an array");
        out = value.toArray();
        return std::nullopt;
    };
    const auto text = [&](const char* key, QString& out) -> std::optional<QString> {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined())
            return missing(key);
        if (!value.isString())
            return wrong(key, "a string");
        out = value.toString();
        return std::nullopt;
    };
    if (auto problem = object("layout", d.layout))
        return std::unexpected(*problem);
    // Every layout key is held to this, even one that decode never looks up. Only the element type
    // is checked: [0, 5, 9] passes here and is refused by usableRange if decode needs that key.
    for (auto it = d.layout.begin(); it != d.layout.end(); ++it) {
        if (!it->isArray())
            return std::unexpected(QStringLiteral("layout '%1' is not an array of integers").arg(it.key()));
        for (const QJsonValue& item : it->toArray()) {
            if (!integerOf(item))
                return std::unexpected(
                    QStringLiteral("layout '%1' is not an array of integers").arg(it.key()));
        }
    }
    for (auto [key, out] : {std::pair{"tags", &d.tags}, std::pair{"orientation_tags", &d.orientation}}) {
        if (auto problem = array(key, *out))
            return std::unexpected(*problem);
        for (const QJsonValue& item : *out) {
            // toObject gives an empty object for any other kind of value, so taking the entry
            // before the isObject test does no harm.
            const QJsonObject entry = item.toObject();
            if (!item.isObject() || !entry.value("tag").isString() || !entry.value("rows").isArray())
                return std::unexpected(
                    QStringLiteral("an entry of '%1' is not {\"tag\", \"rows\"}").arg(QLatin1String(key)));
            for (const QJsonValue& row : entry.value("rows").toArray()) {
                if (!integerOf(row))
                    return std::unexpected(QStringLiteral("an entry of '%1' is not {\"tag\", \"rows\"}")
                                               .arg(QLatin1String(key)));
            }
        }
    }
    QJsonObject constants;
    if (auto problem = object("constants", constants))
        return std::unexpected(*problem);
    // Integers come back as doubles too. integerOf has limited them to 2^53, so the casts to
    // qint64 further down lose nothing.
    const auto number = [&](const char* key, bool wantInteger) -> std::expected<double, QString> {
        const QJsonValue value = constants.value(QLatin1String(key));
        if (value.isUndefined())
            return std::unexpected(QStringLiteral("constant '%1' is missing").arg(QLatin1String(key)));
        if (!value.isDouble() || (wantInteger && !integerOf(value)))
            return std::unexpected(QStringLiteral("constant '%1' is not %2")
                                       .arg(QLatin1String(key), wantInteger ? QStringLiteral("an integer")
                                                                            : QStringLiteral("a number")));
        return value.toDouble();
    };
    struct Field {
        const char* key;
        bool integer;
    };
    // The order here is the order in which values[] is unpacked into d.constants below. Adding or
    // moving an entry means changing the array size, the loop bound and that initialiser with it.
    const Field fields[] = {{"MARGIN_BIAS", false},     {"MARGIN_TEMPERATURE", false},
                            {"NSFW_THRESHOLD", false},  {"SUGGEST_MARGIN", false},
                            {"SUGGEST_MAX_TAGS", true}, {"SAMPLE_INTERVAL_S", false},
                            {"MAX_FRAMES", true},       {"SAMPLE_SHORT_SIDE", false}};
    double values[8];
    for (int i = 0; i < 8; ++i) {
        const auto value = number(fields[i].key, fields[i].integer);
        if (!value)
            return std::unexpected(value.error());
        values[i] = *value;
    }
    d.constants = {float(values[0]),  float(values[1]), values[2],         float(values[3]),
                   qint64(values[4]), values[5],        qint64(values[6]), values[7]};
    // This key may be absent: the list then stays empty and bestPhrase answers none. When it is
    // present, a single entry that is not a string refuses the whole description.
    if (o.contains("texts")) {
        const QJsonValue texts = o.value("texts");
        if (!texts.isArray())
            return std::unexpected(wrong("texts", "an array of strings"));
        for (const QJsonValue& item : texts.toArray()) {
            if (!item.isString())
                return std::unexpected(wrong("texts", "an array of strings"));
            d.texts << item.toString();
        }
    }
    if (auto problem = text("engine_py_sha256", d.engineSHA))
        return std::unexpected(*problem);
    if (auto problem = text("prompt_sha256", d.promptSHA))
        return std::unexpected(*problem);
    // Also optional, and without it the digest comparisons are skipped. A key that is present but
    // null counts as a wrong type, not as absent.
    if (o.contains("space_digest")) {
        QString digest;
        if (auto problem = text("space_digest", digest))
            return std::unexpected(*problem);
        d.spaceDigest = digest;
    }
    return d;
}

// Ranges are half open and never empty. With 10 rows, [7, 10] is accepted and covers rows 7, 8 and
// 9, while [10, 10], [8, 11] and [-1, 3] are refused. rowScore depends on this, as it does not
// check its row.
std::optional<PromptTable::Range> usableRange(const QJsonValue& value, qint64 rows)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray a = value.toArray();
    if (a.size() != 2)
        return std::nullopt;
    const auto start = integerOf(a[0]);
    const auto end = integerOf(a[1]);
    if (!start || !end || *start < 0 || *start >= *end || *end > rows)
        return std::nullopt;
    return PromptTable::Range{*start, *end};
}

} // namespace

// How many frames must agree on a tag: 1 for up to 3 frames, 2 for 4 to 10, and 3 from 11 on, so
// that in a longer sample one stray frame is not enough.
int agreeingFramesNeeded(size_t frameCount)
{
    return frameCount < 4 ? 1 : frameCount <= 10 ? 2 : 3;
}

QString PromptTable::Error::text() const
{
    if (kind == ErrorKind::notInstalled)
        return QStringLiteral("the prompt table is not installed at ") + detail;
    return QStringLiteral("the prompt table could not be read — ") + detail;
}

// Looks only at the presence of the files and that the matrix is not empty. A table that counts as
// installed can still be refused by load.
bool PromptTable::isInstalled(const QString& root)
{
    const QFileInfo json(root + QLatin1Char('/') + QLatin1String(jsonPath));
    const QFileInfo matrix(root + QLatin1Char('/') + QLatin1String(matrixPath));
    return json.exists() && matrix.exists() && matrix.size() > 0;
}

// Compares digests without reading the matrix. None means that no mismatch could be shown, not
// that the table is usable: a missing marker, a file that does not open, a faulty description or
// an absent digest all give none, and load is where a missing or faulty table is reported.
std::optional<QString> PromptTable::spaceProblem(const QString& root)
{
    const auto space = readModelSpaceMarker(root);
    if (!space)
        return std::nullopt;
    QFile file(root + QLatin1Char('/') + QLatin1String(jsonPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto described = describe(file.readAll());
    if (!described || !described->spaceDigest || *described->spaceDigest == space->digest)
        return std::nullopt;
    return QStringLiteral(
               "the prompt table was computed for another embedding space — reinstall the matching "
               "model pack (table ") +
           shortDigest(*described->spaceDigest) + QStringLiteral("…, installed ") +
           shortDigest(space->digest) + QStringLiteral("…)");
}

std::expected<PromptTable, PromptTable::Error> PromptTable::load(const QString& root)
{
    const QString json = root + QLatin1Char('/') + QLatin1String(jsonPath);
    QFile description(json);
    QFile matrix(root + QLatin1Char('/') + QLatin1String(matrixPath));
    // Either file failing to open counts as not installed, and the error carries the description's
    // path in both cases.
    if (!description.open(QIODevice::ReadOnly) || !matrix.open(QIODevice::ReadOnly))
        return std::unexpected(Error{ErrorKind::notInstalled, json});
    const QByteArray jsonBytes = description.readAll();
    const QByteArray matrixBytes = matrix.readAll();
    return decode(jsonBytes, matrixBytes, readModelSpaceMarker(root));
}

// Works on bytes alone, so it needs no files. The checks run from the general to the particular,
// and the first failure is the one reported: a table of another embedding space is told to
// reinstall its pack before any complaint about its size. Nothing partly filled is returned.
std::expected<PromptTable, PromptTable::Error> PromptTable::decode(const QByteArray& json,
                                                                   const QByteArray& matrix,
                                                                   const std::optional<ModelSpace>& installed)
{
    const auto unreadable = [](const QString& detail) {
        return std::unexpected(Error{ErrorKind::unreadable, detail});
    };
    const auto described = describe(json);
    if (!described)
        return unreadable(QStringLiteral("prompts json: ") + described.error());
    const Described& d = *described;
    if (d.version < 1)
        return unreadable(
            QStringLiteral("prompt table version %1 is older than this app understands").arg(d.version));
    if (d.version > 1)
        return unreadable(
            QStringLiteral("prompt table version %1 is newer than this app understands").arg(d.version));
    // Beyond refusing an empty table, this guarantees that the division by d.dim further down is
    // never by zero.
    if (d.dim < 1 || d.rows < 1)
        return unreadable(QStringLiteral("prompt table is empty"));
    // Compared only when both sides have a digest. A table without one is still held to the width
    // check that follows.
    if (d.spaceDigest && installed && *d.spaceDigest != installed->digest)
        return unreadable(
            QStringLiteral("the prompt table was computed for another embedding space (table ") +
            shortDigest(*d.spaceDigest) + QStringLiteral("…, installed ") + shortDigest(installed->digest) +
            QStringLiteral("…) — reinstall the matching model pack"));
    // Rows of another width than the installed model's vectors belong to another space too.
    if (installed && installed->dim > 0 && d.dim != installed->dim)
        return unreadable(
            QStringLiteral("the prompt table was computed for another embedding space (table %1 "
                           "numbers wide, installed %2) — reinstall the matching model pack")
                .arg(d.dim)
                .arg(installed->dim));
    // rows × dim × 4 must fit a signed 64-bit count; no file can be that large.
    constexpr qint64 largest = std::numeric_limits<qint64>::max() / 4;
    // The limit is divided instead of multiplying rows by dim, because the product itself could
    // overflow before it was compared.
    if (d.rows > largest / d.dim)
        return unreadable(
            QStringLiteral("prompts table is %1 bytes, expected more than a file can hold (%2 rows x "
                           "%3 floats) — truncated download?")
                .arg(matrix.size())
                .arg(d.rows)
                .arg(d.dim));
    const qint64 floats = d.rows * d.dim;
    // The match must be exact, so surplus bytes are refused as well as missing ones: 10 rows of
    // 768 floats need 30720 bytes. The copy below relies on it to fill the matrix without
    // overrunning it.
    if (qint64(matrix.size()) != floats * 4)
        return unreadable(
            QStringLiteral("prompts table is %1 bytes, expected %2 (%3 rows x %4 floats) — truncated "
                           "download?")
                .arg(matrix.size())
                .arg(floats * 4)
                .arg(d.rows)
                .arg(d.dim));
    PromptTable table;
    table.dim = d.dim;
    table.rowCount = d.rows;
    table.matrix.resize(size_t(floats));
    // Copied byte for byte, so the file's floats must already be in the machine's own format.
    // Going through memcpy avoids reading floats from a buffer that may not be aligned for them.
    std::memcpy(table.matrix.data(), matrix.constData(), size_t(matrix.size()));
    // These three ranges are compulsory; other layout keys are ignored.
    for (auto [key, out] : {std::pair{"nsfw", &table.nSFW}, std::pair{"neutral", &table.neutral},
                            std::pair{"background", &table.background}}) {
        const auto range = usableRange(d.layout.value(QLatin1String(key)), d.rows);
        if (!range)
            return unreadable(
                QStringLiteral("prompt table layout has no usable '%1'").arg(QLatin1String(key)));
        *out = *range;
    }
    // One tag with an unusable range refuses the whole table; it is not skipped.
    for (auto [from, to] :
         {std::pair{&d.tags, &table.tags}, std::pair{&d.orientation, &table.orientationTags}}) {
        for (const QJsonValue& item : *from) {
            const QJsonObject entry = item.toObject();
            const QString name = entry.value("tag").toString();
            const auto range = usableRange(entry.value("rows"), d.rows);
            if (!range)
                return unreadable(QStringLiteral("tag '%1' has no usable rows").arg(name));
            to->push_back({name, *range});
        }
    }
    table.constants = d.constants;
    table.engineSHA = d.engineSHA;
    table.promptSHA = d.promptSHA;
    table.phrases = d.texts;
    return table;
}

// The dot product of one matrix row with the vector, which is the cosine similarity if both have
// unit length. The row must lie within the table.
float PromptTable::rowScore(qint64 row, const std::vector<float>& vector) const
{
    // A vector of another width is compared over the shared numbers only. The row's start still
    // counts in full rows: with dim 4, row 2 begins at float 8.
    const qint64 width = std::min<qint64>(qint64(vector.size()), dim);
    const float* r = matrix.data() + row * dim;
    float sum = 0;
    for (qint64 i = 0; i < width; ++i)
        sum += r[i] * vector[size_t(i)];
    return sum;
}

// The highest score among the background rows, which tagMargins uses as the floor a tag has to
// rise above.
float PromptTable::poolBest(const std::vector<float>& vector) const
{
    float best = lowest;
    for (qint64 row = background.start; row < background.end; ++row)
        best = std::max(best, rowScore(row, vector));
    return best;
}

// One margin for each tag, in the order of tags; suggestions matches them up by that position. A
// tag is judged by its best row, so one fitting prompt is enough. If that row scores 0.31 and the
// best background row 0.25, the margin is 0.06; a negative margin means the background fits
// better.
std::vector<std::pair<QString, float>> PromptTable::tagMargins(const std::vector<float>& vector) const
{
    const float floor = poolBest(vector);
    std::vector<std::pair<QString, float>> margins;
    margins.reserve(tags.size());
    for (const Tag& tag : tags) {
        float best = lowest;
        for (qint64 row = tag.rows.start; row < tag.rows.end; ++row)
            best = std::max(best, rowScore(row, vector));
        margins.emplace_back(tag.name, best - floor);
    }
    return margins;
}

// Counts for each tag the frames whose margin reaches the bar and keeps its highest margin as the
// score. With 5 frames 2 must agree: at a bar of 0.05, margins of 0.06, 0.01, 0.07, 0.02 and 0
// give a count of 2 and a score of 0.07, so the tag is suggested. A single frame at 0.2 would not
// be enough. The result follows the table's order and is neither sorted nor shortened here.
std::vector<PromptTable::Suggestion> PromptTable::suggestions(const std::vector<std::vector<float>>& frames,
                                                              std::optional<float> margin) const
{
    if (frames.empty())
        return {};
    // A margin passed in replaces the table's own, even when it is zero.
    const float bar = margin.value_or(constants.suggestMargin);
    const int needed = agreeingFramesNeeded(frames.size());
    std::vector<int> counts(tags.size(), 0);
    std::vector<float> best(tags.size(), lowest);
    for (const auto& frame : frames) {
        const auto margins = tagMargins(frame);
        for (size_t i = 0; i < margins.size(); ++i) {
            if (margins[i].second >= bar)
                ++counts[i];
            best[i] = std::max(best[i], margins[i].second);
        }
    }
    std::vector<Suggestion> result;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (counts[i] >= needed)
            result.push_back({tags[i].name, double(best[i]), counts[i], QStringLiteral("zeroshot")});
    }
    return result;
}

// Finds the row of the range that scores highest and has a phrase. Phrases are matched to rows by
// index, so the list has to start at row 0.
std::optional<PromptTable::Phrase> PromptTable::bestPhrase(Range range,
                                                           const std::vector<float>& vector) const
{
    if (phrases.isEmpty() || range.isEmpty())
        return std::nullopt;
    std::optional<Phrase> kept;
    for (qint64 row = range.start; row < range.end; ++row) {
        // The list may be shorter than the table, since its length is not checked on loading. With
        // 8 phrases, a range of rows 6 to 10 is searched at 6 and 7 only.
        if (row >= phrases.size())
            continue;
        const float score = rowScore(row, vector);
        // The strict comparison keeps the earliest row on a tie.
        if (!kept || score > kept->score)
            kept = Phrase{phrases[row], row, score};
    }
    return kept;
}

// Names the background phrase nearest to the vector. When the phrases cover the whole background
// range, its score is the floor that poolBest gives, so it shows what a tag was measured against.
std::optional<PromptTable::Phrase> PromptTable::bestRow(const std::vector<float>& vector) const
{
    return bestPhrase(background, vector);
}

} // namespace brc
