#pragma once
// Where tags came from (tag-provenance.json in the support folder, which this program only
// reads): per video key, per tag text, the origin "metadata".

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
    QJsonValue toJson() const;

    bool operator==(const TagProvenance& other) const { return origins == other.origins; }
};

} // namespace brc
