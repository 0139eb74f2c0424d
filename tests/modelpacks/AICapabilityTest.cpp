// Which AI features can run, and what blocks the others.

#include "modelpacks/AICapability.h"

#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/ModelRegistry.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;
using Feature = AICapability::Feature;
using Blocker = AICapability::Blocker;

namespace {

// One byte in model.pt is enough here: the assessment is expected to count such a folder as
// installed without a model.json and without weights that could load.
void installFolder(const TempFolder& temp, const char* relative)
{
    writeAll(temp.file(relative) + "/model.pt", "x");
}

// Writes the three parts of a speech model: the definition inside the acoustic model's folder, the
// dictionary and the language model. SpeechModelNeedsEveryPart starts from this full set and
// breaks it.
void installSpeech(const TempFolder& temp)
{
    const QString folder = temp.file(modelpaths::speechFolder) + "/";
    writeAll(folder + modelpaths::speechAcousticModel + "/mdef", "x");
    writeAll(folder + modelpaths::speechDictionary, "x");
    writeAll(folder + modelpaths::speechLanguageModel, "x");
}

} // namespace

// The lists are compared whole, so these checks also fix the order of the blockers and rule out
// extra ones. Classifying needs two models and must name both, the vision model first.
TEST(AICapability, EmptySupportFolderBlocksEveryFeature)
{
    TempFolder temp;
    const AICapability capability = AICapability::assessLocal(temp.path());
    const Blocker vision = Blocker::modelMissing("vision");
    EXPECT_EQ(capability.blockers.at(Feature::classify),
              (std::vector<Blocker>{vision, Blocker::modelMissing("Safe / NSFW classifier")}));
    EXPECT_EQ(capability.blockers.at(Feature::tags), std::vector<Blocker>{vision});
    EXPECT_EQ(capability.blockers.at(Feature::faces),
              std::vector<Blocker>{Blocker::modelMissing("face recognition")});
    EXPECT_EQ(capability.blockers.at(Feature::speech), std::vector<Blocker>{Blocker::modelMissing("speech")});
    EXPECT_FALSE(capability.anyReady());
    EXPECT_EQ(capability.explainBlocker(Feature::tags), "The vision model has not been downloaded yet.");
}

// Installs everything but the face embedder first, to show that half of the face models is not
// enough, and that the gap holds back no other feature.
TEST(AICapability, InstalledModelsClearTheirFeatures)
{
    TempFolder temp;
    installFolder(temp, modelpaths::visionModel);
    installFolder(temp, modelpaths::nsfwModel);
    installFolder(temp, modelpaths::faceDetector);
    installSpeech(temp);
    AICapability capability = AICapability::assessLocal(temp.path());
    EXPECT_TRUE(capability.isReady(Feature::classify));
    EXPECT_TRUE(capability.isReady(Feature::tags)); // no prompt table needed
    EXPECT_FALSE(capability.isReady(Feature::faces));
    EXPECT_TRUE(capability.isReady(Feature::speech));
    // A ready feature has nothing to explain, so the answer is an empty optional and not an empty
    // text.
    EXPECT_FALSE(capability.explainBlocker(Feature::tags));
    // The earlier result keeps the blockers it found at the time. Installing the embedder does not
    // change it, so the folder has to be assessed again.
    installFolder(temp, modelpaths::faceEmbedder);
    EXPECT_TRUE(AICapability::assessLocal(temp.path()).isReady(Feature::faces));

    // Each feature names only its own models, though they share the "tags" folder.
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::tags),
              QStringList{"siglip2_base.mlmodelc"});
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::faces),
              (QStringList{"yunet.mlmodelc", "sface.mlmodelc"}));
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::speech), QStringList{"speech"});
    // The 3 bytes are the three one-byte files from installSpeech. The one-byte model.pt files lie
    // in the "tags" folder and are not counted.
    EXPECT_EQ(AICapability::measureModelsFolder(temp.path()), 3);
}

// A model whose model.json is damaged (bytes after its end, a number JSON has no word for, a
// cut, no object, more than a description can be) blocks the features that need that model,
// naming the file and what is wrong with it; the features of the other models stay ready. A
// model.json that reads whole blocks nothing.
TEST(AICapability, ADamagedModelDescriptionBlocksOnlyTheFeaturesOfItsModel)
{
    // A description that reads whole. The damaged texts below are mostly made from it, so that
    // each differs from a good one in a single way.
    const QByteArray whole =
        R"({"inputs":[{"name":"x","shape":[1,3,4,4]}],"outputs":[{"name":"y","shape":[1,2]}]})";
    // Each row is one kind of damage with the words expected for it. TooLarge is still valid JSON,
    // because spaces may follow the end of a document; only its size, over 1 MiB, can get it
    // refused.
    struct Damaged {
        const char* name;
        QByteArray text;
        // The end of the blocker's text. It follows the path of the model.json and a space.
        const char* what;
    };
    const Damaged damages[] = {
        {"BytesAfterItsEnd", whole + "\ngarbage", "is not valid JSON"},
        {"NotANumber",
         R"({"inputs":[{"name":"x","shape":[1,3,4,4]}],"outputs":[{"name":"y","shape":[NaN,2]}]})",
         "is not valid JSON"},
        {"Cut", whole.left(30), "is not valid JSON"},
        {"NoObject", "[1, 2]", "does not describe a model"},
        {"TooLarge", whole + QByteArray(1 << 20, ' '), "is larger than a model description can be"},
    };
    // Ties each model folder to the name shown to the user and to the features that must stop. The
    // detector and the embedder share the name "face recognition", so only the file path in the
    // text tells which of them is damaged.
    struct Model {
        const char* path;
        const char* name;
        std::vector<Feature> blocked;
    };
    const Model models[] = {
        {modelpaths::visionModel, "vision", {Feature::classify, Feature::tags}},
        {modelpaths::nsfwModel, "Safe / NSFW classifier", {Feature::classify}},
        {modelpaths::faceDetector, "face recognition", {Feature::faces}},
        {modelpaths::faceEmbedder, "face recognition", {Feature::faces}},
    };
    // Five kinds of damage times four models make 20 rounds, each in a new folder, so that no
    // damage carries over into the next round.
    for (const Damaged& damage : damages)
        for (const Model& model : models) {
            SCOPED_TRACE(std::string(damage.name) + " " + model.path);
            TempFolder temp;
            for (const char* each : {modelpaths::visionModel, modelpaths::nsfwModel, modelpaths::faceDetector,
                                     modelpaths::faceEmbedder}) {
                installFolder(temp, each);
                writeAll(temp.file(each) + "/model.json", whole);
            }
            installSpeech(temp);
            // Checks the starting point: with whole descriptions nothing blocks classifying, so a
            // blocker found later comes from the damage written below.
            EXPECT_TRUE(AICapability::assessLocal(temp.path()).blockers.at(Feature::classify).empty());
            const QString file = temp.file(model.path) + "/model.json";
            writeAll(file, damage.text);
            const Blocker damaged = Blocker::modelDamaged(model.name, file + " " + damage.what);
            // Both ways of assessing must report the damage. The engine.py named here is never
            // written, so the Python engine may have blockers of its own. That is why the lists
            // are searched for this one blocker and not compared whole.
            for (const AICapability& capability :
                 {AICapability::assessLocal(temp.path()),
                  AICapability::assessPythonEngine(temp.path(), {temp.file("engine.py")})})
                for (Feature feature : AICapability::allFeatures) {
                    const std::vector<Blocker>& list = capability.blockers.at(feature);
                    const bool blocked = std::count(model.blocked.begin(), model.blocked.end(), feature) > 0;
                    // Asks for exactly one, so a feature that reports the same damage twice fails
                    // as well.
                    EXPECT_EQ(std::count(list.begin(), list.end(), damaged), blocked ? 1 : 0)
                        << AICapability::featureRawValue(feature).toStdString();
                }
            const AICapability local = AICapability::assessLocal(temp.path());
            // The first blocked feature stands for the others. For the vision model that is
            // classifying, whose second model is whole, so the damage is the only thing to
            // explain.
            EXPECT_EQ(local.explainBlocker(model.blocked.front()), "The " + QString(model.name) +
                                                                       " model is damaged: " + file + " " +
                                                                       damage.what + ". Reinstall its pack.");
            EXPECT_TRUE(local.isReady(Feature::speech));
        }
}

// Breaks one part at a time. The check has to look inside the acoustic model's folder, and has to
// tell a file from a folder of the same name.
TEST(AICapability, SpeechModelNeedsEveryPart)
{
    TempFolder temp;
    installSpeech(temp);
    EXPECT_TRUE(AICapability::hasSpeechModel(temp.path()));
    const QString folder = temp.file(modelpaths::speechFolder) + "/";
    QFile::rename(folder + modelpaths::speechAcousticModel + "/mdef", folder + "mdef");
    EXPECT_FALSE(
        AICapability::hasSpeechModel(temp.path())); // an acoustic model folder without its definition
    // Puts the definition back, so that the next failure can only come from the language model.
    QFile::rename(folder + "mdef", folder + modelpaths::speechAcousticModel + "/mdef");
    QFile::remove(folder + modelpaths::speechLanguageModel);
    EXPECT_FALSE(AICapability::hasSpeechModel(temp.path()));
    QDir().mkpath(folder + modelpaths::speechLanguageModel); // a folder where a file belongs
    EXPECT_FALSE(AICapability::hasSpeechModel(temp.path()));
    // The Python engine depends on the same speech files, so the broken set blocks speech there
    // too.
    EXPECT_FALSE(AICapability::assessPythonEngine(temp.path(), {}).isReady(Feature::speech));
}

// A chosen pack's requirement is a blocker of its own beside a missing model. Installing the
// models clears the one and leaves the other.
TEST(AICapability, ChosenPackThatCannotRunHereBlocksOnlyItsFeature)
{
    TempFolder temp;
    ModelPackDescriptor future = makeDescriptor("faces");
    // The 99 set here is the version the expected text below says the pack requires.
    future.minimumMacOS = "99";
    writeAll(temp.file("models/selected.json"),
             QJsonDocument(ModelRegistry{1, {{"faces", "f", "Faces", future, 0}}}.toJson()).toJson());
    const QString text = "This model pack requires Brindlecast 99 or later.";
    EXPECT_EQ(
        AICapability::assessLocal(temp.path()).blockers.at(Feature::faces),
        (std::vector<Blocker>{Blocker::modelMissing("face recognition"), Blocker::packIncompatible(text)}));
    installFolder(temp, modelpaths::faceDetector);
    installFolder(temp, modelpaths::faceEmbedder);
    const AICapability capability = AICapability::assessLocal(temp.path());
    EXPECT_EQ(capability.blockers.at(Feature::faces), std::vector<Blocker>{Blocker::packIncompatible(text)});
    // Tags still has just its own missing model: the pack chosen for faces adds nothing to other
    // features.
    EXPECT_EQ(capability.blockers.at(Feature::tags).size(), 1u);

    // A selection file of a newer format is not used.
    writeAll(temp.file("models/selected.json"),
             QJsonDocument(ModelRegistry{2, {{"faces", "f", "Faces", future, 0}}}.toJson()).toJson());
    // Ready, because both face models are installed by now and the requirement was read from the
    // file that is ignored.
    EXPECT_TRUE(AICapability::assessLocal(temp.path()).isReady(Feature::faces));
}

// Speech lists only its missing model, although the script is missing too: unlike tags and faces,
// it does not need the engine script.
TEST(AICapability, PythonEngineNeedsItsToolsAndTheSamePackFiles)
{
    TempFolder temp;
    const AICapability capability = AICapability::assessPythonEngine(temp.path(), {});
    // This machine has python3 and ffmpeg in /usr/bin; the engine script is nowhere.
    const Blocker noScript{Blocker::Kind::engineMissing, {}};
    EXPECT_EQ(capability.blockers.at(Feature::tags),
              (std::vector<Blocker>{noScript, Blocker::modelMissing("vision")}));
    EXPECT_EQ(capability.blockers.at(Feature::faces),
              (std::vector<Blocker>{noScript, Blocker::modelMissing("face recognition")}));
    EXPECT_EQ(capability.blockers.at(Feature::speech), std::vector<Blocker>{Blocker::modelMissing("speech")});
    // With an empty list as second argument, the script is found at engine/engine.py in the
    // support folder. A lone "#" will do, so it is not run to be assessed.
    writeAll(temp.file("engine/engine.py"), "#");
    installFolder(temp, modelpaths::visionModel);
    EXPECT_TRUE(AICapability::assessPythonEngine(temp.path(), {}).isReady(Feature::tags));
}

TEST(AICapability, EngineModeAndReadiness)
{
    // The first argument is trimmed and compared without regard to case. If it is blank, the
    // "mode" entry of the second decides; if it names a mode, it wins over that entry. With
    // neither, the local engine is used.
    EXPECT_FALSE(usesLocalEngine(QString(" PyThOn "), {}));
    EXPECT_FALSE(usesLocalEngine(QString("  "), {{"mode", "python"}}));
    EXPECT_TRUE(usesLocalEngine(QString("local"), {{"mode", "python"}}));
    EXPECT_TRUE(usesLocalEngine(std::nullopt, {}));

    AICapability capability;
    // Nothing has been assessed yet, so nothing blocks, and that counts as ready.
    EXPECT_TRUE(capability.anyReady());
    // One feature with an empty list is enough for anyReady; blocking speech as well, a few lines
    // down, turns the answer round.
    capability.blockers = {{Feature::classify, {Blocker::modelMissing("vision")}},
                           {Feature::tags, {Blocker::modelMissing("vision")}},
                           {Feature::faces, {Blocker::modelMissing("face recognition")}},
                           {Feature::speech, {}}};
    EXPECT_TRUE(capability.anyReady());
    capability.blockers[Feature::speech] = {{Blocker::Kind::noFFmpeg, {}}};
    EXPECT_FALSE(capability.anyReady());
    EXPECT_EQ(capability.explainBlocker(Feature::speech),
              "The AI engine needs ffmpeg to take frames out of a video.");
    // Raw values are matched by exact case, unlike the engine mode above.
    EXPECT_EQ(AICapability::featureFromRawValue("faces"), Feature::faces);
    EXPECT_FALSE(AICapability::featureFromRawValue("Faces"));
}
