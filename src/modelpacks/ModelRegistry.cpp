/*
 * Reads and writes the file of pack choices, one per AI feature, under the support root. Reading
 * goes through load(), which takes what is legible of a cut or flawed file and notes the rest as
 * Damage. The functions that change a choice load the file afresh, edit the list in memory and
 * write the whole file back; nothing is cached between calls, so the file is the state they share.
 * Where Damage was noted, the file has to be copied aside before the write, which would otherwise
 * replace the unreadable parts too.
 */
#include "modelpacks/ModelRegistry.h"

#include "library/JsonFile.h"
#include "modelpacks/PackChecks.h"

#include <QFileInfo>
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
    // An absent or null pack is a valid choice without a descriptor. One that is there but
    // malformed rejects the whole selection, so damage is not mistaken for having none.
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
    // With model "m" and revision "0123456789abcdef" the label reads "m · revision 0123456789ab".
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
    // Strict reading: one malformed selection rejects the whole registry, where fromJsonLeniently
    // drops just that entry and counts it.
    for (const QJsonValue& item : o.value("selections").toArray()) {
        auto selection = ModelSelection::fromJson(item);
        if (!selection)
            return std::nullopt;
        registry.selections.push_back(std::move(*selection));
    }
    return registry;
}

ModelRegistry ModelRegistry::fromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    ModelRegistry registry;
    if (!json.isObject()) {
        damage.notJson = true;
        return registry;
    }
    const QJsonObject o = json.toObject();
    // A version that is present but not an integer is noted in any case, a missing one only when
    // the file was neither cut nor flawed. Either way the default of 1 stays, so the selections
    // below are still read.
    if (const auto version = jsonInteger(o.value("version")))
        registry.version = *version;
    else if (o.contains("version") || !(damage.cut || damage.flawed)) // lost in a cut, it is no value of the wrong form
        damage.fields.append(QStringLiteral("version"));
    // A newer format's selections are not this build's to read, whole or not.
    if (registry.version > 1)
        return registry;
    if (!o.value("selections").isArray()) {
        damage.fields.append(QStringLiteral("selections"));
        return registry;
    }
    // Of three entries with one lacking its title, two are kept in their order and damage.entries
    // rises by 1.
    for (const QJsonValue& item : o.value("selections").toArray()) {
        if (auto selection = ModelSelection::fromJson(item))
            registry.selections.push_back(std::move(*selection));
        else
            ++damage.entries;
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

namespace {

QString registryPath(const QString& root)
{
    return root + QLatin1Char('/') + QLatin1String(ModelRegistry::fileName);
}

// Whether the file at `path`, found damaged, may be written over: once it is kept aside, or when
// it is gone.
bool mayReplaceDamaged(const QString& path)
{
    // The copy is tried first; existence matters only when that fails, so a file that has gone
    // does not block the write.
    return keepUnreadableAside(path) || !QFileInfo::exists(path);
}

constexpr auto notReplacedText = "the damaged file there could not be copied aside, so it was not replaced";

} // namespace

ModelRegistry ModelRegistry::load(const QString& root, Damage* damage)
{
    Damage found;
    std::optional<QJsonValue> json = readJsonLeniently(registryPath(root), found);
    // The selections sit one level down (and first, as the keys are written in order), so a cut
    // among them takes the whole member out of what the salvage keeps: they are salvaged on their own.
    if (json && (found.cut || found.flawed) && !json->toObject().value("selections").isArray()) {
        // The bytes are read again because the lenient reader handed back a parsed value, while
        // the salvage works on the raw text. If either step fails, json stays as it was and
        // fromJsonLeniently notes the missing selections.
        const auto bytes = readFileBytes(registryPath(root));
        if (const auto inner = bytes ? salvageLeadingMember(*bytes, "selections") : std::nullopt;
            inner && inner->value.isArray()) {
            QJsonObject whole = json->toObject();
            whole.insert("selections", inner->value);
            json = whole;
        }
    }
    ModelRegistry registry = json ? fromJsonLeniently(*json, found) : ModelRegistry{};
    // Handed out before the version check, so the caller learns of damage even when a newer format
    // empties the result.
    if (damage)
        *damage = found;
    // fromJsonLeniently leaves the newer number in place, which is how it is recognised here; the
    // caller gets version 1 with no selections instead.
    if (registry.version > 1)
        return ModelRegistry{};
    return registry;
}

std::optional<StorageTrouble> ModelRegistry::keepDamageAside(const QString& root)
{
    Damage damage;
    load(root, &damage);
    if (!damage.any())
        return std::nullopt;
    const QString path = registryPath(root);
    bool keptBefore = false;
    const std::optional<QString> copy = keepUnreadableAside(path, &keptBefore);
    if (keptBefore)
        return std::nullopt;
    // An empty copy path in the report means that no copy could be made.
    return StorageTrouble{StorageTrouble::Kind::unreadable, path, damage.describe(),
                          copy.value_or(QString())};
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
    // Both refusals come before the file is read or written, so a refused choice leaves the
    // earlier one standing.
    if (!AICapability::featureFromRawValue(bundle.feature))
        return std::unexpected(ModelInstallError::incompatible(QStringLiteral(
            "That download is not one of this app\u2019s AI features, so there is nothing to choose.")));
    if (bundle.pack) {
        const HostPlatform host = hostPlatform();
        if (auto problem = bundle.pack->compatibilityProblem(bundle.feature, host.architecture, host.version))
            return std::unexpected(ModelInstallError::incompatible(*problem));
    }
    Damage damage;
    ModelRegistry registry = ModelRegistry::load(root, &damage);
    // Every selection of the feature goes, duplicates included. One left behind would stay ahead
    // of the new entry through the stable sort, and findSelection, which takes the first match,
    // would keep returning it.
    std::erase_if(registry.selections, [&](const ModelSelection& s) { return s.feature == bundle.feature; });
    registry.selections.push_back({bundle.feature, bundle.id, bundle.title, bundle.pack, chosenAt});
    std::stable_sort(registry.selections.begin(), registry.selections.end(),
                     [](const ModelSelection& a, const ModelSelection& b) { return a.feature < b.feature; });
    const QString path = registryPath(root);
    // This has to come before the write, while the damaged bytes are still at the path.
    if (damage.any() && !mayReplaceDamaged(path))
        return std::unexpected(ModelInstallError::installFailed(QStringLiteral("the model choice"),
                                                                QString::fromLatin1(notReplacedText)));
    if (auto failure = writeJSONAtomically(path, registry.toJson(), true))
        return std::unexpected(
            ModelInstallError::installFailed(QStringLiteral("the model choice"), *failure));
    return registry;
}

ModelRegistry dropModelChoice(const QString& bundleID, const QString& root)
{
    Damage damage;
    ModelRegistry registry = ModelRegistry::load(root, &damage);
    // Matching is by bundle and not by feature, so a bundle recorded under two features is dropped
    // from both.
    const auto removed =
        std::erase_if(registry.selections, [&](const ModelSelection& s) { return s.bundleID == bundleID; });
    const QString path = registryPath(root);
    // The outcome of the write is discarded: the returned registry lacks the choice whether or not
    // the file was changed.
    if (removed > 0 && (!damage.any() || mayReplaceDamaged(path)))
        (void)writeJSONAtomically(path, registry.toJson(), true);
    return registry;
}

} // namespace brc
