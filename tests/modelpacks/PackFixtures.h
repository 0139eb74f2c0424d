/*
 * Builds catalogue values with workable defaults, so a test spells out just the fields it is
 * about. makeBundle wraps the caller's assets, or a single one from makeAsset, and carries a
 * descriptor when given one, which makeDescriptor can supply.
 */
#pragma once
// Catalogue entries the model-pack tests build on.

#include "modelpacks/AIBundle.h"
#include "modelpacks/PackChecks.h"

#include <QString>
#include <ostream>

// Readable failures: QString values print as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace brc::test {

// Has the length of a SHA-256 in hex but is not computed from any bytes, so it suits assets whose
// download is not checked.
inline const QString sha64 =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

inline ModelPackDescriptor makeDescriptor(const QString& feature = QStringLiteral("tags"))
{
    ModelPackDescriptor pack;
    pack.version = 1;
    pack.modelID = QStringLiteral("example/model");
    pack.revision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // A feature without an expected adapter gets "none" instead of failing here.
    pack.adapter = expectedAdapter(feature).value_or(QStringLiteral("none"));
    pack.minimumMacOS = QStringLiteral("0.1");
    pack.architectures = {hostPlatform().architecture};
    pack.license = QStringLiteral("MIT");
    pack.sourceURL = QStringLiteral("https://example.org/model");
    return pack;
}

inline AIBundleAsset makeAsset(const QString& install, qint64 bytes = 10,
                               const QString& url = QStringLiteral("https://example.org/a.bin"),
                               AssetKind kind = AssetKind::file)
{
    return AIBundleAsset{url, sha64, bytes, kind, install};
}

inline AIBundle makeBundle(const QString& id = QStringLiteral("pack-1"),
                           const QString& feature = QStringLiteral("tags"),
                           std::vector<AIBundleAsset> assets = {},
                           std::optional<ModelPackDescriptor> pack = std::nullopt)
{
    AIBundle bundle;
    bundle.id = id;
    bundle.title = QStringLiteral("Pack ") + id;
    bundle.what = QStringLiteral("A pack for tests");
    bundle.feature = feature;
    // An empty list means the default asset, so a bundle without assets cannot be made through
    // this argument. The id is part of the default path: "pack-1" installs to tags/pack-1.bin.
    bundle.assets = assets.empty()
                        ? std::vector<AIBundleAsset>{makeAsset(QStringLiteral("tags/") + id + ".bin")}
                        : std::move(assets);
    bundle.pack = pack;
    return bundle;
}

} // namespace brc::test
