#pragma once
// The readings of one profile: facts a video file states about itself, kept apart from tags.
// Stored as readings.json: {"facts": {videoKey: [reading, …]}}.

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

struct MetadataFacts {
    static constexpr auto fileName = "readings.json";

    QHash<QString, QStringList> byKey;

    MetadataFacts() = default;
    // Every entry cleaned as set() does; keys left without values are dropped.
    explicit MetadataFacts(const QHash<QString, QStringList>& map);

    // Trims each value, drops empty values and values equal ignoring case to an earlier one,
    // and stores the list under the key, or removes the key when nothing is left.
    void set(const QStringList& values, const QString& key);

    static std::optional<MetadataFacts> fromJson(const QJsonValue& json);
    QJsonValue toJson() const;

    bool operator==(const MetadataFacts& other) const { return byKey == other.byKey; }
};

} // namespace brc
