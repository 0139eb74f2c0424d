#pragma once
// Whether each optional AI feature can run now and, if not, what stands in the way: a list of
// blockers per feature, each with the sentence the user reads. Tests only what lies on disk and
// on the search paths; starts nothing and keeps no state, so any thread may assess.

#include "library/Support.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace brc {

// Where the packs put their models, relative to the support folder. Each model is a folder
// holding "model.pt" (TorchScript), "model.json" (its inputs and outputs), LICENSE and NOTICE.
namespace modelpaths {
inline constexpr auto visionModel = "tags/siglip2_base.mlmodelc"; // image embedder
inline constexpr auto nsfwModel = "tags/falconsai.mlmodelc";      // Safe/NSFW classifier
inline constexpr auto faceDetector = "tags/yunet.mlmodelc";       // face detector
inline constexpr auto faceEmbedder = "tags/sface.mlmodelc";       // face embedder
inline constexpr auto promptTableJson = "tags/siglip2_base_prompts.json";
inline constexpr auto promptTableMatrix = "tags/siglip2_base_prompts.f32";
inline constexpr auto speechFolder = "models/speech";
// The speech model's parts inside the speech folder (PocketSphinx en-us).
inline constexpr auto speechAcousticModel = "en-us";           // folder holding "mdef" and the rest
inline constexpr auto speechDictionary = "cmudict-en-us.dict"; // file
inline constexpr auto speechLanguageModel = "en-us.lm.bin";    // file
inline constexpr auto modelFile = "model.pt";
inline constexpr auto modelInfoFile = "model.json";
inline constexpr qint64 modelInfoMaxBytes = 1 << 20; // what the readers of model.json read of it
} // namespace modelpaths

// Whether `relative` under the root is a folder (the installed-model probes of the AI features).
bool isModelFolderInstalled(const QString& root, const char* relative);

// What is wrong with the "model.json" of an installed model folder, as the user reads it: its path
// and why it cannot be used ("… cannot be read", "… is not valid JSON"; one larger than
// modelpaths::modelInfoMaxBytes is not read). None when it reads whole, or when there is none (the
// folder is then no model this program runs, which its check at install time tells).
std::optional<QString> modelInfoDamage(const QString& modelFolder);

// The Part of the program that decides between the built-in engine and the external Python one:
// the environment value when not blank, else the settings key "mode"; only "python" (trimmed,
// any case) selects the Python engine.
bool usesLocalEngine(const std::optional<QString>& environmentValue, const SettingsMap& settings);

class AICapability {
public:
    enum class Feature { classify, tags, faces, speech };
    static constexpr std::array<Feature, 4> allFeatures{Feature::classify, Feature::tags, Feature::faces,
                                                        Feature::speech};
    static QString featureRawValue(Feature feature);
    // Exact, case-sensitive match of the raw value.
    static std::optional<Feature> featureFromRawValue(const QString& text);

    struct Blocker {
        enum class Kind { modelMissing, modelDamaged, packIncompatible, noPython, noFFmpeg, engineMissing };
        Kind kind = Kind::modelMissing;
        QString text;        // the missing or damaged model's display name, or the incompatibility text
        QString detail = {}; // modelDamaged: the damaged file and what is wrong with it (modelInfoDamage)

        static Blocker modelMissing(const QString& name) { return {Kind::modelMissing, name, {}}; }
        static Blocker modelDamaged(const QString& name, const QString& detail)
        {
            return {Kind::modelDamaged, name, detail};
        }
        static Blocker packIncompatible(const QString& text) { return {Kind::packIncompatible, text, {}}; }
        QString message() const;
        bool operator==(const Blocker&) const = default;
    };

    // Display names of missing models.
    static constexpr auto visionName = "vision";
    static constexpr auto nsfwName = "Safe / NSFW classifier";
    static constexpr auto facesName = "face recognition";
    static constexpr auto speechName = "speech";

    std::map<Feature, std::vector<Blocker>> blockers;
    bool operator==(const AICapability&) const = default;

    bool isReady(Feature feature) const;
    // True when at least one feature has no blockers (an empty table counts as ready).
    bool anyReady() const;
    // The message of the feature's first blocker; none when it is ready.
    std::optional<QString> explainBlocker(Feature feature) const;

    // Whether the built-in engine is in use (BRC_ENGINE, else the settings file's "mode").
    static bool usesLocal();
    // The one entry: the built-in assessment or the Python engine's, as the engine mode says.
    static AICapability assess(const QString& root = supportFolder());
    static AICapability assessLocal(const QString& root = supportFolder());
    // `engineScripts`: where the program's own copy of engine.py may lie.
    static AICapability assessPythonEngine(const QString& root = supportFolder(),
                                           const QStringList& engineScripts = bundledEngineScripts());
    static QStringList bundledEngineScripts();

    // The first candidate that is an executable file.
    static std::optional<QString> firstExecutable(const QStringList& candidates);
    // Whether "models/speech" holds the speech model's acoustic model folder (with its model
    // definition "mdef"), dictionary and language model.
    static bool hasSpeechModel(const QString& root);
    // The names of a feature's installed model files, for the settings window.
    static QStringList installedModelFiles(const QString& root, Feature feature);
    // The bytes of everything under "models/"; 0 when it cannot be walked. Walks every file.
    static std::int64_t measureModelsFolder(const QString& root);
};

} // namespace brc
