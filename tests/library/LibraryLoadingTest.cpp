// The open profile read on a worker at start-up: what the user does before the read is over
// lands on the whole library, never on the empty one the views show meanwhile.

#include "LibraryHarness.h"

#include <functional>

using namespace brc;
using namespace brc::test;

namespace {

const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");
const QString d = QStringLiteral("/home/u/v/d.mp4");

class LibraryLoading : public LibraryHarness {
protected:
    Library& startInBackground()
    {
        library.reset();
        library = std::make_unique<Library>(folder().path(), nullptr, Library::Loading::inBackground);
        return *library;
    }
    void writeProfile()
    {
        writeState("Anna");
        writeTags({{b, {"dog", "cat"}}, {c, {"dog"}}});
        writeReadingsFile({{b, {"Kyoto"}}});
    }
    struct Files {
        QByteArray tags, readings, undoTags;
    };
    // The files once the saves handed to the writer are done.
    Files files() const
    {
        if (library)
            library->waitForSaves();
        return {readAll(bundleFile("tags.json")), readAll(bundleFile("readings.json")),
                readAll(support("tags.previous.json"))};
    }
};

} // namespace

// Each change made before the read is over gives the same files as the change made after it.
TEST_F(LibraryLoading, AChangeMadeWhileTheProfileIsReadLandsOnTheWholeLibrary)
{
    const std::vector<std::pair<const char*, std::function<void(Library&)>>> changes{
        {"a tag added",
         [](Library& lib) {
             lib.addTag("fox", {b, d});
         }},
        {"a tag renamed", [](Library& lib) { lib.renameTag("dog", "hound"); }},
        {"tags set", [](Library& lib) { lib.setTags({"owl"}, c); }},
        {"a video's data moved", [](Library& lib) { lib.moveVideoData(b, d); }},
        {"a change undone",
         [](Library& lib) {
             lib.deleteTag("dog");
             lib.undoLastChange();
         }},
        {"readings set",
         [](Library& lib) {
             MetadataFacts facts = lib.facts();
             facts.set({"Osaka"}, c);
             lib.setFacts(facts);
             lib.saveReadings();
         }},
        {"nothing", [](Library&) {}},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        writeProfile();
        Library& loaded = start();
        change(loaded);
        const Files expected = files();
        const TagStore expectedTags = loaded.tags().toStore();
        library.reset();

        writeProfile();
        QFile::remove(support("tags.previous.json"));
        Library& lib = startInBackground();
        EXPECT_TRUE(lib.loading());
        change(lib);
        EXPECT_EQ(show(lib.tags()), show(expectedTags));
        EXPECT_FALSE(lib.loading());
        const Files got = files();
        EXPECT_EQ(got.tags, expected.tags);
        EXPECT_EQ(got.readings, expected.readings);
        library.reset();
    }
}

// Left alone, the read comes in by itself: the views are told, the one-time steps run after it
// and the undo of the last run is offered again.
TEST_F(LibraryLoading, TheReadComesInByItselfAndTheViewsAreTold)
{
    writeProfile();
    {
        Library& first = start();
        first.deleteTag("cat");
        library.reset();
    }
    Library& lib = startInBackground();
    EXPECT_TRUE(lib.getTags(b).isEmpty()); // the views see an empty library meanwhile
    int tagsChanged = 0, loadingChanged = 0;
    QObject::connect(&lib, &Library::tagsChanged, [&] { ++tagsChanged; });
    QObject::connect(&lib, &Library::loadingChanged, [&] { ++loadingChanged; });
    ASSERT_TRUE(waitUntil([&] { return !lib.loading(); }));
    EXPECT_EQ(loadingChanged, 1);
    EXPECT_GE(tagsChanged, 1);
    EXPECT_EQ(show(lib.getTags(b)), show({"dog"}));
    EXPECT_EQ(lib.sortedTags(), QStringList{"dog"});
    EXPECT_EQ(lib.undoLabel(), "deleting “cat”");
}

// The tags and readings a read in the background brings are listed and counted as a read on the
// GUI thread lists them: spellings that differ in case, ties between them, hidden videos.
TEST_F(LibraryLoading, TheReadListsTheTagsAsAReadOnTheGuiThreadDoes)
{
    writeState("Anna", {{"hidden", QJsonArray{d}}});
    writeTags({{b, {"Dog", "cat", "Zebra"}},
               {c, {"dog", "Cat", "zebra", "apple"}},
               {d, {"DOG", "dog", "hidden only"}},
               {"/home/u/v/e.mp4", {"dog", "cat", "Apple"}},
               {"Media/f.mp4", {"cat"}}});
    writeReadingsFile({{b, {"Kyoto", "March 2020"}}, {c, {"kyoto"}}, {d, {"Osaka"}}});
    Library& now = start();
    EXPECT_EQ(now.popular(), (QStringList{"cat", "dog", "Apple", "Zebra"}));
    EXPECT_EQ(now.tagCounts().value("dog"), 3);
    EXPECT_EQ(now.volumeKeys(), (QSet<QString>{"Media/f.mp4"}));
    const QHash<QString, int> counts = now.tagCounts();
    const QHash<QString, QString> display = now.tagDisplay();
    const QStringList popular = now.popular(), sorted = now.sortedTags(), facts = now.sortedFacts();
    const QHash<QString, int> factCounts = now.factCounts();
    const QSet<QString> volumeKeys = now.volumeKeys();

    Library& lib = startInBackground();
    ASSERT_TRUE(waitUntil([&] { return !lib.loading(); }));
    EXPECT_EQ(lib.tagCounts(), counts);
    EXPECT_EQ(lib.tagDisplay(), display);
    EXPECT_EQ(lib.popular(), popular);
    EXPECT_EQ(lib.sortedTags(), sorted);
    EXPECT_EQ(lib.sortedFacts(), facts);
    EXPECT_EQ(lib.factCounts(), factCounts);
    EXPECT_EQ(lib.volumeKeys(), volumeKeys);
}

// Quitting before the read is over waits for it and writes nothing of the empty library.
TEST_F(LibraryLoading, QuittingBeforeTheReadIsOverLosesNothing)
{
    writeProfile();
    const QByteArray before = readAll(bundleFile("tags.json"));
    for (int i = 0; i < 20; ++i) {
        startInBackground();
        library->saveState();
        library.reset();
    }
    EXPECT_EQ(readAll(bundleFile("tags.json")), before);
    EXPECT_EQ(show(start().tags()), show(TagStore{{b, {"dog", "cat"}}, {c, {"dog"}}}));
}
