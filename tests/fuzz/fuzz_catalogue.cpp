// The model catalogue as downloaded: decoded, then checked as an install checks it; an entry
// the checks pass must install under the support folder.

#include "FuzzSupport.h"
#include "modelpacks/AIBundle.h"
#include "modelpacks/PackChecks.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const auto manifest = AIBundleManifest::decode(fuzz::bytesOf(data, size));
    if (!manifest)
        return 0;
    const QUrl from(QStringLiteral("https://packs.example.org/catalogue.json"));
    const bool valid = validateCatalogue(manifest->version, manifest->bundles, from).has_value();
    for (const AIBundle& bundle : manifest->bundles) {
        (void)bundle.totalBytes();
        (void)bundle.toJson();
        if (bundle.pack)
            (void)bundle.pack->compatibilityProblem(bundle.feature, QStringLiteral("x86_64"),
                                                    QStringLiteral("0.1.0"));
        for (const AIBundleAsset& asset : bundle.assets) {
            (void)secureDownloadURL(asset.url, from);
            const bool usable = reservedInstallPathProblem(asset.install).has_value();
            if (valid) {
                fuzz::require(usable, "a valid catalogue names usable install paths");
                const QString placed = QDir::cleanPath(QStringLiteral("/support/") + asset.install);
                fuzz::require(placed.startsWith(QStringLiteral("/support/")) &&
                                  placed != QStringLiteral("/support"),
                              "an install path stays inside the support folder");
            }
        }
    }
    // What was decoded encodes as a catalogue that decodes as itself.
    const auto again = AIBundleManifest::fromJson(manifest->toJson());
    fuzz::require(again && *again == *manifest, "a catalogue encodes as itself");
    return 0;
}
