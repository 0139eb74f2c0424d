#pragma once
// Which pack of the catalogue the user chose for each AI feature, with a copy of the pack's
// descriptor at the time of the choice: "models/selected.json" under the support folder.

#include "library/JsonSalvage.h"
#include "library/StorageTrouble.h"
#include "modelpacks/AIBundle.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelInstallError.h"

namespace brc {

struct ModelSelection {
    QString feature; // raw value of an AI feature
    QString bundleID;
    QString title;
    std::optional<ModelPackDescriptor> pack;
    double chosenAt = 0; // seconds since 2001-01-01 UTC

    static std::optional<ModelSelection> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const ModelSelection&) const = default;

    // How the settings name a choice: "<modelID> · revision <first 12>", the model id alone, or
    // the pack's title when it had no descriptor.
    QString label() const;
};

struct ModelRegistry {
    std::int64_t version = 1;
    std::vector<ModelSelection> selections; // sorted by feature text when written

    static constexpr const char* fileName = "models/selected.json";

    static std::optional<ModelRegistry> fromJson(const QJsonValue& json);
    // What can be read of a file that is not whole: a selection of the wrong form is left out,
    // and a "version" that is not a whole number is taken as 1; both are noted in `damage`.
    static ModelRegistry fromJsonLeniently(const QJsonValue& json, Damage& damage);
    QJsonObject toJson() const;
    bool operator==(const ModelRegistry&) const = default;

    // The registry of the support folder, read as far as it goes (what could not be read is
    // noted in `damage` when given); empty (version 1) when the file is missing, nothing of it
    // reads or it was written by a newer format.
    static ModelRegistry load(const QString& root, Damage* damage = nullptr);
    // Keeps a damaged file aside (keepUnreadableAside), so that the next choice written loses
    // nothing of it; the report for the user, or none when the file is whole or the same damage
    // was kept at an earlier start.
    static std::optional<StorageTrouble> keepDamageAside(const QString& root);

    // The first selection for the feature, or none.
    std::optional<ModelSelection> findSelection(AICapability::Feature feature) const;
};

// Records the bundle as its feature's choice (refused for a bundle of no feature or one whose
// pack cannot run here) and returns the registry written. A damaged file is kept aside first, and
// one that cannot be is not written over.
PackResult<ModelRegistry> recordModelChoice(const AIBundle& bundle, const QString& root, double chosenAt);

// Drops every choice naming the bundle; writes only when something was dropped (and a damaged
// file could be kept aside first), and never fails.
ModelRegistry dropModelChoice(const QString& bundleID, const QString& root);

} // namespace brc
