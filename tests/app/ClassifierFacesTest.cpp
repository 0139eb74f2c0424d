// Faces the classifier's face step finds in a video are noted in the face index under the video
// they came from, as those found when adding a person are: a face seen only in hidden videos then
// stays out of sight while the hidden list is locked.

#include "app/ClassifierFaces.h"

#include "TestSupport.h"
#include "app/AppModel.h"
#include "library/HiddenLock.h"
#include "library/Library.h"
#include "people/FaceStore.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"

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
    MediaCache media{support.path()};
    AppModel app{[] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); }};
    app.attachLibrary(library, media);
    ASSERT_NE(app.faceStore(), nullptr);
    ASSERT_FALSE(app.faceStore()->profile().isEmpty());

    const QString video = support.file("clips/a.mp4");
    const auto find =
        tellingFacesSeen(finding(LocalClassifier::FoundFaces{{"h1", "h2"}, {}, {}}), facesSeenByPeople(&app));
    // The classifier calls its finder on a worker of its own.
    std::thread worker([&] { find({}, "anna", video); });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return app.faceStore()->faceVideos().size() == 2; }));
    const QJsonObject index = readObject(support.file("face_index.json"));
    EXPECT_EQ(index.value("h1").toArray(), QJsonArray{video});
    EXPECT_EQ(index.value("h2").toArray(), QJsonArray{video});

    // Hidden, with the list locked: its faces are out of sight.
    EXPECT_TRUE(app.faceStore()->isFaceShown("h1"));
    library.hideVideos({video});
    ASSERT_FALSE(library.lock()->isUnlocked());
    EXPECT_FALSE(app.faceStore()->isFaceShown("h1"));
    EXPECT_TRUE(app.faceStore()->thumbnailUrl("h1").isEmpty());
}
