/*
 * Renders readings as indented JSON, either into a byte array or piece by piece through a sink.
 * Both ways first build a sorted index that borrows from the facts, then walk it to emit the text.
 * RenderedReadings tries to stage that text beside the target file and otherwise holds it in
 * memory.
 */
#include "ReadingsText.h"

#include "JsonFile.h"
#include "JsonStreamWriter.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace brc {

namespace {

using Entry = std::pair<std::u16string_view, const QStringList*>;

// The entries in UTF-16 code unit order, as a JSON object keeps its keys.
std::vector<Entry> sortedEntries(const MetadataFacts& facts)
{
    // Each entry points into facts instead of copying, so facts must outlive the result and stay
    // unchanged while it is used.
    std::vector<Entry> entries;
    entries.reserve(size_t(facts.byKey.size()));
    for (auto it = facts.byKey.cbegin(); it != facts.byKey.cend(); ++it)
        entries.emplace_back(std::u16string_view(reinterpret_cast<const char16_t*>(it.key().constData()),
                                                 size_t(it.key().size())),
                             &it.value());
    // Code unit order differs from code point order above U+FFFF: U+1F600 starts with the unit
    // D83D and so sorts before U+FF01.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return entries;
}

bool writeEntries(const std::vector<Entry>& entries, const ByteSink& sink)
{
    JsonStreamWriter out(sink);
    out.put("{\n    \"facts\": {");
    bool firstEntry = true;
    for (const auto& [key, values] : entries) {
        out.put(firstEntry ? "\n        " : ",\n        ");
        firstEntry = false;
        out.putString(key);
        out.put(": [");
        bool firstValue = true;
        for (const QString& value : *values) {
            out.put(firstValue ? "\n            " : ",\n            ");
            firstValue = false;
            out.putString(value);
        }
        out.put("\n        ]");
    }
    out.put("\n    }\n}\n");
    return out.flush();
}

} // namespace

bool writeReadingsText(const MetadataFacts& facts, const ByteSink& sink)
{
    return writeEntries(sortedEntries(facts), sink);
}

QByteArray readingsText(const MetadataFacts& facts)
{
    const std::vector<Entry> entries = sortedEntries(facts);
    // Room for the whole text at once: growing it step by step would copy it into fresh pages
    // each time. Non-ASCII text needs more and grows as ever.
    qsizetype estimate = 32;
    for (const auto& [key, values] : entries) {
        estimate += qsizetype(key.size()) + 20;
        // A value costs up to 14 characters of comma, line break and indent plus two quotes, hence
        // 16.
        for (const QString& value : *values)
            estimate += value.size() + 16;
    }
    QByteArray bytes;
    bytes.reserve(estimate);
    writeEntries(entries, [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    });
    return bytes;
}

RenderedReadings::RenderedReadings(MetadataFacts readings, const QString& path) : facts(std::move(readings))
{
    // The lambda reads the facts member, since readings has already been moved from.
    std::expected<StagedFileWrite, QString> written =
        StagedFileWrite::stage(path, [this](const ByteSink& sink) { return writeReadingsText(facts, sink); });
    // A flush() result that tests true means failure, so the staged file is kept only when both
    // steps succeeded; otherwise the text is rendered from facts again.
    if (written && !written->flush())
        staged = std::make_unique<StagedFileWrite>(std::move(*written));
    else
        text = readingsText(facts);
}

} // namespace brc
