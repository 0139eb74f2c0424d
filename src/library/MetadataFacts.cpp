#include "MetadataFacts.h"

#include "TagKinds.h"
#include "TagStore.h"
#include "TextFormat.h"

#include <QJsonObject>

namespace brc {

MetadataFacts::MetadataFacts(const QHash<QString, QStringList>& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        set(it.value(), it.key());
}

void MetadataFacts::set(const QStringList& values, const QString& key)
{
    QStringList clean;
    for (const QString& value : values) {
        const QString trimmed = trimSpacesAndTabs(value);
        if (trimmed.isEmpty())
            continue;
        bool seen = false;
        for (const QString& kept : std::as_const(clean))
            if (sameIgnoringCase(kept, trimmed)) {
                seen = true;
                break;
            }
        if (!seen)
            clean.append(trimmed);
    }
    if (clean.isEmpty())
        byKey.remove(key);
    else
        byKey.insert(key, clean);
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
        map.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return QJsonObject{{QStringLiteral("facts"), map}};
}

} // namespace brc
