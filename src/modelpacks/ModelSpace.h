#pragma once
// The identity of the installed image-embedding model, whose vectors, prompt tables and trained
// heads are only valid together: its adapter, a digest over the model folder's files, the
// embedding width and the name of its input preparation. The installer writes it to
// "tags/installed.digest"; everything that stores vectors reads it.

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <optional>

namespace brc {

struct ModelSpace {
    QString adapter;
    QString digest; // 64 lower-case hexadecimal characters
    std::int64_t dim = 0;
    std::optional<QString> preprocess;

    enum class MarkerError { invalid };
    static QString markerErrorText(MarkerError error);

    static constexpr auto markerPath = "tags/installed.digest";
    // The embedding model's adapter and the name of the frame preparation it expects.
    static QString tagAdapter();
    static QString tagPreprocess();
    static constexpr std::int64_t largestDim = 1 << 16;

    static std::optional<ModelSpace> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const ModelSpace&) const = default;

    // True when the installed model folder still has this identity's digest.
    bool matchesModel(const QString& root) const;
    // "<adapter>-<dim>@<first 12 of digest>"
    QString shortLabel() const;
};

// Strict: none when no marker exists; the identity when the marker is a regular file of at most
// 65,536 bytes describing the expected space; otherwise `invalid`.
std::expected<std::optional<ModelSpace>, ModelSpace::MarkerError>
readInstalledModelSpace(const QString& root);

// Lenient: the marker decoded, none on any failure. Checks nothing else.
std::optional<ModelSpace> readModelSpaceMarker(const QString& root);

// The digest over every file of the folder (relative path, size and bytes of each, in path
// order), with the preprocessing name when given; none when anything cannot be read.
std::optional<QString> modelSpaceDigest(const QString& folder, const std::optional<QString>& preprocess);

// The embedding width an installed model folder declares in its model.json (the width of its
// first output); none when it cannot be read.
std::optional<std::int64_t> declaredEmbeddingWidth(const QString& modelFolder);

} // namespace brc
