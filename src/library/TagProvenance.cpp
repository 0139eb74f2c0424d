/*
 * Turns the record of which tags came from metadata into JSON and back, and answers which of a
 * video's tags it lists. JSON comes in by a strict path, which gives up the whole record at the
 * first value it does not expect, or by a lenient one, which drops such values and counts them in
 * the damage. Neither path fills `metadataVocabulary`, so refreshVocabulary has to run after
 * `origins` is loaded or changed and before that set is used.
 */
#include "TagProvenance.h"

#include "JsonFile.h"

#include <QJsonObject>

namespace brc {

namespace {

constexpr auto originsKey = "origins";

} // namespace

void TagProvenance::refreshVocabulary()
{
    // Emptied first, so that a tag whose last origin is gone drops out.
    metadataVocabulary.clear();
    for (const auto& tags : std::as_const(origins))
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            metadataVocabulary.insert(it.key());
}

QStringList TagProvenance::metadataTags(const QString& key, const QStringList& tags,
                                        const QHash<QString, QHash<QString, Origin>>& origins)
{
    const auto video = origins.constFind(key);
    if (video == origins.cend())
        return {};
    QStringList found;
    // Repeats stay: with origins for a and b, the list b, c, b gives b, b.
    for (const QString& tag : tags)
        if (video->contains(tag))
            found.append(tag);
    return found;
}

std::optional<TagProvenance> TagProvenance::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonValue originsJson = json.toObject().value(QStringLiteral("origins"));
    if (!originsJson.isObject())
        return std::nullopt;
    TagProvenance record;
    const QJsonObject byKey = originsJson.toObject();
    for (auto video = byKey.constBegin(); video != byKey.constEnd(); ++video) {
        if (!video.value().isObject())
            return std::nullopt;
        QHash<QString, Origin> tags;
        const QJsonObject byTag = video.value().toObject();
        for (auto tag = byTag.constBegin(); tag != byTag.constEnd(); ++tag) {
            // toString() gives an empty text for a value that is not a string, so a number or null
            // fails here like an unknown word.
            if (tag.value().toString() != QLatin1String("metadata"))
                return std::nullopt;
            tags.insert(tag.key(), Origin::metadata);
        }
        record.origins.insert(video.key(), tags);
    }
    return record;
}

TagProvenance TagProvenance::fromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    TagProvenance record;
    const QJsonValue originsJson =
        json.isObject() ? json.toObject().value(QLatin1String(originsKey)) : QJsonValue();
    if (!originsJson.isObject()) {
        damage.notJson = true;
        return record;
    }
    const QJsonObject byKey = originsJson.toObject();
    for (auto video = byKey.constBegin(); video != byKey.constEnd(); ++video) {
        if (!video.value().isObject()) {
            ++damage.entries;
            continue;
        }
        QHash<QString, Origin> tags;
        const QJsonObject byTag = video.value().toObject();
        for (auto tag = byTag.constBegin(); tag != byTag.constEnd(); ++tag) {
            if (tag.value().toString() == QLatin1String("metadata"))
                tags.insert(tag.key(), Origin::metadata);
            else
                ++damage.entries;
        }
        // The video is kept even when none of its tags were: {"v": {"a": "metadata", "b": 1}}
        // keeps v with a and counts one damaged entry, and without a it would keep v with no tags.
        record.origins.insert(video.key(), tags);
    }
    return record;
}

std::optional<TagProvenance> TagProvenance::readLeniently(const QString& path, Damage& damage)
{
    std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    if (!json)
        return std::nullopt;
    // The videos sit one level down, so a cut among them takes the whole "origins" member out of
    // what the salvage keeps: the map is then salvaged on its own.
    if ((damage.cut || damage.flawed) && !json->toObject().value(QLatin1String(originsKey)).isObject()) {
        const auto bytes = readFileBytes(path);
        if (const auto inner = bytes ? salvageLeadingMember(*bytes, originsKey) : std::nullopt;
            inner && inner->value.isObject())
            json = QJsonObject{{QLatin1String(originsKey), inner->value}};
    }
    // When the second salvage finds nothing either, `json` still lacks the member: the result is
    // then an empty record with `notJson` set, not none.
    return fromJsonLeniently(*json, damage);
}

QJsonValue TagProvenance::toJson() const
{
    QJsonObject byKey;
    for (auto video = origins.cbegin(); video != origins.cend(); ++video) {
        QJsonObject byTag;
        for (auto tag = video->cbegin(); tag != video->cend(); ++tag)
            byTag.insert(tag.key(), QStringLiteral("metadata"));
        byKey.insert(video.key(), byTag);
    }
    // The member is written even when there are no videos, since fromJson refuses an object
    // without it.
    return QJsonObject{{QStringLiteral("origins"), byKey}};
}

} // namespace brc
