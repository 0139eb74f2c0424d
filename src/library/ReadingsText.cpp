#include "ReadingsText.h"

#include "JsonFile.h"
#include "JsonStreamWriter.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace brc {

QByteArray readingsText(const MetadataFacts& facts)
{
    using Key = std::u16string_view;
    std::vector<std::pair<Key, const QStringList*>> entries;
    entries.reserve(size_t(facts.byKey.size()));
    for (auto it = facts.byKey.cbegin(); it != facts.byKey.cend(); ++it)
        entries.emplace_back(
            Key(reinterpret_cast<const char16_t*>(it.key().constData()), size_t(it.key().size())),
            &it.value());
    // In UTF-16 code unit order, as a JSON object keeps its keys.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Room for the whole text at once: growing it step by step would copy it into fresh pages
    // each time. Non-ASCII text needs more and grows as ever.
    qsizetype estimate = 32;
    for (const auto& [key, values] : entries) {
        estimate += qsizetype(key.size()) + 20;
        for (const QString& value : *values)
            estimate += value.size() + 16;
    }
    QByteArray bytes;
    bytes.reserve(estimate);
    const ByteSink sink = [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    };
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
    out.flush();
    return bytes;
}

} // namespace brc
