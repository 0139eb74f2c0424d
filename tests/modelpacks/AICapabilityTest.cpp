// Which AI features can run, and what blocks the others.

#include "modelpacks/AICapability.h"

#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/ModelRegistry.h"

#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;
using Feature = AICapability::Feature;
using Blocker = AICapability::Blocker;

namespace {

void installFolder(const TempFolder& temp, const char* relative)
{
    writeAll(temp.file(relative) + "/model.pt", "x");
}

void installSpeech(const TempFolder& temp)
{
    const QString folder = temp.file(modelpaths::speechFolder) + "/";
    writeAll(folder + modelpaths::speechAcousticModel + "/mdef", "x");
    writeAll(folder + modelpaths::speechDictionary, "x");
    writeAll(folder + modelpaths::speechLanguageModel, "x");
}

} // namespace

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
    EXPECT_FALSE(capability.explainBlocker(Feature::tags));
    installFolder(temp, modelpaths::faceEmbedder);
    EXPECT_TRUE(AICapability::assessLocal(temp.path()).isReady(Feature::faces));

    // Each feature names only its own models, though they share the "tags" folder.
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::tags),
              QStringList{"siglip2_base.mlmodelc"});
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::faces),
              (QStringList{"yunet.mlmodelc", "sface.mlmodelc"}));
    EXPECT_EQ(AICapability::installedModelFiles(temp.path(), Feature::speech), QStringList{"speech"});
    EXPECT_EQ(AICapability::measureModelsFolder(temp.path()), 3);
}

TEST(AICapability, SpeechModelNeedsEveryPart)
{
    TempFolder temp;
    installSpeech(temp);
    EXPECT_TRUE(AICapability::hasSpeechModel(temp.path()));
    const QString folder = temp.file(modelpaths::speechFolder) + "/";
    QFile::rename(folder + modelpaths::speechAcousticModel + "/mdef", folder + "mdef");
    EXPECT_FALSE(
        AICapability::hasSpeechModel(temp.path())); // an acoustic model folder without its definition
    QFile::rename(folder + "mdef", folder + modelpaths::speechAcousticModel + "/mdef");
    QFile::remove(folder + modelpaths::speechLanguageModel);
    EXPECT_FALSE(AICapability::hasSpeechModel(temp.path()));
    QDir().mkpath(folder + modelpaths::speechLanguageModel); // a folder where a file belongs
    EXPECT_FALSE(AICapability::hasSpeechModel(temp.path()));
    EXPECT_FALSE(AICapability::assessPythonEngine(temp.path(), {}).isReady(Feature::speech));
}

TEST(AICapability, ChosenPackThatCannotRunHereBlocksOnlyItsFeature)
{
    TempFolder temp;
    ModelPackDescriptor future = makeDescriptor("faces");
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
    EXPECT_EQ(capability.blockers.at(Feature::tags).size(), 1u);

    // A selection file of a newer format is not used.
    writeAll(temp.file("models/selected.json"),
             QJsonDocument(ModelRegistry{2, {{"faces", "f", "Faces", future, 0}}}.toJson()).toJson());
    EXPECT_TRUE(AICapability::assessLocal(temp.path()).isReady(Feature::faces));
}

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
    writeAll(temp.file("engine/engine.py"), "#");
    installFolder(temp, modelpaths::visionModel);
    EXPECT_TRUE(AICapability::assessPythonEngine(temp.path(), {}).isReady(Feature::tags));
}

TEST(AICapability, EngineModeAndReadiness)
{
    EXPECT_FALSE(usesLocalEngine(QString(" PyThOn "), {}));
    EXPECT_FALSE(usesLocalEngine(QString("  "), {{"mode", "python"}}));
    EXPECT_TRUE(usesLocalEngine(QString("local"), {{"mode", "python"}}));
    EXPECT_TRUE(usesLocalEngine(std::nullopt, {}));

    AICapability capability;
    EXPECT_TRUE(capability.anyReady());
    capability.blockers = {{Feature::classify, {Blocker::modelMissing("vision")}},
                           {Feature::tags, {Blocker::modelMissing("vision")}},
                           {Feature::faces, {Blocker::modelMissing("face recognition")}},
                           {Feature::speech, {}}};
    EXPECT_TRUE(capability.anyReady());
    capability.blockers[Feature::speech] = {{Blocker::Kind::noFFmpeg, {}}};
    EXPECT_FALSE(capability.anyReady());
    EXPECT_EQ(capability.explainBlocker(Feature::speech),
              "The AI engine needs ffmpeg to take frames out of a video.");
    EXPECT_EQ(AICapability::featureFromRawValue("faces"), Feature::faces);
    EXPECT_FALSE(AICapability::featureFromRawValue("Faces"));
}
