#pragma once
// The form of tags.json, tags.previous.json and the share tag files: a JSON object from video
// key to the list of the video's tags.

#include "JsonFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace brc {

using TagStore = QHash<QString, QStringList>;

// Pretty form: indented, keys sorted by code point. Compact form: one line.
QByteArray encodeTagStore(const TagStore& store, bool pretty);

// Strict: an object whose every value is an array of strings; anything else is none.
std::optional<TagStore> decodeTagStore(const QJsonValue& json);
std::optional<TagStore> decodeTagStore(const QByteArray& bytes);

std::expected<TagStore, ReadProblem> readTagStore(const QString& path);

// writeFileAtomically of the pretty form.
std::optional<QString> writeTagStore(const QString& path, const TagStore& store);
// The same with the first `keyPrefix` characters of every key left out (every key must be
// longer); the order is that of the whole keys.
std::optional<QString> writeTagStore(const QString& path, const TagStore& store, qsizetype keyPrefix);

// A map from text to text (headings.json): strict decode, pretty sorted encode.
using TextMap = QHash<QString, QString>;
std::optional<TextMap> decodeTextMap(const QJsonValue& json);
QJsonValue textMapToJson(const TextMap& map);

} // namespace brc
