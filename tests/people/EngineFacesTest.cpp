// The Python engine's face commands against the built-in face registry: the same people files,
// texts, rankings and groupings from the same face files, the same faces found by the real faces
// pack in the skimage pictures, and the people model driven through the engine from a clip.

#include "BuildPaths.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"
#include "people/PeopleRecogniser.h"
#include "suggestions/FrameSampler.h"

#include <QJsonArray>
#include <QProcess>
#include <QtEndian>

using namespace brc;

namespace {

// Long enough for torch to load on a busy machine; only a broken test waits this long.
constexpr int guardMs = 600000;
// The pictures come with the python3-skimage package, which has to be installed for the tests that
// use them.
const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// What a people command gives back: its value, or the text of its error.
template <class T> using Answer = std::expected<T, QString>;

// Holds two support folders, so that the same work can be done by the built-in registry in one and
// by the Python engine in the other, and the files they leave can be compared.
class EngineFacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A mount table without volumes keeps the drives of the machine that runs the test out of
        // the results.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        // The same slug is handed to the registries and stores below. The two routes write to
        // matching places only while these agree.
        setCurrentProfileSlug("anna");
        // A value set in the shell that starts the tests must not carry over into them.
        qunsetenv("BRC_ENGINE_PYTHON");
        AnalysisEngine::Options options;
        options.supportFolder = viaEngine.path();
        options.scriptSource = QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py");
        // Sends the engine's work to the Python script even where the built-in engine would be
        // chosen.
        options.usesBuiltInEngine = [] { return false; };
        engine = std::make_unique<AnalysisEngine>(options);
        people = peopleEngineOf(engine.get());
    }
    void TearDown() override
    {
        // The people engine was made from a plain pointer to the engine, so it goes first.
        people.reset();
        engine.reset();
        // The mount table and the profile slug are global to the process. Both are put back so
        // that later tests do not inherit them.
        setMountTable(nullptr);
        setCurrentProfileSlug("");
    }

    // Turns a command that answers through a callback into a call that returns the answer. T has
    // to be written out by the caller, as it cannot be deduced from a lambda. When no reply comes
    // in time the expectation fails and the caller gets the error "no answer".
    template <class T> Answer<T> ask(std::function<void(PeopleEngine::Reply<T>)> start)
    {
        std::optional<Answer<T>> answer;
        start([&](Answer<T> value) { answer = std::move(value); });
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, guardMs));
        return answer ? std::move(*answer) : std::unexpected(QStringLiteral("no answer"));
    }
    Answer<void> bind(const QString& name, const QStringList& hashes)
    {
        return ask<void>([&](auto reply) { people->nameCluster(name, hashes, reply); });
    }
    Answer<void> forget(const QString& name)
    {
        return ask<void>([&](auto reply) { people->forgetPerson(name, reply); });
    }
    Answer<void> represent(const QString& name, const QString& hash)
    {
        return ask<void>([&](auto reply) { people->setRepresentative(name, hash, reply); });
    }
    Answer<QStringList> similar(const QString& name)
    {
        return ask<QStringList>([&](auto reply) { people->findSimilarFaces(name, reply); });
    }
    Answer<QStringList> detect(const QString& path)
    {
        return ask<QStringList>([&](auto reply) { people->detectFaces(path, reply); });
    }
    Answer<std::vector<FacePerson>> fetch()
    {
        return ask<std::vector<FacePerson>>([&](auto reply) { people->fetchPeople(reply); });
    }
    // The people file of profile "anna" in the given support folder, the one file that both routes
    // must write alike.
    static QString bindingsOf(const test::TempFolder& support)
    {
        return QDir(ProfileBundle::bundlePath("anna", support.path())).filePath("faces.json");
    }
    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
    void installFacePack(const test::TempFolder& support)
    {
        const auto installed = test::installBuiltModels(
            support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
        ASSERT_TRUE(installed) << installed.error().toStdString();
    }

    // Declared before the engine, and so destroyed after it: the folders outlive everything that
    // works in them.
    test::TempFolder native, viaEngine;
    std::unique_ptr<AnalysisEngine> engine;
    std::unique_ptr<PeopleEngine> people;
};

// Makes a readable 32-digit hash: the number in hexadecimal, padded with zeros, with "ab" as the
// first two digits. For 7 that is "ab", 29 zeros and "7". The fixed start puts every test face in
// the folder "faces/ab".
QString hashNamed(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).replace(0, 2, QStringLiteral("ab"));
}

// A face file of a four-wide space, with or without its thumbnail.
void writeFace(const test::TempFolder& support, const QString& hash, std::vector<float> vector,
               bool thumbnail)
{
    // Scaled to length 1, so that the dot product of two stored vectors is their cosine.
    vector = unitLength(std::move(vector));
    QByteArray bytes(qsizetype(vector.size() * 4), '\0');
    // Each number is stored as a four-byte little-endian float, whatever the byte order of the
    // machine. A vector of four takes 16 bytes.
    for (size_t i = 0; i < vector.size(); ++i)
        qToLittleEndian(vector[i], bytes.data() + i * 4);
    test::writeAll(FaceRegistry::vectorPath(support.path(), hash), bytes);
    // The content is just four letters and not a real JPEG picture.
    if (thumbnail)
        test::writeAll(FaceRegistry::thumbnailPath(support.path(), hash), "jpeg");
}

// Runs each command on both routes in step and compares the answer and the file after every one,
// then compares the lists and rankings read from the result.
TEST_F(EngineFacesTest, BindingsTextsAndRankingsAreTheBuiltInRegistrysOwn)
{
    const QString h1 = hashNamed(1), h2 = hashNamed(2), h3 = hashNamed(3), h4 = hashNamed(4),
                  h5 = hashNamed(5), h6 = hashNamed(6);
    // Both folders start with identical faces, so a difference later on can only come from the
    // route.
    for (const test::TempFolder* support : {&native, &viaEngine}) {
        // Declares a space four numbers wide, to which the 16-byte vectors below belong.
        test::writeAll(support->file(QString(facepaths::embedder) + "/model.json"),
                       R"({"inputs":[{"name":"image","shape":[-1,3,224,224]}],
                           "outputs":[{"name":"embedding","shape":[-1,4]}],
                           "match":{"metric":"cosine","threshold":0.65}})");
        writeFace(*support, h1, {1, 0, 0, 0}, true);
        // The one face without a thumbnail, kept for the step that asks for it as a person's
        // picture.
        writeFace(*support, h2, {1, 0.1f, 0, 0}, false);
        writeFace(*support, h3, {0.9f, 0.5f, 0, 0}, true);
        writeFace(*support, h4, {0, 1, 0, 0}, true);
        writeFace(*support, h5, {0.2f, 0, 1, 0}, true);
        writeFace(*support, h6, {0.5f, 0, 0.8f, 0}, true);
        test::writeAll(support->file("faces/ab/" + hashNamed(7) + ".f32"), "short"); // another space
    }
    FaceRegistry registry(native.path(), "anna");
    // Reduces a result to "ok" or its error text, so that the steps can compare both routes as
    // plain strings, failures included.
    const auto text = [](const auto& result) {
        return result ? QStringLiteral("ok") : result.error().text();
    };
    // The parsed objects are compared first because their difference is easy to read. They do not
    // show key order or spacing, which the comparison of the bytes does.
    const auto same = [&](const char* step) {
        EXPECT_EQ(test::readObject(bindingsOf(viaEngine)), test::readObject(bindingsOf(native))) << step;
        EXPECT_EQ(test::readAll(bindingsOf(viaEngine)), test::readAll(bindingsOf(native))) << step;
    };
    // One command in two forms. The built-in one gives its text at once, the Python one the
    // engine's answer.
    struct Step {
        const char* name;
        std::function<QString()> builtIn;
        std::function<Answer<void>()> python;
    };
    // The order matters, as each step works on the file the earlier ones left. Steps that are
    // refused are in the list too, since their error texts must match and the files must still
    // agree afterwards.
    const std::vector<Step> steps = {
        {"bind",
         [&] {
             return text(registry.bind(" Anna ", {h2, h1}));
         },
         [&] {
             return bind(" Anna ", {h2, h1});
         }},
        {"bind again, other case",
         [&] {
             // The name differs only in case, h1 is already bound and the last hash is empty. The
             // file checked at the end has one "Anna", with h1 once and no empty entry.
             return text(registry.bind("ANNA", {h1, h3, ""}));
         },
         [&] {
             return bind("ANNA", {h1, h3, ""});
         }},
        {"bind Ben", [&] { return text(registry.bind("Ben", {h4})); }, [&] { return bind("Ben", {h4}); }},
        {"names beyond ASCII and in lower case",
         [&] { return text(registry.bind(QString::fromUtf8("\xc3\x88ve"), {h6})); },
         [&] { return bind(QString::fromUtf8("\xc3\x88ve"), {h6}); }},
        {"a name in lower case", [&] { return text(registry.bind("zed", {h6})); },
         [&] { return bind("zed", {h6}); }},
        {"no name", [&] { return text(registry.bind("  ", {h4})); }, [&] { return bind("  ", {h4}); }},
        {"no faces", [&] { return text(registry.bind("Cleo", {})); }, [&] { return bind("Cleo", {}); }},
        {"picture", [&] { return text(registry.setRepresentative("anna", h3)); },
         [&] { return represent("anna", h3); }},
        {"picture of a new person", [&] { return text(registry.setRepresentative("Dora", h5)); },
         [&] { return represent("Dora", h5); }},
        {"picture without thumbnail", [&] { return text(registry.setRepresentative("Anna", h2)); },
         [&] { return represent("Anna", h2); }},
        {"a hash that is a path", [&] { return text(registry.setRepresentative("Anna", "../ab/" + h1)); },
         [&] { return represent("Anna", "../ab/" + h1); }},
        {"forget beyond ASCII", [&] { return text(registry.forget(QString::fromUtf8("\xc3\xa8ve"))); },
         [&] { return forget(QString::fromUtf8("\xc3\xa8ve")); }},
        {"forget zed", [&] { return text(registry.forget("zed")); }, [&] { return forget("zed"); }},
        {"forget, other case", [&] { return text(registry.forget("ben")); }, [&] { return forget("ben"); }},
        {"forget nobody", [&] { return text(registry.forget("Nobody")); }, [&] { return forget("Nobody"); }},
    };
    // Comparing after every step names the first one where the routes part. A comparison at the
    // end alone would not tell which it was.
    for (const Step& step : steps) {
        const QString expected = step.builtIn();
        const Answer<void> answer = step.python();
        EXPECT_EQ(answer ? QStringLiteral("ok") : answer.error(), expected) << step.name;
        same(step.name);
    }
    // Anna was bound with h2 and h1, then h3 was added and moved to the front when it became her
    // picture. The later attempts with h2 and with a path changed nothing. Dora exists only
    // because a picture was set for her, and the others were forgotten, "Ève" by a name with a
    // small è.
    EXPECT_EQ(test::readObject(bindingsOf(viaEngine)),
              (QJsonObject{{"Anna", QJsonArray{h3, h2, h1}}, {"Dora", QJsonArray{h5}}}));

    // The people as the People window lists them, and the faces ranked for the face picker.
    std::vector<FacePerson> listed;
    for (const auto& [name, hashes] : registry.loadPeople().people)
        listed.push_back(registry.personRecord(name, hashes));
    // The order of the people counts here as well as their records.
    EXPECT_EQ(fetch().value(), listed);
    // Covers another case with a leading space, a person who does not exist and an empty name.
    for (const QString name : {"Anna", " dora", "Nobody", ""})
        EXPECT_EQ(similar(name).value(), registry.similarFaces(name).first) << name.toStdString();
    // Taking each face's best cosine with one of Anna's, h6 has about 0.53 (with h1), h4 about
    // 0.49 (with h3) and h5 about 0.20 (with h1). Anna's own faces are left out, while h5 is
    // listed although it belongs to Dora. The face file of the wrong length does not appear.
    EXPECT_EQ(similar("Anna").value(), (QStringList{h6, h4, h5}));

    // A damaged file: the bad entry is skipped and the file kept aside before the next change.
    for (const test::TempFolder* support : {&native, &viaEngine})
        test::writeAll(bindingsOf(*support), R"({"Anna":[")" + h1.toUtf8() + R"("],"Bad":5})");
    // Both routes make the same change to the damaged file, so the repaired files can be compared
    // byte for byte.
    EXPECT_EQ(text(registry.bind("Ben", {h4})), "ok");
    EXPECT_TRUE(bind("Ben", {h4}));
    same("damaged");
    // One copy after one change, holding the bytes exactly as they were before it, bad entry
    // included.
    EXPECT_EQ(keptAsideCopies(bindingsOf(viaEngine)).size(), 1);
    EXPECT_EQ(test::readAll(keptAsideCopies(bindingsOf(viaEngine)).first()),
              R"({"Anna":[")" + h1.toUtf8() + R"("],"Bad":5})");

    // Without a profile nothing is read or written.
    setCurrentProfileSlug("");
    // The slug has just been cleared, and the engine has to be told before the next command is
    // sent.
    engine->resetForProfile();
    // The hash is a good one that was bound before, so the missing profile is the reason for the
    // refusal.
    EXPECT_EQ(bind("Anna", {h1}).error(), "Open a profile first.");
}

// A damaged "faces.json" is kept aside before the next change on either route, and the user is
// told so with the same notice.
TEST_F(EngineFacesTest, ADamagedPeopleFileKeptAsideIsToldAsOnTheBuiltInRoute)
{
    const QString h1 = hashNamed(1);
    // "Bad" holds a number where a list of hashes belongs, while the entry for Anna can still be
    // read.
    const QByteArray damaged = R"({"Anna":[")" + h1.toUtf8() + R"("],"Bad":5})";
    // Refers to the fixture's folders instead of copying them.
    struct Route {
        const char* name;
        const test::TempFolder& support;
        bool builtIn;
    };
    // Each route gets its own folder and a store of its own, so the notices and copies counted
    // below belong to that route alone.
    for (const Route& route : {Route{"built-in", native, true}, Route{"engine", viaEngine, false}}) {
        writeFace(route.support, h1, {1, 0, 0, 0}, true);
        test::writeAll(bindingsOf(route.support), damaged);
        FaceStore store(route.support.path(), "anna");
        // The function takes a copy of the flag and so does not depend on the loop variable.
        store.setUsesBuiltIn([builtIn = route.builtIn] { return builtIn; });
        store.setEngine(people.get());
        QStringList notices;
        // Connected before the change is made, so that a notice sent during it is not missed.
        QObject::connect(&store, &FaceStore::notice, [&](const QString& title, const QString& detail) {
            notices << title + ": " + detail;
        });
        std::optional<FaceStore::Outcome> outcome;
        store.setRepresentative("Anna", h1, [&](FaceStore::Outcome value) { outcome = std::move(value); });
        ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, guardMs)) << route.name;
        // An outcome without a value means success; otherwise it holds the text of the error.
        EXPECT_EQ(*outcome, std::nullopt) << route.name;
        // Lets the store finish its work before the files are read.
        store.finishWork();

        const QString path = bindingsOf(route.support);
        const QStringList copies = keptAsideCopies(path);
        ASSERT_EQ(copies.size(), 1) << route.name;
        EXPECT_EQ(test::readAll(copies.first()), damaged) << route.name;
        // The readable entry survives and the bad one is gone from the new file. It remains only
        // in the copy checked above.
        EXPECT_EQ(test::readObject(path), (QJsonObject{{"Anna", QJsonArray{h1}}})) << route.name;
        // Comparing the whole list also proves that the notice came exactly once.
        EXPECT_EQ(notices, QStringList{"People: " + keptAsideNotice(path, copies.first())}) << route.name;
    }
}

// Runs the real models on both routes. The face vectors only have to be nearly equal, whereas the
// error texts have to be the same.
TEST_F(EngineFacesTest, ThePythonEngineFindsTheFacesTheBuiltInRegistryFinds)
{
    installFacePack(native);
    installFacePack(viaEngine);
    FaceRegistry registry(native.path(), "anna");
    FaceRegistry engineFiles(viaEngine.path(), "anna"); // reads the files the engine wrote
    const std::atomic_bool cancel = false;
    std::vector<std::vector<float>> vectors;
    for (const char* picture : {"astronaut.png", "camera.png"}) {
        const auto builtIn = registry.facesInFile(skimageData + picture, cancel);
        ASSERT_TRUE(builtIn) << builtIn.error().text().toStdString();
        const auto python = detect(skimageData + picture);
        ASSERT_TRUE(python) << python.error().toStdString();
        // Checked before front() is called on either list.
        ASSERT_EQ(builtIn->size(), 1) << picture;
        ASSERT_EQ(python->size(), 1) << picture;
        // The engine answers with hashes only, so the vector is read back from the file it wrote.
        // That also shows that the program can read the engine's face files.
        const auto ours = engineFiles.loadVector(python->front());
        ASSERT_TRUE(ours) << picture;
        EXPECT_TRUE(QFileInfo::exists(FaceRegistry::thumbnailPath(viaEngine.path(), python->front())));
        const auto theirs = registry.loadVector(builtIn->front());
        double cosine = 0;
        // The dot product is the cosine, provided that both vectors have length 1. The hashes of
        // the two routes are not compared, because close vectors are what recognition depends on.
        for (size_t i = 0; i < ours->size(); ++i)
            cosine += double((*ours)[i]) * (*theirs)[i];
        EXPECT_GE(cosine, 0.99) << picture;
        vectors.push_back(*ours);
    }
    // The astronaut and the cameraman are different people, so their vectors must stay below the
    // threshold for a match.
    double across = 0;
    for (size_t i = 0; i < vectors[0].size(); ++i)
        across += double(vectors[0][i]) * vectors[1][i];
    EXPECT_LT(across, registry.threshold());

    // The picture of a person from a photo, and the texts of files that are not pictures.
    const QString astronaut = detect(skimageData + "astronaut.png").value().front();
    // The reply can be an error, a hash, or a success without a hash when the picture shows no
    // face.
    const auto photo = ask<std::optional<QString>>(
        [&](auto reply) { people->setPhoto("Astronaut", skimageData + "astronaut.png", reply); });
    // The same picture gives the same hash as detectFaces did, so the person is bound to the face
    // file already there.
    EXPECT_EQ(photo.value(), std::optional<QString>(astronaut));
    EXPECT_EQ(test::readObject(bindingsOf(viaEngine)), (QJsonObject{{"Astronaut", QJsonArray{astronaut}}}));
    const QString notes = viaEngine.file("notes.jpg");
    // The name says JPEG but the content is text, so the failure has to come from reading the
    // picture and not from its extension.
    test::writeAll(notes, "these are notes, not a picture");
    EXPECT_EQ(detect(notes).error(), registry.facesInFile(notes, cancel).error().text());
    EXPECT_EQ(detect(viaEngine.file("gone.png")).error(),
              "there is no file at " + viaEngine.file("gone.png"));
    QImage plain(64, 64, QImage::Format_RGB32);
    plain.fill(Qt::gray);
    plain.save(viaEngine.file("plain.png"));
    // No face in a plain grey picture is not an error: value() succeeds and holds nothing.
    EXPECT_EQ(ask<std::optional<QString>>([&](auto reply) {
                  people->setPhoto("Astronaut", viaEngine.file("plain.png"), reply);
              }).value(),
              std::nullopt);
}

// Follows one person from detection to removal through FaceStore, and checks at each stage that
// the people file, the clip's tags and the store's list tell the same story.
TEST_F(EngineFacesTest, ThePeopleModelAddsRenamesAndRemovesAPersonThroughTheEngine)
{
    installFacePack(viaEngine);
    QString error;
    const QString packs = test::builtPacksFolder(&error);
    // QFile::copy does not create folders, so the target has to exist first.
    QDir().mkpath(viaEngine.file(modelpaths::visionModel));
    for (const char* file : {"model.pt", "model.json"})
        ASSERT_TRUE(QFile::copy(packs + "/models/embedder/" + file,
                                viaEngine.file(modelpaths::visionModel) + "/" + file));
    // Set for this test only and removed again at its end.
    qputenv("BRC_ENGINE", "python");
    const QString clip = viaEngine.file("videos/astronaut.mp4");
    QDir().mkpath(viaEngine.file("videos"));
    QProcess ffmpeg;
    // Makes a clip from a single picture. "-loop 1" repeats it without end, so "-t 2" is needed to
    // stop; at 5 frames a second that gives 10 frames. The yuv420p format needs an even width and
    // height, which 384 × 384 has.
    ffmpeg.start("ffmpeg", {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t", "2", "-r",
                            "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);

    Library library(viaEngine.path());
    library.setPerson("anna"); // the open profile, which the engine is started for
    FaceStore store(viaEngine.path(), "anna");
    // Gives the store the library whose tags are checked after adding, renaming and forgetting.
    store.setLibrary(&library);
    store.setEngine(people.get());
    // Waits for a store command to finish. An empty outcome means success, so a missing reply must
    // become a text, or a timeout would pass for one.
    const auto wait = [](auto start) {
        std::optional<FaceStore::Outcome> outcome;
        start([&](FaceStore::Outcome value) { outcome = std::move(value); });
        EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, guardMs));
        return outcome.value_or(FaceStore::Outcome("no answer"));
    };

    std::optional<Answer<QStringList>> found;
    store.detectFaces(clip, [&](Answer<QStringList> faces) { found = std::move(faces); });
    ASSERT_TRUE(test::waitUntil([&] { return found.has_value(); }, guardMs));
    ASSERT_TRUE(*found) << found->error().toStdString();
    // The same face is in every frame of the clip, and it must come back as one face, not as one
    // for each frame.
    ASSERT_EQ((*found)->size(), 1);
    const QString face = (*found)->front();
    EXPECT_TRUE(QFileInfo::exists(FaceRegistry::thumbnailPath(viaEngine.path(), face)));

    EXPECT_EQ(wait([&](auto done) { store.addPerson("Astronaut", face, clip, clip, done); }), std::nullopt);
    EXPECT_EQ(test::readObject(bindingsOf(viaEngine)), (QJsonObject{{"Astronaut", QJsonArray{face}}}));
    EXPECT_EQ(library.getTags(clip), QStringList{"Astronaut"});
    // The index maps a face's hash to a list of files, so the clip can be found again from the
    // face.
    EXPECT_EQ(test::readObject(store.indexFile()).value(face).toArray().first().toString(), clip);
    ASSERT_EQ(store.people().size(), 1u);
    // The name, the number of faces and the hash of the face shown for the person.
    EXPECT_EQ(store.people()[0], (FacePerson{"Astronaut", 1, face}));

    // The engine's tag ideas for the clip offer the person from the source "face", as sure as the
    // built-in face step is.
    std::optional<std::optional<SuggestionsResult>> ideas;
    // The result is an optional within an optional: the outer one tells that the reply came, the
    // inner one whether it holds suggestions. Both are checked before use.
    engine->suggestTags(clip, false, true, {},
                        [&](std::optional<SuggestionsResult> r) { ideas = std::move(r); });
    ASSERT_TRUE(test::waitUntil([&] { return ideas.has_value(); }, guardMs));
    ASSERT_TRUE(*ideas);
    EXPECT_EQ((*ideas)->faces, QStringList{"Astronaut"});
    // A missing count is read as 0, so it fails here too.
    EXPECT_GE((*ideas)->facesDetected.value_or(0), 1);
    ASSERT_FALSE((*ideas)->suggestions.empty());
    const TagSuggestion& idea = (*ideas)->suggestions.front();
    EXPECT_EQ(idea.tag, "Astronaut");
    EXPECT_EQ(idea.source, std::optional<QString>("face"));
    const std::atomic_bool cancel = false;
    const auto frames = FrameSampler::sampleFrames(clip, std::nullopt, 40, cancel);
    ASSERT_TRUE(frames);
    // Recognises the person in the same clip from the same support folder, with the binding that
    // the engine wrote. The two routes may differ by 0.02 in confidence, since frames and crops
    // need not be identical.
    const auto builtIn = PeopleRecogniser(viaEngine.path()).recognise(*frames, cancel);
    // Must come before at(), which throws when the name is not there.
    ASSERT_TRUE(builtIn.people.contains("Astronaut"));
    EXPECT_NEAR(idea.confidence, builtIn.people.at("Astronaut"), 0.02);

    // The old name is given in lower case and still has to find "Astronaut". The tag on the clip
    // follows the new name.
    EXPECT_EQ(wait([&](auto done) { store.renamePerson("astronaut", "Eileen", done); }), std::nullopt);
    EXPECT_EQ(test::readObject(bindingsOf(viaEngine)), (QJsonObject{{"Eileen", QJsonArray{face}}}));
    EXPECT_EQ(library.getTags(clip), QStringList{"Eileen"});

    // With true as the second argument the person's tag leaves the clip as well as the name
    // leaving the people file.
    EXPECT_EQ(wait([&](auto done) { store.forgetPerson("Eileen", true, done); }), std::nullopt);
    EXPECT_EQ(test::readObject(bindingsOf(viaEngine)), QJsonObject{});
    EXPECT_TRUE(library.getTags(clip).isEmpty());
    EXPECT_TRUE(store.people().empty());
    qunsetenv("BRC_ENGINE");
}

} // namespace
