// The face files and bindings: binding, renaming, forgetting and choosing a picture with their
// texts, a damaged bindings file kept aside with its good entries saved, vectors of another width
// read as absent, matching and grouping by the pack's threshold, and the real models on a photo,
// a text file named like a picture and a clip made from the astronaut.

#include "people/FaceRegistry.h"

#include "TestSupport.h"
#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "library/Support.h"
#include "modelpacks/BuiltPacks.h"
#include "people/PeopleRecogniser.h"
#include "suggestions/TagSuggester.h"

#include <QJsonArray>
#include <QProcess>
#include <QtEndian>

using namespace brc;

namespace {

// Runs the registry against real files in a temporary support folder, checking both what a call
// returns and what it leaves on disk. The fixture supplies an embedder descriptor and helpers that
// plant vectors and thumbnails by hash, so the tests built directly on it need no models. Because
// registry and test share the folder, a test can change a file between two calls and see the next
// call react. The derived fixture installs built models instead and follows a face from photo or
// clip through binding and matching to a suggested tag; that last stretch also depends on the
// current profile slug being set first.
const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// A support folder with the embedder's descriptor (width 4, threshold 0.65) but no models.
class FaceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last number of the output shape is the vector width the registry accepts, and the
        // match block is where its threshold comes from. Tests that load or match vectors rely on
        // both, so changing either number changes which of their vectors count.
        test::writeAll(support.file("tags/sface.mlmodelc/model.json"),
                       R"({"inputs":[{"name":"image","shape":[-1,3,224,224]}],
                           "outputs":[{"name":"embedding","shape":[-1,4]}],
                           "match":{"metric":"cosine","threshold":0.65}})");
    }
    FaceRegistry registry() { return FaceRegistry(support.path(), "anna"); }
    QString bindings()
    {
        return QDir(ProfileBundle::bundlePath("anna", support.path())).filePath("faces.json");
    }
    void writeVector(const QString& hash, const std::vector<float>& v)
    {
        // A vector file is bare little-endian floats, four bytes each with no header, so its size
        // alone tells the width: 16 bytes for four values, 20 for five.
        QByteArray bytes(qsizetype(v.size() * 4), '\0');
        for (size_t i = 0; i < v.size(); ++i)
            qToLittleEndian(v[i], bytes.data() + i * 4);
        test::writeAll(FaceRegistry::vectorPath(support.path(), hash), bytes);
    }
    void writeThumbnail(const QString& hash)
    {
        // The content is no real picture; what these tests depend on is that the file exists.
        test::writeAll(FaceRegistry::thumbnailPath(support.path(), hash), "jpeg");
    }
    // Parses the file itself instead of asking the registry, so a fault in loading cannot hide a
    // fault in saving. Names come out sorted, while each list keeps its stored order, which
    // matters because a person's chosen picture goes to the front.
    std::map<QString, QStringList> stored()
    {
        std::map<QString, QStringList> result;
        const QJsonObject object = test::readObject(bindings());
        for (auto it = object.begin(); it != object.end(); ++it) {
            QStringList list;
            // A value that is no string becomes an empty one here, so a bad entry left in the file
            // would still show up in a comparison.
            for (const auto& v : it.value().toArray())
                list << v.toString();
            result[it.key()] = list;
        }
        return result;
    }

    test::TempFolder support;
};

TEST_F(FaceRegistryTest, BindingRenamingAndForgettingKeepOnePersonPerName)
{
    auto r = registry();
    // The name is trimmed, the repeated h1 counts once and the empty hash is dropped, so one face
    // is added.
    EXPECT_EQ(r.bind("  Anna \n", {"h1", "h1", ""}), 1);
    // The name is found whatever its case, and the first spelling stays. The result counts new
    // faces: h1 is already bound, so h2 alone makes it 1.
    EXPECT_EQ(r.bind("anna", {"h1", "h2"}), 1);
    EXPECT_EQ(stored(), (std::map<QString, QStringList>{{"Anna", {"h1", "h2"}}}));
    EXPECT_EQ(r.bind("Ben", {"h3"}), 1);

    const QString noName = "a person needs a name, and a binding needs at least one face";
    EXPECT_EQ(r.bind("Cleo", {}).error().text(), noName);
    EXPECT_EQ(r.bind("  ", {"h9"}).error().text(), noName);
    // A change of case alone is refused with the same text as an empty name.
    EXPECT_EQ(r.rename("Anna", "ANNA").error().text(), noName);
    EXPECT_EQ(r.rename("Ann", "Cleo").error().text(), "there is no person named “Ann” to rename");
    EXPECT_EQ(
        r.rename("Anna", "ben").error().text(),
        "there is already a person named “ben” — removing or merging them is a deliberate act, not a side "
        "effect of a rename");
    // The old name is matched without regard to case, the new one is trimmed and returned as
    // stored, and the hashes move over in their order.
    EXPECT_EQ(r.rename("anna", " Cleo "), "Cleo");
    EXPECT_EQ(stored(), (std::map<QString, QStringList>{{"Ben", {"h3"}}, {"Cleo", {"h1", "h2"}}}));

    // The raw bytes are compared, so even a rewrite with equal content but other formatting would
    // fail.
    const QByteArray before = test::readAll(bindings());
    EXPECT_EQ(r.forget("nobody"), 0);
    EXPECT_EQ(test::readAll(bindings()), before);
    // The result is the number of faces released, here h1 and h2.
    EXPECT_EQ(r.forget("CLEO"), 2);
    EXPECT_EQ(stored(), (std::map<QString, QStringList>{{"Ben", {"h3"}}}));

    EXPECT_EQ(r.setRepresentative("Ben", "h4").error().text(), "face h4 has no thumbnail on disk");
    writeThumbnail("h4");
    // h4 was not bound to Ben before: choosing it binds it and puts it ahead of h3. For Dora, who
    // does not exist yet, the same call creates the person, and h4 may then belong to both.
    EXPECT_EQ(r.setRepresentative("Ben", "h4"), "h4");
    EXPECT_EQ(r.setRepresentative("Dora", "h4"), "h4");
    EXPECT_EQ(stored(), (std::map<QString, QStringList>{{"Ben", {"h4", "h3"}}, {"Dora", {"h4"}}}));

    // h4 is the one hash here with a thumbnail, so it wins although it comes last. With no
    // thumbnail among the hashes the first is taken, and an empty list gives no picture.
    EXPECT_EQ(r.personRecord("Ben", {"h3", "h5", "h4"}).representative, "h4");
    EXPECT_EQ(r.personRecord("Ben", {"h3", "h5"}).representative, "h3");
    EXPECT_EQ(r.personRecord("Ben", {}).representative, std::nullopt);
}

TEST_F(FaceRegistryTest, ABadEntryIsSkippedAndTheDamagedFileKeptAside)
{
    // One good entry and two kinds of bad one: a list holding numbers, and a bare string where a
    // list belongs.
    test::writeAll(bindings(), R"({"Anna":["h1"],"Ben":[1,2],"Cleo":"h3"})");
    auto r = registry();
    const Bindings read = r.loadPeople();
    EXPECT_TRUE(read.damaged);
    ASSERT_EQ(read.people.size(), 1u);
    EXPECT_EQ(read.people[0].first, "Anna");

    // This save drops Ben and Cleo from the file, which is why the old content has to survive
    // elsewhere.
    EXPECT_EQ(r.bind("Dora", {"h4"}), 1);
    EXPECT_EQ(stored(), (std::map<QString, QStringList>{{"Anna", {"h1"}}, {"Dora", {"h4"}}}));
    const QStringList copies = keptAsideCopies(bindings());
    ASSERT_EQ(copies.size(), 1);
    // The copy must equal the old file byte for byte, since it is now the one place that holds the
    // dropped entries.
    EXPECT_EQ(test::readAll(copies[0]), R"({"Anna":["h1"],"Ben":[1,2],"Cleo":"h3"})");
    const QStringList notices = r.takeNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(copies[0]));

    // A file that is not JSON at all: nothing is read, and it is kept before the first save.
    test::writeAll(bindings(), "{not json");
    EXPECT_TRUE(r.loadPeople().damaged);
    EXPECT_EQ(r.bind("Eve", {"h5"}), 1);
    // The second damage gets a copy of its own and does not overwrite the first.
    EXPECT_EQ(keptAsideCopies(bindings()).size(), 2);
    EXPECT_FALSE(r.loadPeople().damaged);
}

TEST_F(FaceRegistryTest, VectorsOfAnotherWidthAreAnotherSpace)
{
    auto r = registry();
    writeVector("a1", {1, 0, 0, 0});
    writeVector("a2", {1, 0, 0, 0, 0});
    // 15 bytes is not a whole number of floats.
    test::writeAll(FaceRegistry::vectorPath(support.path(), "a3"), QByteArray(15, '\0'));
    // The width is right here, but a NaN would make every comparison with the threshold false, so
    // the vector is refused as well.
    writeVector("a4", {NAN, 0, 0, 0});
    EXPECT_TRUE(r.loadVector("a1"));
    EXPECT_FALSE(r.loadVector("a2"));
    EXPECT_FALSE(r.loadVector("a3"));
    EXPECT_FALSE(r.loadVector("a4"));
    EXPECT_FALSE(r.loadVector(""));
    test::writeAll(support.file("faces/a1/a1x.jpg"), "x");
    test::writeAll(support.file("faces/loose.f32"), "x");
    // The listing goes by files and not by whether they load, so a2 to a4 are in it. A picture in
    // a subfolder and a vector file lying directly in the faces folder are not.
    EXPECT_EQ(FaceRegistry::storedFaceHashes(support.path()), (QStringList{"a1", "a2", "a3", "a4"}));
}

TEST_F(FaceRegistryTest, MatchingAndPickingUseThePacksThreshold)
{
    auto r = registry();
    EXPECT_DOUBLE_EQ(r.threshold(), 0.65);
    writeVector("p1", {1, 0, 0, 0});
    writeVector("p2", {0, 1, 0, 0});
    // The length of this vector is about 0.9997, not quite 1. Expecting 0.768 to within 1e-6
    // therefore pins a plain dot product; dividing by the length would give about 0.7682.
    writeVector("q1", {0.64f, 0.768f, 0, 0}); // cosine 0.64 with p1, 0.768 with p2
    writeVector("q2", {0.66f, 0, 0.7513f, 0});
    writeVector("q3", {0, 0, 0, 1});
    ASSERT_TRUE(r.bind("Anna", {"p1"}));
    // A bound hash without a vector file is passed over, and Ben still matches through p2.
    ASSERT_TRUE(r.bind("Ben", {"p2", "missing"}));
    const Bindings people = r.loadPeople();
    // Anna's 0.64 falls just under 0.65, so Ben is the one match.
    const auto matched = r.matchPeople({{0.64f, 0.768f, 0, 0}}, people);
    EXPECT_EQ(matched.size(), 1u);
    EXPECT_NEAR(matched.at("Ben"), 0.768, 1e-6);
    EXPECT_NEAR(r.matchPeople({{0.66f, 0, 0.7513f, 0}}, people).at("Anna"), 0.66, 1e-6);
    EXPECT_TRUE(r.matchPeople({}, people).empty());

    const auto [similar, scored] = r.similarFaces("anna");
    // All five stored vectors are scored, Anna's own p1 included, but p1 is left out of the list.
    // The list ignores the threshold: q2 at 0.66, q1 at 0.64, then p2 and q3 at 0.
    EXPECT_EQ(scored, 5);
    EXPECT_EQ(similar, (QStringList{"q2", "q1", "p2", "q3"}));
    EXPECT_EQ(r.similarFaces("nobody").second, 0);

    // Read once, the people's vectors match every later face as the files did, though they go.
    const FaceRegistry::PeopleVectors once = r.peopleVectors(people);
    for (const char* hash : {"p1", "p2"})
        ASSERT_TRUE(QFile::remove(FaceRegistry::vectorPath(support.path(), hash)));
    EXPECT_EQ(r.matchPeople({{0.64f, 0.768f, 0, 0}}, once), matched);
    EXPECT_NEAR(r.matchPeople({{0.66f, 0, 0.7513f, 0}}, once).at("Anna"), 0.66, 1e-6);
    // The bindings still name p1 and p2, but this form reads the vectors from disk at the time of
    // the call and finds none.
    EXPECT_TRUE(r.matchPeople({{0.64f, 0.768f, 0, 0}}, people).empty());

    // Groups: q1 joins p2 (0.768), p1 stays apart from both (0.64 to q1 is below 0.65).
    FaceTable table;
    keepLargestFace({{"p2", {0, 1, 0, 0}, 50},
                     {"q1", {0.64f, 0.768f, 0, 0}, 40},
                     {"p1", {1, 0, 0, 0}, 30},
                     {"p2", {0, 1, 0, 0}, 10}},
                    table);
    // p2 was handed in twice, with areas 50 and 10; the later, smaller one must not replace the
    // first.
    EXPECT_EQ(table.at("p2").area, 50);
    // Each group is given as one hash: p2 stands for itself and q1, and p1 for itself.
    EXPECT_EQ(clusterFaces(table, 0.65), (QStringList{"p2", "p1"}));
}

class RealFaceRegistryTest : public FaceRegistryTest {
protected:
    // The base SetUp is deliberately not called, so the installed models bring their own
    // descriptors and width. A fatal failure here keeps GoogleTest from running the test body.
    void SetUp() override
    {
        const auto installed = test::installBuiltModels(
            support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
        ASSERT_TRUE(installed) << installed.error().toStdString();
    }
};

TEST_F(RealFaceRegistryTest, PhotosClipsAndFilesThatAreNotPictures)
{
    FaceRegistry r(support.path(), "anna");
    const std::atomic_bool cancel = false;
    const auto photo = r.facesInFile(skimageData + "astronaut.png", cancel);
    ASSERT_TRUE(photo) << photo.error().text().toStdString();
    ASSERT_EQ(photo->size(), 1);
    const QString face = photo->front();
    EXPECT_TRUE(QFileInfo::exists(FaceRegistry::thumbnailPath(support.path(), face)));
    // The width now comes from the real embedder, not from the four-value descriptor.
    EXPECT_EQ(r.loadVector(face)->size(), 1024u);

    // A clip of the astronaut (the picture shown for two seconds) finds a face that matches.
    const QString clip = support.file("astronaut.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t", "2", "-r",
                            "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", clip});
    // This is also false when ffmpeg cannot be started, so a machine without it fails here.
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    const auto fromClip = r.facesInFile(clip, cancel);
    ASSERT_TRUE(fromClip) << fromClip.error().text().toStdString();
    ASSERT_GE(fromClip->size(), 1);
    ASSERT_TRUE(r.bind("Astronaut", {face}));
    // Scaling and video compression alter the pixels, so the clip's face is compared by its vector
    // and not by its hash.
    const auto matched = r.matchPeople({*r.loadVector(fromClip->front())}, r.loadPeople());
    EXPECT_TRUE(matched.contains("Astronaut"));

    // The face step of suggestions on the clip's sampled frames names the person, and the
    // suggester offers the person's tag from the source "face".
    setCurrentProfileSlug("anna");
    const auto frames = FrameSampler::sampleFrames(clip, std::nullopt, 40, cancel);
    ASSERT_TRUE(frames);
    // The recogniser gets the folder but no profile; it finds the people through the current slug,
    // which is why that is set beforehand.
    PeopleRecogniser recogniser(support.path());
    const auto recognised = recogniser.recognise(*frames, cancel);
    EXPECT_FALSE(recognised.faces.isEmpty());
    ASSERT_TRUE(recognised.people.contains("Astronaut"));
    EXPECT_GE(recognised.people.at("Astronaut"), 0.65);
    TagSuggester::Inputs inputs;
    inputs.frames = {{1.f, 0.f}}; // the frame vectors of the clip; no other source speaks here
    inputs.faces = recognised.people;
    const auto ideas = TagSuggester::suggest(inputs);
    ASSERT_EQ(ideas.size(), 1u);
    EXPECT_EQ(ideas[0].tag, "Astronaut");
    EXPECT_EQ(ideas[0].source, "face");
    setCurrentProfileSlug("");
    // The same recogniser follows the emptied slug at once and names nobody.
    EXPECT_TRUE(recogniser.recognise(*frames, cancel).people.empty());

    const QString text = support.file("notes.jpg");
    test::writeAll(text, "these are notes, not a picture");
    // The name passes for a picture, so the failure comes from reading it, and it is an error and
    // not an empty list of faces.
    EXPECT_EQ(r.facesInFile(text, cancel).error().text(), "could not read the image at " + text);
    const QString txt = support.file("notes.txt");
    test::writeAll(txt, "notes");
    EXPECT_EQ(r.setPhoto("Anna", txt, cancel).error().text(), txt + " is not an image");
    EXPECT_EQ(r.setPhoto("Anna", support.file("gone.png"), cancel).error().text(),
              "there is no file at " + support.file("gone.png"));
    // A picture without a face changes nothing.
    QImage plain(64, 64, QImage::Format_RGB32);
    plain.fill(Qt::gray);
    plain.save(support.file("plain.png"));
    // Success with an empty optional means that no face was found. An error would make value()
    // throw, so the two cannot be confused.
    EXPECT_EQ(r.setPhoto("Anna", support.file("plain.png"), cancel).value(), std::optional<QString>());
    // The same photo gives the same hash as before, so choosing it again creates no second face.
    EXPECT_EQ(r.setPhoto("Astronaut", skimageData + "astronaut.png", cancel).value(), face);

    test::TempFolder empty;
    FaceRegistry bare(empty.path(), "anna");
    EXPECT_EQ(bare.facesInFile(skimageData + "astronaut.png", cancel).error().text(),
              "the face models are not installed: the BlazeFace face detector (" +
                  empty.file("tags/yunet.mlmodelc") + ") and the FaceRes face recogniser (" +
                  empty.file("tags/sface.mlmodelc") + ") are missing");
}

} // namespace
