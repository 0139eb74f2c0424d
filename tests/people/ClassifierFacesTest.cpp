// Faces the classifier's face step finds in a video are noted in the face index under the video
// they came from, as those found when adding a person are: a face seen only in hidden videos then
// stays out of sight while the hidden list is locked. With the real faces pack, a named person is
// placed in the frames she appears in.

#include "people/ClassifierFaces.h"

#include "TestSupport.h"
#include "library/HiddenLock.h"
#include "library/Library.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceDetector.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"

#include <QJsonArray>
#include <thread>

using namespace brc;
using namespace brc::test;

namespace {

LocalClassifier::FaceFinder finding(std::optional<LocalClassifier::FoundFaces> answer)
{
    return [answer](const std::vector<FrameSampler::SampledFrame>&, const QString&, const QString&) {
        return answer;
    };
}

} // namespace

TEST(ClassifierFaces, OnlyFacesFoundAreTold)
{
    struct Case {
        const char* what;
        std::optional<LocalClassifier::FoundFaces> answer;
        QStringList told;
    } cases[] = {
        {"two faces", LocalClassifier::FoundFaces{{"h1", "h2"}, {{"Anna", 0.8}}, {}}, {"h1", "h2"}},
        {"no face", LocalClassifier::FoundFaces{}, {}},
        {"finding failed", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        QStringList told;
        QString where;
        const auto find =
            tellingFacesSeen(finding(c.answer), [&](const QStringList& hashes, const QString& video) {
                told = hashes;
                where = video;
            });
        const auto found = find({}, "anna", "/v/a.mp4");
        // The classifier gets the finder's answer unchanged.
        ASSERT_EQ(found.has_value(), c.answer.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->hashes, c.answer->hashes) << c.what;
        }
        EXPECT_EQ(told, c.told) << c.what;
        EXPECT_EQ(where, c.told.isEmpty() ? QString() : QString("/v/a.mp4")) << c.what;
    }
}

TEST(ClassifierFaces, FacesFoundOnTheWorkerAreRecordedWithTheirVideo)
{
    TempFolder support;
    writeAll(support.file("state.json"), R"({"person": "Anna", "askProfileAtStartup": false})");
    Library library{support.path()};
    PeopleController people{[](const QString&, const QString&) {}};
    people.attachLibrary(library);
    FaceStore* faces = people.faceStore();
    ASSERT_NE(faces, nullptr);
    ASSERT_FALSE(faces->profile().isEmpty());

    const QString video = support.file("clips/a.mp4");
    const auto find = tellingFacesSeen(finding(LocalClassifier::FoundFaces{{"h1", "h2"}, {}, {}}),
                                       facesSeenByPeople(&people));
    // The classifier calls its finder on a worker of its own.
    std::thread worker([&] { find({}, "anna", video); });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return faces->faceVideos().size() == 2; }));
    const QJsonObject index = readObject(support.file("face_index.json"));
    EXPECT_EQ(index.value("h1").toArray(), QJsonArray{video});
    EXPECT_EQ(index.value("h2").toArray(), QJsonArray{video});

    // Hidden, with the list locked: its faces are out of sight.
    EXPECT_TRUE(faces->isFaceShown("h1"));
    library.hideVideos({video});
    ASSERT_FALSE(library.lock()->isUnlocked());
    EXPECT_FALSE(faces->isFaceShown("h1"));
    EXPECT_TRUE(faces->thumbnailUrl("h1").isEmpty());
}

TEST(ClassifierFaces, ANamedPersonIsFoundInTheFramesSheAppearsIn)
{
    TempFolder support;
    const auto installed = installBuiltModels(
        support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
    ASSERT_TRUE(installed) << installed.error().toStdString();
    const QString picture = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    {
        FaceRegistry registry(support.path(), "anna");
        const std::atomic_bool cancel = false;
        const auto faces = registry.facesInFile(picture, cancel);
        ASSERT_TRUE(faces);
        ASSERT_FALSE(faces->isEmpty());
        ASSERT_TRUE(registry.bind("Eileen", {faces->first()}));
    }
    // An empty room, then the astronaut.
    QImage room(384, 384, QImage::Format_RGB888);
    room.fill(QColor(90, 90, 90));
    const QImage astronaut =
        QImage(picture).convertToFormat(QImage::Format_RGB888).scaled(384, 384, Qt::IgnoreAspectRatio);
    const std::vector<FrameSampler::SampledFrame> frames{{0, 0.0, room}, {1, 1.5, astronaut}};

    const auto found = classifierFaceFinder(support.path())(frames, "anna", "/videos/v.mp4");
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->people.contains("Eileen"));
    ASSERT_EQ(found->frames.size(), 1u);
    EXPECT_EQ(found->frames.front().at, 1.5);
    EXPECT_EQ(found->frames.front().people.at("Eileen"), found->people.at("Eileen"));
}
