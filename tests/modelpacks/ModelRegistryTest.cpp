// The per-feature choice of pack in models/selected.json.

#include "modelpacks/ModelRegistry.h"

#include "PackFixtures.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

QString selectedPath(const TempFolder& temp)
{
    return temp.file("models/selected.json");
}

QStringList features(const ModelRegistry& registry)
{
    QStringList list;
    for (const auto& s : registry.selections)
        list << s.feature;
    return list;
}

} // namespace

TEST(ModelRegistry, RecordsOneChoicePerFeatureInFeatureOrder)
{
    TempFolder temp;
    for (const char* feature : {"tags", "classify", "speech", "faces"})
        ASSERT_TRUE(recordModelChoice(makeBundle(QString(feature) + "-1", feature), temp.path(), 10));
    const auto replaced =
        recordModelChoice(makeBundle("faces-2", "faces", {}, makeDescriptor("faces")), temp.path(), 20);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(features(*replaced), (QStringList{"classify", "faces", "speech", "tags"}));
    const ModelRegistry loaded = ModelRegistry::load(temp.path());
    EXPECT_EQ(loaded, *replaced);
    const auto faces = loaded.findSelection(AICapability::Feature::faces);
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->bundleID, "faces-2");
    EXPECT_EQ(faces->chosenAt, 20);
    EXPECT_EQ(faces->pack, makeDescriptor("faces"));
    // Pretty with sorted keys; a choice without a descriptor has no "pack" key.
    const QByteArray text = readAll(selectedPath(temp));
    EXPECT_TRUE(text.contains("\n"));
    EXPECT_LT(text.indexOf("\"selections\""), text.indexOf("\"version\""));
    EXPECT_EQ(readObject(selectedPath(temp))["selections"].toArray()[0].toObject().contains("pack"), false);
}

TEST(ModelRegistry, RefusesWhatIsNoFeatureOrCannotRunHere)
{
    TempFolder temp;
    const auto wrongCase = recordModelChoice(makeBundle("t", "Tags"), temp.path(), 1);
    ASSERT_FALSE(wrongCase);
    EXPECT_EQ(wrongCase.error().text(),
              "That download is not one of this app\u2019s AI features, so there is nothing to choose.");
    ModelPackDescriptor future = makeDescriptor("tags");
    future.minimumMacOS = "99";
    const auto tooNew = recordModelChoice(makeBundle("t", "tags", {}, future), temp.path(), 1);
    ASSERT_FALSE(tooNew);
    EXPECT_EQ(tooNew.error().text(), "This model pack requires Brindlecast 99 or later.");
    EXPECT_FALSE(QFile::exists(selectedPath(temp)));
}

TEST(ModelRegistry, ReadsLeniently)
{
    TempFolder temp;
    const auto write = [&](const QByteArray& text) { writeAll(selectedPath(temp), text); };
    const QByteArray selection = R"({"feature":"tags","bundleID":"a","title":"A","chosenAt":5})";
    write("{\"version\":2,\"selections\":[" + selection + "]}");
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
    ASSERT_TRUE(recordModelChoice(makeBundle("b", "faces"), temp.path(), 1));
    EXPECT_EQ(ModelRegistry::load(temp.path()).version, 1);
    EXPECT_EQ(features(ModelRegistry::load(temp.path())), QStringList{"faces"});

    write("{\"version\":0,\"selections\":[" + selection + "]}");
    EXPECT_EQ(ModelRegistry::load(temp.path()).version, 0);
    ASSERT_TRUE(recordModelChoice(makeBundle("c", "classify"), temp.path(), 1));
    EXPECT_EQ(readObject(selectedPath(temp))["version"].toInt(), 0);

    write(R"({"version":1,"selections":[{"feature":"tags","bundleID":"a","title":"A","chosenAt":"now"}]})");
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
}

TEST(ModelRegistry, KeepsHandEditedDuplicatesInOrder)
{
    TempFolder temp;
    writeAll(selectedPath(temp), R"({"version":1,"selections":[
        {"feature":"tags","bundleID":"t1","title":"T1","chosenAt":1},
        {"feature":"classify","bundleID":"c1","title":"C1","chosenAt":1},
        {"feature":"tags","bundleID":"t2","title":"T2","chosenAt":1}]})");
    const auto registry = recordModelChoice(makeBundle("c2", "classify"), temp.path(), 2);
    ASSERT_TRUE(registry);
    EXPECT_EQ(features(*registry), (QStringList{"classify", "tags", "tags"}));
    EXPECT_EQ(registry->findSelection(AICapability::Feature::tags)->bundleID, "t1");
}

TEST(ModelRegistry, DropWritesOnlyWhenSomethingWentAway)
{
    TempFolder temp;
    ASSERT_TRUE(recordModelChoice(makeBundle("a", "tags"), temp.path(), 1));
    QFile::remove(selectedPath(temp));
    EXPECT_TRUE(dropModelChoice("nobody", temp.path()).selections.empty());
    EXPECT_FALSE(QFile::exists(selectedPath(temp)));
    ASSERT_TRUE(recordModelChoice(makeBundle("a", "tags"), temp.path(), 1));
    EXPECT_TRUE(dropModelChoice("a", temp.path()).selections.empty());
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
}

TEST(ModelRegistry, Labels)
{
    ModelSelection selection{"tags", "a", "Tag pack", makeDescriptor(), 0};
    EXPECT_EQ(selection.label(), "example/model \u00b7 revision 0123456789ab");
    selection.pack->revision.clear();
    EXPECT_EQ(selection.label(), "example/model");
    selection.pack.reset();
    EXPECT_EQ(selection.label(), "Tag pack");
}
