#include "MetadataFacts.h"

#include "JsonFile.h"
#include "TagKinds.h"
#include "TagStore.h"
#include "TextFormat.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <span>

namespace brc {

MetadataFacts::MetadataFacts(const QHash<QString, QStringList>& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        set(it.value(), it.key());
}

void MetadataFacts::set(const QStringList& values, const QString& key)
{
    // Most lists come clean: they are stored as given, sharing the caller's list. `clean` is made
    // only from the first value that is trimmed or left out.
    QStringList clean;
    bool asGiven = true; // the values so far are kept as they are, and `clean` is not made yet
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString trimmed = trimSpacesAndTabs(values[i]);
        const std::span<const QString> kept = asGiven ? std::span(values.constData(), size_t(i))
                                                      : std::span(clean.constData(), size_t(clean.size()));
        const bool leftOut =
            trimmed.isEmpty() || std::any_of(kept.begin(), kept.end(),
                                             [&](const QString& k) { return sameIgnoringCase(k, trimmed); });
        if (asGiven && (leftOut || trimmed.size() != values[i].size())) {
            clean = values.first(i);
            asGiven = false;
        }
        if (!asGiven && !leftOut)
            clean.append(trimmed);
    }
    const QStringList& stored = asGiven ? values : clean;
    if (stored.isEmpty())
        byKey.remove(key);
    else
        byKey.insert(key, stored);
}

QStringList MetadataFacts::keysHolding(const QString& value) const
{
    QStringList keys;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        for (const QString& reading : it.value())
            if (sameIgnoringCase(reading, value)) {
                keys.append(it.key());
                break;
            }
    return keys;
}

std::optional<MetadataFacts> MetadataFacts::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    auto map = decodeTagStore(json.toObject().value(QStringLiteral("facts")));
    if (!map)
        return std::nullopt;
    MetadataFacts facts;
    facts.byKey = std::move(*map);
    return facts;
}

namespace {

constexpr auto factsKey = "facts";

// Where the value of the file's leading "facts" member begins, as the program writes it; none
// when the file does not begin so.
std::optional<qsizetype> factsValueStart(const QByteArray& bytes)
{
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < bytes.size() &&
               (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
            ++at;
    };
    const auto take = [&](const QByteArray& text) {
        skipSpace();
        if (bytes.mid(at, text.size()) != text)
            return false;
        at += text.size();
        return true;
    };
    if (!take("{") || !take(QByteArray("\"") + factsKey + "\"") || !take(":"))
        return std::nullopt;
    skipSpace();
    return at;
}

} // namespace

std::optional<MetadataFacts> MetadataFacts::readLeniently(const QString& path, Damage& damage)
{
    // A whole file is read straight into the map, as tags.json is; only one that is not whole
    // goes through a JSON value to see what can be kept.
    auto whole = readTagStoreMember(path, factsKey);
    if (whole) {
        MetadataFacts facts;
        facts.byKey = std::move(*whole);
        return facts;
    }
    if (whole.error() == ReadProblem::missing)
        return std::nullopt;
    std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    if (!json)
        return std::nullopt;
    // The map of readings sits one level down, so a cut or a flaw inside it takes the whole
    // "facts" member out of what the salvage keeps. The map is then salvaged on its own, as
    // tags.json is.
    if ((damage.cut || damage.flawed) && !json->toObject().value(QLatin1String(factsKey)).isObject()) {
        const auto bytes = readFileBytes(path);
        const QByteArray text = bytes ? withoutByteOrderMark(*bytes) : QByteArray();
        if (const auto start = factsValueStart(text))
            if (const auto inner = salvageJSON(text.sliced(*start)); inner && inner->value.isObject())
                json = QJsonObject{{QLatin1String(factsKey), inner->value}};
    }
    return fromJsonLeniently(*json, damage);
}

MetadataFacts MetadataFacts::fromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    MetadataFacts facts;
    const QJsonValue map = json.isObject() ? json.toObject().value(QStringLiteral("facts")) : QJsonValue();
    if (!map.isObject()) {
        damage.notJson = true;
        return facts;
    }
    facts.byKey = tagStoreFromJsonLeniently(map, damage);
    return facts;
}

QJsonValue MetadataFacts::toJson() const
{
    QJsonObject map;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        map.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return QJsonObject{{QStringLiteral("facts"), map}};
}

} // namespace brc
