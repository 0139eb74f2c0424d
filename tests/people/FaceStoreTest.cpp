// The people model: adding from a video tags it and records the face, the rename checks and
// texts, failed changes told as failures (the built-in registry and the Python engine's route),
// the half-done engine rename taken back, a damaged face index kept aside, and crops of hidden
// videos left out while the hidden list is locked.

#include "people/FaceStore.h"

#include "TestSupport.h"
#include "library/HiddenLock.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "people/FaceRegistry.h"

#include <QJsonArray>

using namespace brc;

namespace {

// The engine's face commands, answered from a script of outcomes.
class FakeEngine : public PeopleEngine {
public:
    // Every command is logged as one string with its arguments, so a test can compare both the
    // order of calls and what was passed.
    QStringList calls;
    QStringList failing; // commands (with their name) that fail, e.g. "forget_person Anna"
    std::vector<FacePerson> people;

    // Logs the call before deciding, so a refused command shows up in the list too. The whole
    // string must match: with "forget_person Anna" listed as failing, "forget_person Ben" still
    // succeeds. The methods pass the result to their reply before they return, so the answers here
    // are immediate.
    std::expected<void, QString> outcome(const QString& call)
    {
        calls << call;
        if (failing.contains(call))
            return std::unexpected(QStringLiteral("the engine said no"));
        return {};
    }
    void fetchPeople(Reply<std::vector<FacePerson>> reply) override
    {
        calls << "face_people";
        reply(people);
    }
    void nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply) override
    {
        // The hashes are joined in the order given, which lets a test check that a rename hands
        // over the old person's faces unchanged.
        reply(outcome("name_cluster " + name + " " + hashes.join(',')));
    }
    void findSimilarFaces(const QString& name, Reply<QStringList> reply) override
    {
        calls << "similar_faces " + name;
        // The answer is the same for any name, so whatever differs in a test's result was done by
        // the store.
        reply(QStringList{"f1", "f2"});
    }
    void setRepresentative(const QString& name, const QString& hash, Reply<void> reply) override
    {
        reply(outcome("set_representative " + name + " " + hash));
    }
    void setPhoto(const QString& name, const QString& /*path*/, Reply<std::optional<QString>> reply) override
    {
        // The path is neither used nor logged; a test makes this fail by listing the command with
        // the name alone.
        if (auto r = outcome("set_photo " + name); !r)
            return reply(std::unexpected(r.error()));
        reply(std::optional<QString>("f9"));
    }
    void forgetPerson(const QString& name, Reply<void> reply) override
    {
        reply(outcome("forget_person " + name));
    }
    void detectFaces(const QString& /*path*/, Reply<QStringList> reply) override
    {
        if (auto r = outcome("detect_faces"); !r)
            return reply(std::unexpected(r.error()));
        reply(QStringList{"f1"});
    }
};

class FaceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a table of no volumes, whatever is mounted on the machine cannot influence the
        // tests. It is a process-wide setting, so it goes in before the library is built and
        // TearDown takes it out again.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        setCurrentProfileSlug("anna");
        library = std::make_unique<Library>(support.path());
    }
    void TearDown() override { setMountTable(nullptr); }

    // The route is chosen by a callback, and the engine is attached for the engine route alone.
    // The library and engine are passed as plain pointers to fixture members, which outlive a
    // store held in the test body.
    std::unique_ptr<FaceStore> makeStore(bool builtIn)
    {
        auto store = std::make_unique<FaceStore>(support.path(), "anna");
        store->setUsesBuiltIn([builtIn] { return builtIn; });
        store->setLibrary(library.get());
        if (!builtIn)
            store->setEngine(&engine);
        return store;
    }
    // Turns a callback into a return value: start receives the callback, and the wait covers
    // answers that arrive at once as well as later ones. If none comes, the expectation fails and
    // a default value is returned; for an outcome that is nullopt, which looks like success, so
    // the failed expectation is what tells the two apart.
    template <class T> T await(std::function<void(std::function<void(T)>)> start)
    {
        std::optional<T> result;
        start([&](T value) { result = std::move(value); });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result ? std::move(*result) : T{};
    }
    FaceStore::Outcome rename(FaceStore& store, const QString& from, const QString& to)
    {
        return await<FaceStore::Outcome>([&](auto done) { store.renamePerson(from, to, done); });
    }
    QString bindings()
    {
        return QDir(ProfileBundle::bundlePath("anna", support.path())).filePath("faces.json");
    }

    // Members are destroyed in reverse order, so the library goes before the folder holding its
    // files. Keep the folder declared first.
    test::TempFolder support;
    std::unique_ptr<Library> library;
    FakeEngine engine;
};

TEST_F(FaceStoreTest, AddingFromAVideoBindsTagsAndRecordsTheFace)
{
    auto store = makeStore(true);
    const QString video = support.file("v/trip.mp4");
    // The tag is planted in capitals so that adding Anna meets an existing tag that differs in
    // case alone.
    library->setTags({"beach", "ANNA"}, video);
    EXPECT_EQ(
        await<FaceStore::Outcome>([&](auto done) { store->addPerson(" Anna ", "h1", video, video, done); }),
        std::nullopt);
    ASSERT_EQ(store->people().size(), 1u);
    // The name is stored trimmed. No thumbnail was written for h1, yet it is the picture, because
    // the first face is taken when none has one.
    EXPECT_EQ(store->people()[0], (FacePerson{"Anna", 1, QString("h1")}));
    EXPECT_EQ(library->getTags(video), (QStringList{"beach", "ANNA"})); // no second spelling
    EXPECT_TRUE(store->faceVideos().at("h1").contains(video));
    // The index is checked in memory and then on disk, so a record that was never saved would be
    // noticed.
    EXPECT_EQ(test::readObject(store->indexFile()).value("h1").toArray().first().toString(), video);

    const QString other = support.file("v/other.mp4");
    EXPECT_EQ(await<FaceStore::Outcome>([&](auto done) { store->addPerson("Ben", "h2", other, {}, done); }),
              std::nullopt);
    EXPECT_EQ(library->getTags(other), QStringList{"Ben"});
    EXPECT_EQ(store->names(), (QStringList{"Anna", "Ben"}));

    // A failed binding is told, and nothing is tagged.
    EXPECT_EQ(await<FaceStore::Outcome>([&](auto done) { store->addPerson("Cleo", "", other, {}, done); }),
              "Choose a face.");
    // The face is refused before the tagging step, so Ben stays the video's one tag.
    EXPECT_EQ(library->getTags(other), QStringList{"Ben"});
}

TEST_F(FaceStoreTest, RenamingChecksTheNameAndRenamesTheTag)
{
    auto store = makeStore(true);
    FaceRegistry(support.path(), "anna").bind("Anna", {"h1"});
    FaceRegistry(support.path(), "anna").bind("Ben", {"h2"});
    // The bindings were written by separate registries behind the store's back, so it has to read
    // them again.
    store->reload();
    const QString video = support.file("v/a.mp4");
    library->setTags({"Anna"}, video);
    struct Case {
        const char* from;
        const char* to;
        std::optional<QString> result;
    };
    // The order matters: each refusal must leave Anna in place for the next case, and the rename
    // that succeeds comes last. The texts also show who refuses. A change of case and a blank name
    // get the store's own messages, where the registry would give one shared text for both, while
    // the clash with Ben and the unknown Nobody carry the registry's words.
    const std::vector<Case> cases = {
        {"Anna", "anna", "That is already their name."},
        {"Anna", "Anna, Ben", "A name cannot contain a comma — that would become two tags."},
        {"Anna", "   ", "Type a name."},
        {"Anna", "ben",
         "there is already a person named “ben” — removing or merging them is a deliberate act, not a side "
         "effect "
         "of a rename"},
        {"Nobody", "Zed", "there is no person named “Nobody” to rename"},
        {"Anna", " Annie ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rename(*store, c.from, c.to), c.result) << c.from << " → " << c.to;
    EXPECT_EQ(store->names(), (QStringList{"Annie", "Ben"}));
    EXPECT_EQ(library->getTags(video), QStringList{"Annie"});

    // An empty slug closes the profile, which also empties the list of people.
    store->openProfile("");
    EXPECT_EQ(rename(*store, "Annie", "Anna"), "Open a profile first.");
    EXPECT_TRUE(store->people().empty());
}

TEST_F(FaceStoreTest, FailedChangesAreToldAndNothingLooksDone)
{
    auto store = makeStore(true);
    // No face models: the registry's own text, not "no faces".
    const auto found = await<std::expected<QStringList, QString>>(
        [&](auto done) { store->detectFaces(support.file("p.png"), done); });
    // Three checks run in a fixed order: the file exists, it can be read as a picture, the models
    // are installed. No models are present in this whole test, so the text shows how far a call
    // got; here it stops at the first.
    EXPECT_EQ(found.error(), "there is no file at " + support.file("p.png"));
    // Asks again about the same path, while the file under it changes between the calls.
    auto detect = [&] {
        using Found = std::expected<QStringList, QString>;
        return await<Found>([&](auto done) { store->detectFaces(support.file("p.png"), done); });
    };
    test::writeAll(support.file("p.png"), "not a picture");
    EXPECT_EQ(detect().error(), "could not read the image at " + support.file("p.png"));
    // A real picture passes the first two checks, and now the absent models are reported, each
    // with the path where it is looked for.
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(support.file("p.png")));
    EXPECT_EQ(detect().error(), "the face models are not installed: the BlazeFace face detector (" +
                                    support.file("tags/yunet.mlmodelc") +
                                    ") and the FaceRes face recogniser (" +
                                    support.file("tags/sface.mlmodelc") + ") are missing");
    // The store puts the person's name in front of the registry's reason, so the message makes
    // sense on its own.
    EXPECT_EQ(
        await<FaceStore::Outcome>([&](auto done) { store->setRepresentative("Anna", "nothumb", done); }),
        "Could not change the picture of “Anna”: face nothumb has no thumbnail on disk");

    // The engine's route: a refused forget or picture says so and reloads nothing.
    auto viaEngine = makeStore(false);
    engine.failing = {"forget_person Anna", "set_photo Anna"};
    EXPECT_EQ(await<FaceStore::Outcome>([&](auto done) { viaEngine->forgetPerson("Anna", true, done); }),
              "Could not remove “Anna”: the engine said no");
    // Unlike the removal above, this passes on the engine's text with nothing added.
    EXPECT_EQ((await<std::expected<bool, QString>>([&](auto done) {
                   viaEngine->setPhotoFromFile("Anna", "/p.jpg", done);
               }).error()),
              "the engine said no");
    // A reload would ask the engine for its people, so the absence of that command shows that
    // neither refusal caused one, and neither did setting up the store.
    EXPECT_FALSE(engine.calls.contains("face_people"));

    // No profile: every action says so.
    viaEngine->openProfile("");
    EXPECT_EQ((await<std::expected<QStringList, QString>>([&](auto done) {
                   viaEngine->detectFaces("/v.mp4", done);
               }).error()),
              "Open a profile first.");
    EXPECT_EQ(await<FaceStore::Outcome>([&](auto done) { viaEngine->forgetPerson("Anna", false, done); }),
              "Open a profile first.");
}

TEST_F(FaceStoreTest, AnEngineRenameThatCannotForgetTheOldNameTakesTheNewOneBack)
{
    // The bindings file is needed on the engine route too: the fake engine reports no people, so
    // the h1 and h2 passed on by the rename can come from nowhere else.
    test::writeAll(bindings(), R"({"anna":["h1","h2"]})");
    auto store = makeStore(false);
    library->setTags({"anna"}, support.file("v/a.mp4"));
    EXPECT_EQ(rename(*store, "Zed", "Ben"), "No faces are stored for “Zed”.");
    // Someone without stored faces is turned down before the engine is asked for anything.
    EXPECT_TRUE(engine.calls.isEmpty());

    // The failing entry is in capitals because the engine receives the name as typed, not as
    // stored.
    engine.failing = {"forget_person ANNA"};
    EXPECT_EQ(rename(*store, "ANNA", "Ben"), "Could not rename “ANNA” — the engine refused.");
    // A rename here is two commands: bind the faces to the new name, then forget the old one. When
    // the second fails, the new name is forgotten again, or both people would own h1 and h2.
    // Taking the first three entries leaves room for any call that follows.
    EXPECT_EQ(engine.calls.mid(0, 3),
              (QStringList{"name_cluster Ben h1,h2", "forget_person ANNA", "forget_person Ben"}));
    // The tag changes after the engine has done its part, so a refused rename leaves it alone.
    EXPECT_EQ(library->getTags(support.file("v/a.mp4")), QStringList{"anna"});

    // The log is emptied so that the next comparison starts at the second attempt.
    engine.calls.clear();
    engine.failing.clear();
    EXPECT_EQ(rename(*store, "ANNA", "Ben"), std::nullopt);
    EXPECT_EQ(engine.calls.mid(0, 2), (QStringList{"name_cluster Ben h1,h2", "forget_person ANNA"}));
    // The tag is stored as "anna" and the name was typed as "ANNA"; the tag is replaced all the
    // same.
    EXPECT_EQ(library->getTags(support.file("v/a.mp4")), QStringList{"Ben"});
}

TEST_F(FaceStoreTest, ABadValueInTheFaceIndexIsSkippedAndTheFileKeptAside)
{
    test::writeAll(support.file("face_index.json"), R"({"Anna":["/v/a.mp4"],"Ben":[3]})");
    auto store = makeStore(true);
    QStringList notices;
    QObject::connect(store.get(), &FaceStore::notice,
                     [&](const QString&, const QString& detail) { notices << detail; });
    // Ben's list holds a number instead of a path, so Anna's entry is the one that counts.
    EXPECT_EQ(store->faceVideos().size(), 1u);
    // Recording a face saves the index. That save writes Anna and Cleo and loses Ben's value, so
    // the old file has to be copied first and the user told where.
    store->recordPeopleSeen({"Cleo"}, "/v/c.mp4");
    const QJsonObject saved = test::readObject(store->indexFile());
    EXPECT_EQ(saved.keys(), (QStringList{"Anna", "Cleo"}));
    const QStringList copies = keptAsideCopies(store->indexFile());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(test::readAll(copies[0]), R"({"Anna":["/v/a.mp4"],"Ben":[3]})");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(copies[0]));

    // With faces switched off in the library, the same call leaves the index as it was. The store
    // already exists at this point, so the setting is looked up when the call is made.
    library->setFacesEnabled(false);
    store->recordPeopleSeen({"Dora"}, "/v/d.mp4");
    EXPECT_FALSE(test::readObject(store->indexFile()).contains("Dora"));
}

TEST_F(FaceStoreTest, CropsOfHiddenVideosStayOutOfSightWhileTheListIsLocked)
{
    // The engine route is used because the fake engine offers f1 and f2 for any name, which leaves
    // the filtering to the store.
    auto store = makeStore(false);
    const QString secret = support.file("v/secret.mp4");
    const QString open = support.file("v/open.mp4");
    store->recordPeopleSeen({"f1"}, secret);
    // f2 is recorded in two videos by two calls; the second adds to the entry and does not replace
    // it. That gives f1 a hidden video alone, and f2 one hidden and one in sight.
    store->recordPeopleSeen({"f2"}, secret);
    store->recordPeopleSeen({"f2"}, open);
    // With a thumbnail on disk, the empty address expected below can come from hiding and not from
    // an absent file.
    test::writeAll(FaceRegistry::thumbnailPath(support.path(), "f1"), "jpeg");
    library->hideVideos({secret});
    library->lock()->setUnlocked(false);
    auto similar = [&] {
        using Found = std::expected<QStringList, QString>;
        // An error becomes a list of its own, so it cannot pass for an empty result.
        return await<Found>([&](auto done) { store->similarFaces("Anna", done); })
            .value_or(QStringList{"failed"});
    };

    EXPECT_FALSE(store->isFaceShown("f1"));
    EXPECT_TRUE(store->isFaceShown("f2")); // also seen in a video in sight
    EXPECT_TRUE(store->isFaceShown("f3")); // never seen in a video
    EXPECT_TRUE(store->thumbnailUrl("f1").isEmpty());
    // f1 is taken out of the engine's answer, as no video in sight shows it.
    EXPECT_EQ(similar(), QStringList{"f2"});

    library->lock()->setUnlocked(true);
    // Nothing was reloaded after unlocking, so the store consults the lock on each request.
    EXPECT_EQ(store->thumbnailUrl("f1"),
              QUrl::fromLocalFile(FaceRegistry::thumbnailPath(support.path(), "f1")));
    EXPECT_EQ(similar(), (QStringList{"f1", "f2"}));
}

} // namespace

namespace {

// Holds the answer of a removal until the test gives it.
class HoldingEngine : public FakeEngine {
public:
    // While this is kept, the store is still waiting; calling it is the moment at which the engine
    // answers.
    Reply<void> held;
    void forgetPerson(const QString& name, Reply<void> reply) override
    {
        calls << "forget_person " + name;
        // Unlike the base class, this consults no list of failures and replies to nothing, so the
        // test decides both when the answer comes and what it says.
        held = std::move(reply);
    }
};

TEST_F(FaceStoreTest, AnEngineActionIsBusyWorkUntilItsAnswerIsHandled)
{
    // Declared before the store so that it is destroyed after it, since the store keeps a pointer
    // to it. The store is put together by hand because makeStore would attach the fixture's own
    // engine.
    HoldingEngine holding;
    FaceStore store(support.path(), "anna");
    store.setUsesBuiltIn([] { return false; });
    store.setLibrary(library.get());
    store.setEngine(&holding);
    std::optional<FaceStore::Outcome> outcome;
    store.forgetPerson("Anna", false, [&](FaceStore::Outcome o) { outcome = std::move(o); });
    // Checked while the answer is held back: the store must count as busy from the call itself.
    EXPECT_TRUE(store.busy());
    ASSERT_TRUE(holding.held);
    // An empty value stands for success.
    holding.held({});
    // The answer reloads the people (one more engine call, answered at once), then the store is idle.
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_FALSE(store.busy());
    // The full list is compared, not just its start, so a second reload would fail the test.
    EXPECT_EQ(holding.calls, (QStringList{"forget_person Anna", "face_people"}));
}

} // namespace
