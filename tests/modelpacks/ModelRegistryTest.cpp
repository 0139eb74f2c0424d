// The per-feature choice of pack in models/selected.json.

#include "modelpacks/ModelRegistry.h"

#include "PackFixtures.h"
#include "TestSupport.h"
#include "library/JsonFile.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

// The tests damage, delete and replace this file directly, so it must be the same path the
// registry uses under that root.
QString selectedPath(const TempFolder& temp)
{
    return temp.file("models/selected.json");
}

// Keeps stored order and repeats, so comparing the list checks sorting and duplicates as well as
// membership.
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
    // The features go in as tags, classify, speech, faces, so the sorted list expected below
    // cannot come from insertion order.
    for (const char* feature : {"tags", "classify", "speech", "faces"})
        ASSERT_TRUE(recordModelChoice(makeBundle(QString(feature) + "-1", feature), temp.path(), 10));
    // The second faces choice must replace the first one, not join it: four selections remain, and
    // the ID, time 20 and descriptor all come from this call.
    const auto replaced =
        recordModelChoice(makeBundle("faces-2", "faces", {}, makeDescriptor("faces")), temp.path(), 20);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(features(*replaced), (QStringList{"classify", "faces", "speech", "tags"}));
    const ModelRegistry loaded = ModelRegistry::load(temp.path());
    // What the call returned must equal what a fresh load finds, so no field may get lost on the
    // way through the file.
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
    // After sorting, index 0 is classify, which was recorded without a descriptor; faces at index
    // 1 has one.
    EXPECT_EQ(readObject(selectedPath(temp))["selections"].toArray()[0].toObject().contains("pack"), false);
}

TEST(ModelRegistry, RefusesWhatIsNoFeatureOrCannotRunHere)
{
    TempFolder temp;
    // Feature names are compared with case: "Tags" is refused although "tags" is a feature.
    const auto wrongCase = recordModelChoice(makeBundle("t", "Tags"), temp.path(), 1);
    ASSERT_FALSE(wrongCase);
    EXPECT_EQ(wrongCase.error().text(),
              "That download is not one of this app\u2019s AI features, so there is nothing to choose.");
    ModelPackDescriptor future = makeDescriptor("tags");
    // Despite its name, the field is a minimum version of this program, as the message expected
    // below shows.
    future.minimumMacOS = "99";
    const auto tooNew = recordModelChoice(makeBundle("t", "tags", {}, future), temp.path(), 1);
    ASSERT_FALSE(tooNew);
    EXPECT_EQ(tooNew.error().text(), "This model pack requires Brindlecast 99 or later.");
    // Both refusals must come before anything is written, so a first choice that fails leaves no
    // file behind.
    EXPECT_FALSE(QFile::exists(selectedPath(temp)));
}

TEST(ModelRegistry, ReadsLeniently)
{
    TempFolder temp;
    const auto write = [&](const QByteArray& text) { writeAll(selectedPath(temp), text); };
    const QByteArray selection = R"({"feature":"tags","bundleID":"a","title":"A","chosenAt":5})";
    // The selection itself is well formed; the newer version number alone makes the reader ignore
    // it.
    write("{\"version\":2,\"selections\":[" + selection + "]}");
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
    // Recording over the newer file starts from the empty registry that was read: the result has
    // version 1 and holds faces, without the tags entry.
    ASSERT_TRUE(recordModelChoice(makeBundle("b", "faces"), temp.path(), 1));
    EXPECT_EQ(ModelRegistry::load(temp.path()).version, 1);
    EXPECT_EQ(features(ModelRegistry::load(temp.path())), QStringList{"faces"});

    // An older version number is accepted and also kept on writing; recording a choice does not
    // raise 0 to 1.
    write("{\"version\":0,\"selections\":[" + selection + "]}");
    EXPECT_EQ(ModelRegistry::load(temp.path()).version, 0);
    ASSERT_TRUE(recordModelChoice(makeBundle("c", "classify"), temp.path(), 1));
    EXPECT_EQ(readObject(selectedPath(temp))["version"].toInt(), 0);

    // A time of the wrong JSON type drops the selection instead of being read as 0.
    write(R"({"version":1,"selections":[{"feature":"tags","bundleID":"a","title":"A","chosenAt":"now"}]})");
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
}

// A damaged file (bytes after the object, a number JSON has no word for, a selection of the wrong
// form) is read as far as it goes, kept aside before a choice is written over it and told once;
// one that cannot be kept aside is not written over.
TEST(ModelRegistry, ADamagedFileIsReadAsFarAsItGoesKeptAsideAndToldOnce)
{
    const QByteArray tags = R"({"feature":"tags","bundleID":"t1","title":"T1","chosenAt":1})";
    const QByteArray faces = R"({"feature":"faces","bundleID":"f1","title":"F1","chosenAt":1})";
    struct Case {
        const char* name;
        // The exact bytes matter, because the copy kept aside is compared with them.
        QByteArray text;
        QStringList read; // the features read from it
    };
    // As the program writes the file: "selections" first, then "version".
    const Case cases[] = {
        {"BytesAfterTheObject",
         R"({"selections":[)" + tags + "," + faces + R"(],"version":1})" + "\nx",
         {"tags", "faces"}},
        {"NotANumber",
         R"({"selections":[)" + tags + R"(,{"feature":"faces","chosenAt":NaN}],"version":1})",
         {"tags"}},
        {"ASelectionOfTheWrongForm",
         R"({"selections":[)" + tags + R"(,{"feature":3},)" + faces + R"(],"version":1})",
         {"tags", "faces"}},
    };
    // How much survives depends on the damage. NaN stops the JSON reading there, so tags remains
    // and the entry it stands in is lost. A selection with feature 3 is still valid JSON, so it is
    // skipped alone and faces after it is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder, since the copies kept aside are counted below.
        TempFolder temp;
        writeAll(selectedPath(temp), c.text);
        Damage damage;
        EXPECT_EQ(features(ModelRegistry::load(temp.path(), &damage)), c.read);
        EXPECT_TRUE(damage.any());

        // This call makes the copy before any choice is recorded, and reports both the original
        // path and the place of the copy.
        const std::optional<StorageTrouble> told = ModelRegistry::keepDamageAside(temp.path());
        ASSERT_TRUE(told);
        EXPECT_EQ(told->kind, StorageTrouble::Kind::unreadable);
        EXPECT_EQ(told->path, selectedPath(temp));
        EXPECT_EQ(readAll(told->keptCopy), c.text);
        EXPECT_FALSE(ModelRegistry::keepDamageAside(temp.path())) << "told twice";

        // The new choice is merged with what could be read from the damaged file, so the readable
        // selections are not lost.
        ASSERT_TRUE(recordModelChoice(makeBundle("c1", "classify"), temp.path(), 2));
        QStringList written = c.read;
        written.prepend("classify");
        // Writing sorts by feature. In the first case classify, tags, faces becomes classify,
        // faces, tags.
        written.sort();
        EXPECT_EQ(features(ModelRegistry::load(temp.path())), written);
        // Still one copy: recording must not keep the same damage aside a second time.
        EXPECT_EQ(keptAsideCopies(selectedPath(temp)).size(), 1);
        EXPECT_EQ(readAll(keptAsideCopies(selectedPath(temp)).value(0)), c.text);
    }

    // No copy can be made (a full disk): the damaged file stays as it is, and the choice says why.
    TempFolder temp;
    // This text still yields the tags selection t1, so the drop at the end has something to remove
    // and would need to write.
    const QByteArray damaged = cases[0].text;
    writeAll(selectedPath(temp), damaged);
    // A returned text means that the copy failed, and is the reason given for it.
    setKeepAsideCopyStep(
        [](const QString&, const QString&) { return std::optional<QString>("No space left"); });
    // A failed ASSERT leaves the test early, so a guard puts the step back; otherwise the failing
    // one would stay in place for later tests.
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    const auto refused = recordModelChoice(makeBundle("c1", "classify"), temp.path(), 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "could not install the model choice: the damaged file there could not be "
              "copied aside, so it was not replaced");
    // Dropping returns a registry and no error, so the unchanged bytes are what shows that it also
    // refused to write.
    dropModelChoice("t1", temp.path());
    EXPECT_EQ(readAll(selectedPath(temp)), damaged);
}

TEST(ModelRegistry, KeepsHandEditedDuplicatesInOrder)
{
    TempFolder temp;
    writeAll(selectedPath(temp), R"({"version":1,"selections":[
        {"feature":"tags","bundleID":"t1","title":"T1","chosenAt":1},
        {"feature":"classify","bundleID":"c1","title":"C1","chosenAt":1},
        {"feature":"tags","bundleID":"t2","title":"T2","chosenAt":1}]})");
    // The new classify choice replaces c1 and moves to the front, while t1 and t2 both stay:
    // recording removes entries of its own feature and leaves duplicates of others alone.
    const auto registry = recordModelChoice(makeBundle("c2", "classify"), temp.path(), 2);
    ASSERT_TRUE(registry);
    EXPECT_EQ(features(*registry), (QStringList{"classify", "tags", "tags"}));
    // With duplicates the first one in the file counts. This relies on the sort keeping t1 before
    // t2.
    EXPECT_EQ(registry->findSelection(AICapability::Feature::tags)->bundleID, "t1");
}

TEST(ModelRegistry, DropWritesOnlyWhenSomethingWentAway)
{
    TempFolder temp;
    ASSERT_TRUE(recordModelChoice(makeBundle("a", "tags"), temp.path(), 1));
    // With the file gone, a needless write would show itself by creating it again.
    QFile::remove(selectedPath(temp));
    EXPECT_TRUE(dropModelChoice("nobody", temp.path()).selections.empty());
    EXPECT_FALSE(QFile::exists(selectedPath(temp)));
    ASSERT_TRUE(recordModelChoice(makeBundle("a", "tags"), temp.path(), 1));
    // Now the bundle ID matches a selection, so the shorter list must reach the disk, which the
    // load below confirms.
    EXPECT_TRUE(dropModelChoice("a", temp.path()).selections.empty());
    EXPECT_TRUE(ModelRegistry::load(temp.path()).selections.empty());
}

TEST(ModelRegistry, Labels)
{
    // The label falls back step by step: model with revision, the model alone when the revision is
    // empty, and the selection's own title when there is no descriptor.
    ModelSelection selection{"tags", "a", "Tag pack", makeDescriptor(), 0};
    EXPECT_EQ(selection.label(), "example/model \u00b7 revision 0123456789ab");
    selection.pack->revision.clear();
    EXPECT_EQ(selection.label(), "example/model");
    selection.pack.reset();
    EXPECT_EQ(selection.label(), "Tag pack");
}
