#pragma once
// The form of tags.json, tags.previous.json and the share tag files: a JSON object from video
// key to the list of the video's tags.

#include "JsonFile.h"
#include "JsonSalvage.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <span>
#include <string_view>

namespace brc {

using TagStore = QHash<QString, QStringList>;

// Whether a video key names a video by its place on a network volume ("share/path"), as sharing
// follows them, rather than by a local path.
inline bool isVolumeKey(const QString& key)
{
    return !key.startsWith(u'/');
}
// The keys of `store` that do.
QSet<QString> volumeKeysOf(const TagStore& store);

// Pretty form: indented, keys sorted by code point. Compact form: one line.
QByteArray encodeTagStore(const TagStore& store, bool pretty);

// One entry of a tag file as it is written: its key as the file names it, and the video's list.
struct TagFileEntry {
    std::u16string_view key;
    const QStringList* tags = nullptr;
};
// The pretty form of entries already in code-point order of their keys, handed to `sink` as it
// is made, for a writer that puts a file together from several stores without copying them into
// one; false when the sink refused.
bool encodeTagFileTo(std::span<const TagFileEntry> entries, const ByteSink& sink);

// Strict: an object whose every value is an array of strings; anything else is none. A leading
// byte-order mark is accepted.
std::optional<TagStore> decodeTagStore(const QJsonValue& json);
std::optional<TagStore> decodeTagStore(const QByteArray& bytes);

std::expected<TagStore, ReadProblem> readTagStore(const QString& path);
// The same of the tag store under a member of the file's object, as in {"facts": {…}}; the
// file's other members are not looked at.
std::expected<TagStore, ReadProblem> readTagStoreMember(const QString& path, std::string_view member);

// What can be read of a tag file that is not whole: an entry that is not a list of texts, and a
// value in a list that is not a text, is left out; a file cut short keeps every entry before the
// cut. What was left out is noted in `damage`.
TagStore tagStoreFromJsonLeniently(const QJsonValue& json, Damage& damage);
// The file at `path` read so; none when there is no file. A whole file is read as fast as by
// readTagStore.
std::optional<TagStore> readTagStoreLeniently(const QString& path, Damage& damage);

// writeFileAtomically of the pretty form.
std::optional<QString> writeTagStore(const QString& path, const TagStore& store);
// The same, letting go of `store` as soon as its entries are copied out and sorted, so that a
// thread sharing it can change its own copy meanwhile without copying it whole.
std::optional<QString> writeTagStore(const QString& path, TagStore&& store);
// The same, letting go of `store` as soon as its entries are copied out (before the sort and
// the encoding), so that a thread sharing it can change its own copy without copying it whole.
std::optional<QString> writeTagStore(const QString& path, TagStore&& store);
// The same with the first `keyPrefix` characters of every key left out (every key must be
// longer); the order is that of the whole keys.
std::optional<QString> writeTagStore(const QString& path, const TagStore& store, qsizetype keyPrefix);

// A map from text to text (headings.json): strict decode, pretty sorted encode.
using TextMap = QHash<QString, QString>;
std::optional<TextMap> decodeTextMap(const QJsonValue& json);
// An entry whose value is not a text is left out and noted in `damage`.
TextMap textMapFromJsonLeniently(const QJsonValue& json, Damage& damage);
QJsonValue textMapToJson(const TextMap& map);

} // namespace brc
