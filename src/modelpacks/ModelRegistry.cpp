#include "modelpacks/ModelRegistry.h"

#include "library/JsonFile.h"
#include "modelpacks/PackChecks.h"

#include <QJsonArray>
#include <algorithm>

namespace brc {

std::optional<ModelSelection> ModelSelection::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    if (!o.value("feature").isString() || !o.value("bundleID").isString() || !o.value("title").isString() ||
        !o.value("chosenAt").isDouble())
        return std::nullopt;
    ModelSelection selection;
    selection.feature = o.value("feature").toString();
    selection.bundleID = o.value("bundleID").toString();
    selection.title = o.value("title").toString();
    selection.chosenAt = o.value("chosenAt").toDouble();
    const QJsonValue pack = o.value("pack");
    if (!pack.isUndefined() && !pack.isNull()) {
        selection.pack = ModelPackDescriptor::fromJson(pack);
        if (!selection.pack)
            return std::nullopt;
    }
    return selection;
}

QJsonObject ModelSelection::toJson() const
{
    QJsonObject o{{"feature", feature}, {"bundleID", bundleID}, {"title", title}, {"chosenAt", chosenAt}};
    if (pack)
        o.insert("pack", pack->toJson());
    return o;
}

QString ModelSelection::label() const
{
    if (!pack)
        return title;
    if (pack->revision.isEmpty())
        return pack->modelID;
    return pack->modelID + QStringLiteral(" \u00b7 revision ") + pack->revision.left(12);
}

std::optional<ModelRegistry> ModelRegistry::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto version = jsonInteger(o.value("version"));
    if (!version || !o.value("selections").isArray())
        return std::nullopt;
    ModelRegistry registry;
    registry.version = *version;
    for (const QJsonValue& item : o.value("selections").toArray()) {
        auto selection = ModelSelection::fromJson(item);
        if (!selection)
            return std::nullopt;
        registry.selections.push_back(std::move(*selection));
    }
    return registry;
}

QJsonObject ModelRegistry::toJson() const
{
    QJsonArray list;
    for (const ModelSelection& selection : selections)
        list.append(selection.toJson());
    return QJsonObject{{"version", qint64(version)}, {"selections", list}};
}

ModelRegistry ModelRegistry::load(const QString& root)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(fileName);
    ModelRegistry registry =
        readJSONOrDefault<ModelRegistry>(path, &ModelRegistry::fromJson, ModelRegistry{});
    if (registry.version > 1)
        return ModelRegistry{};
    return registry;
}

std::optional<ModelSelection> ModelRegistry::findSelection(AICapability::Feature feature) const
{
    const QString raw = AICapability::featureRawValue(feature);
    for (const ModelSelection& selection : selections)
        if (selection.feature == raw)
            return selection;
    return std::nullopt;
}

PackResult<ModelRegistry> recordModelChoice(const AIBundle& bundle, const QString& root, double chosenAt)
{
    if (!AICapability::featureFromRawValue(bundle.feature))
        return std::unexpected(ModelInstallError::incompatible(QStringLiteral(
            "That download is not one of this app\u2019s AI features, so there is nothing to choose.")));
    if (bundle.pack) {
        const HostPlatform host = hostPlatform();
        if (auto problem = bundle.pack->compatibilityProblem(bundle.feature, host.architecture, host.version))
            return std::unexpected(ModelInstallError::incompatible(*problem));
    }
    ModelRegistry registry = ModelRegistry::load(root);
    std::erase_if(registry.selections, [&](const ModelSelection& s) { return s.feature == bundle.feature; });
    registry.selections.push_back({bundle.feature, bundle.id, bundle.title, bundle.pack, chosenAt});
    std::stable_sort(registry.selections.begin(), registry.selections.end(),
                     [](const ModelSelection& a, const ModelSelection& b) { return a.feature < b.feature; });
    if (auto failure = writeJSONAtomically(root + QLatin1Char('/') + QLatin1String(ModelRegistry::fileName),
                                           registry.toJson(), true))
        return std::unexpected(
            ModelInstallError::installFailed(QStringLiteral("the model choice"), *failure));
    return registry;
}

ModelRegistry dropModelChoice(const QString& bundleID, const QString& root)
{
    ModelRegistry registry = ModelRegistry::load(root);
    const auto removed =
        std::erase_if(registry.selections, [&](const ModelSelection& s) { return s.bundleID == bundleID; });
    if (removed > 0)
        (void)writeJSONAtomically(root + QLatin1Char('/') + QLatin1String(ModelRegistry::fileName),
                                  registry.toJson(), true);
    return registry;
}

} // namespace brc
