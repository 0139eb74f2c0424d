#pragma once
// The download catalogue "ai-bundles.json": the packs on offer (AIBundle), their downloadable
// assets and the optional description of the model a pack holds (ModelPackDescriptor). Plain
// values; decoding is strict (a missing key or a wrong type rejects the whole document), keys the
// types do not define are ignored.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace brc {

// Metadata of the model inside a pack. "minimumMacOS" holds the lowest version of this program
// the pack runs with (the key keeps its name, it is part of the catalogue format).
struct ModelPackDescriptor {
    std::int64_t version = 1;
    QString modelID;
    QString revision;
    QString adapter;
    QString minimumMacOS;
    QStringList architectures;
    QString license;
    QString sourceURL;

    static std::optional<ModelPackDescriptor> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const ModelPackDescriptor&) const = default;

    // None when the pack can run here for the feature (its raw text) on the given architecture
    // and program version; else the text to show.
    std::optional<QString> compatibilityProblem(const QString& feature, const QString& architecture,
                                                const QString& programVersion) const;
};

// How a downloaded file becomes the installed item: a model package arrives as a zip archive
// that is unpacked and checked by loading it; a plain file is used as downloaded.
enum class AssetKind { modelPackage, file };
QString assetKindRawValue(AssetKind kind);
std::optional<AssetKind> assetKindFromRawValue(const QString& text);

struct AIBundleAsset {
    QString url;
    QString sha256;
    std::int64_t bytes = 0;
    AssetKind kind = AssetKind::file;
    QString install; // relative to the support folder, "/" separated

    static std::optional<AIBundleAsset> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const AIBundleAsset&) const = default;
};

struct AIBundle {
    QString id;
    QString title;
    QString what;
    QString feature; // raw value of an AI feature; any other text belongs to no feature
    std::vector<AIBundleAsset> assets;
    std::optional<ModelPackDescriptor> pack;

    static std::optional<AIBundle> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const AIBundle&) const = default;

    // The declared sizes added up, negative ones skipped, saturating at the largest int64.
    std::int64_t totalBytes() const;
};

struct AIBundleManifest {
    std::int64_t version = 1;
    std::vector<AIBundle> bundles;

    static std::optional<AIBundleManifest> fromJson(const QJsonValue& json);
    // The document's bytes decoded; none when it is not a catalogue.
    static std::optional<AIBundleManifest> decode(const QByteArray& bytes);
    QJsonObject toJson() const;
    bool operator==(const AIBundleManifest&) const = default;
};

// The exact JSON bytes that name one catalogue entry: compact, keys sorted, "/" escaped as "\/",
// everything else as UTF-8. Part of the stored formats (receipts and kept versions hold its hash).
QByteArray canonicalBundleJson(const AIBundle& bundle);

// SHA-256 of canonicalBundleJson as 64 lower-case hexadecimal characters.
QString catalogueDigest(const AIBundle& bundle);

// Reads an integral JSON number exactly (int64 range); none for anything else.
std::optional<std::int64_t> jsonInteger(const QJsonValue& value);

} // namespace brc
