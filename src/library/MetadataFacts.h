#pragma once
// The readings of one profile: facts a video file states about itself, kept apart from tags.
// Stored as readings.json: {"facts": {videoKey: [reading, …]}}.

#include "JsonSalvage.h"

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

    // Trims each value of spaces and tabs (line breaks stay), drops empty values and values
    // equal ignoring case to an earlier one (the first spelling stays), and stores the list under
    // the key, replacing what was there, or removes the key when nothing is left.
    void set(const QStringList& values, const QString& key);

    // Every key whose list holds the value ignoring case (the value is not trimmed), in no
    // particular order.
    QStringList keysHolding(const QString& value) const;

    // "facts" is required; lists are taken as they stand, without cleaning.
    static std::optional<MetadataFacts> fromJson(const QJsonValue& json);
    // What can be read of a readings file that is not whole: a video whose value is not a list
    // of texts, and a value in a list that is not a text, is left out and noted in `damage`.
    static MetadataFacts fromJsonLeniently(const QJsonValue& json, Damage& damage);
    // The readings file at `path` read leniently: none when there is no file, or when it cannot
    // be read or nothing of it is JSON (noted in `damage`). A file cut short keeps every entry
    // that stands before the cut, as tags.json does.
    static std::optional<MetadataFacts> readLeniently(const QString& path, Damage& damage);
    QJsonValue toJson() const;

    bool operator==(const MetadataFacts& other) const { return byKey == other.byKey; }
};

} // namespace brc
