#pragma once
// Where tags came from (tag-provenance.json in the support folder, which this program only
// reads): per video key, per tag text, the origin "metadata".

#include "JsonSalvage.h"

#include <QHash>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

struct TagProvenance {
    enum class Origin { metadata };

    static constexpr auto fileName = "tag-provenance.json";

    QHash<QString, QHash<QString, Origin>> origins;
    // Every tag text that has an origin for some video; not stored, rebuilt by refreshVocabulary.
    QSet<QString> metadataVocabulary;

    void refreshVocabulary();

    // The tags of `tags` that `origins` records for the video, in the order of `tags`, compared
    // exactly (letter case counts).
    static QStringList metadataTags(const QString& key, const QStringList& tags,
                                    const QHash<QString, QHash<QString, Origin>>& origins);

    // "origins" is required; an unknown origin text fails the whole record.
    static std::optional<TagProvenance> fromJson(const QJsonValue& json);
    // What can be read of a file that is not whole: a video whose value is not an object, and a
    // tag whose origin is not known, is left out and noted in `damage`; without "origins" nothing
    // is read.
    static TagProvenance fromJsonLeniently(const QJsonValue& json, Damage& damage);
    // The file at `path` read leniently: none when there is no file, or when it cannot be read or
    // nothing of it is JSON (noted in `damage`). A file cut short keeps every video before the cut.
    static std::optional<TagProvenance> readLeniently(const QString& path, Damage& damage);
    QJsonValue toJson() const;

    bool operator==(const TagProvenance& other) const { return origins == other.origins; }
};

} // namespace brc
