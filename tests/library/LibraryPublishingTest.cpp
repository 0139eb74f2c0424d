// The library's side of share publishing: the quiet period after tag saves, the
// publish that clears tagsDirty only for a clean result of the same profile, and the manifest
// fields a publish writes. A stand-in writer plays the share writer of the profiles subsystem.

#include "LibraryHarness.h"
#include "library/ProfileBundle.h"
#include "library/SharePublisher.h"
#include "library/TagNames.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace brc;
using namespace brc::test;

namespace {

const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString onShare = QStringLiteral("/Volumes/Share/clips/a.mp4");

// Records every request, answers with `answer`, and can hold a publish until released.
class StandInWriter final : public SharePublisher {
public:
    PublishResult publish(const PublishRequest& request) override
    {
        std::unique_lock lock(m_mutex);
        requests.push_back(request);
        startTimes.push_back(std::chrono::steady_clock::now());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding; });
        return answer;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return int(requests.size());
    }
    void setAnswer(PublishResult result)
    {
        std::lock_guard lock(m_mutex);
        answer = std::move(result);
    }

    std::vector<PublishRequest> requests;
    std::vector<std::chrono::steady_clock::time_point> startTimes;
    PublishResult answer{{{"Share", 1}}, {}};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
};

// Runs the event loop for a while.
void pump(int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

class LibraryPublishing : public LibraryHarness {
protected:
    void TearDown() override
    {
        writer->release();
        if (library)
            waitUntil([&] { return !library->isPublishing(); });
        LibraryHarness::TearDown();
    }

    // `quiet` is the quiet period; tests that publish by hand make it too long to fire.
    Library& openPublishing(int quiet = interval, const TagStore& store = {{b, {"dog"}}})
    {
        Library& lib = open(store);
        ProfileBundle::ensureManifest("Anna", QString("Anna"), lib.device(), folder().path());
        lib.setSharePublisher(writer);
        lib.setAutoPublishInterval(quiet);
        QObject::connect(&lib, &Library::publishFinished,
                         [this](bool accepted) { finished.push_back(accepted); });
        return lib;
    }
    std::optional<ProfileBundle::Manifest> manifest() const
    {
        return ProfileBundle::readManifest("Anna", folder().path());
    }
    bool waitForFinished(size_t count)
    {
        return waitUntil([&] { return finished.size() >= count; });
    }

    static constexpr int interval = 400;
    static constexpr int manual = 600000;
    std::shared_ptr<StandInWriter> writer = std::make_shared<StandInWriter>();
    std::vector<bool> finished;
};

} // namespace

TEST_F(LibraryPublishing, TheQuietPeriodIsEightSeconds)
{
    EXPECT_EQ(open().autoPublishInterval(), 8000);
}

TEST_F(LibraryPublishing, ABurstOfSavesPublishesOnceAfterTheLastOne)
{
    Library& lib = openPublishing();
    lib.addTag("one", {b});
    pump(100);
    lib.addTag("two", {b});
    pump(100);
    const auto lastSave = std::chrono::steady_clock::now(); // just before the save starts the timer
    lib.addTag("three", {onShare});
    EXPECT_TRUE(lib.autoPublishPending());
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());

    ASSERT_TRUE(waitForFinished(1));
    pump(interval + 200);
    ASSERT_EQ(writer->started(), 1);
    EXPECT_GE(writer->startTimes[0] - lastSave, std::chrono::milliseconds(interval));
    EXPECT_EQ(finished, std::vector<bool>{true});

    // The writer got this device's tags on shares, grouped under the share; the local video
    // stays out.
    const PublishRequest& request = writer->requests[0];
    EXPECT_EQ(request.profile, "Anna");
    EXPECT_EQ(request.device, lib.device());
    EXPECT_EQ(show(request.tags), show(TagStore{{"Share/clips/a.mp4", {"three"}}}));
    EXPECT_EQ(show(request.byShare.keys()), show({"Share"}));
    EXPECT_EQ(show(request.byShare.value("Share")), show(TagStore{{"Share/clips/a.mp4", {"three"}}}));

    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_TRUE(lib.publishedClean());
    EXPECT_FALSE(lib.isPublishing());
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_NEAR(lib.lastPublishedAt(), now, 5);
    ASSERT_TRUE(manifest().has_value());
    EXPECT_EQ(manifest()->lastPublishedAt, lib.lastPublishedAt());
    EXPECT_EQ(manifest()->publishedClean, std::optional<bool>(true));
    EXPECT_EQ(manifest()->name, "Anna"); // every other field kept
}

TEST_F(LibraryPublishing, ASaveDuringAPublishPublishesAgain)
{
    Library& lib = openPublishing();
    writer->hold();
    lib.addTag("one", {onShare});
    ASSERT_TRUE(waitUntil([&] { return writer->started() == 1; }));
    EXPECT_TRUE(lib.isPublishing());

    lib.addTag("two", {onShare});
    writer->release();
    ASSERT_TRUE(waitForFinished(2));
    // The first result came back for tags that had changed meanwhile.
    EXPECT_EQ(finished, (std::vector<bool>{false, true}));
    ASSERT_EQ(writer->started(), 2);
    EXPECT_EQ(show(writer->requests[0].tags.value("Share/clips/a.mp4")), show({"one"}));
    EXPECT_EQ(show(writer->requests[1].tags.value("Share/clips/a.mp4")), show({"one", "two"}));
    EXPECT_FALSE(lib.tagsDirty());
    EXPECT_TRUE(lib.publishedClean());
}

TEST_F(LibraryPublishing, APublishThatWroteNothingOrCameBackWithNotesStaysDirty)
{
    struct Case {
        const char* what;
        PublishResult answer;
        bool stamped;
    };
    const Case cases[] = {
        {"no share mounted", {{}, {}}, false},
        {"refused", {{}, {{"Share", "not mounted"}}}, false},
        {"partly written", {{{"Share", 2}}, {{"Other", "write refused"}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        finished.clear();
        writer->setAnswer(c.answer);
        Library& lib = openPublishing(manual);
        const double before = manifest() ? manifest()->lastPublishedAt : 0;
        lib.addTag(QString("tag ") + c.what, {b});
        lib.publishIfDirty();
        ASSERT_TRUE(waitForFinished(1));
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_TRUE(lib.tagsDirty());
        EXPECT_FALSE(lib.publishedClean());
        EXPECT_FALSE(lib.isPublishing());
        EXPECT_EQ(lib.lastPublishedAt() > 0, c.stamped);
        ASSERT_TRUE(manifest().has_value());
        EXPECT_EQ(manifest()->publishedClean, std::optional<bool>(false));
        EXPECT_EQ(manifest()->lastPublishedAt != before, c.stamped);
    }
}

TEST_F(LibraryPublishing, AResultForAProfileThatIsNoLongerOpenIsIgnored)
{
    Library& lib = openPublishing(manual);
    writer->hold();
    lib.addTag("one", {b});
    lib.publishIfDirty();
    ASSERT_TRUE(waitUntil([&] { return writer->started() == 1; }));

    lib.setPerson("Bob");
    EXPECT_FALSE(lib.isPublishing());
    writer->release();
    ASSERT_TRUE(waitForFinished(1));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());
    EXPECT_EQ(lib.lastPublishedAt(), 0);
    // Anna's own manifest records her publish, as not clean.
    ASSERT_TRUE(manifest().has_value());
    EXPECT_GT(manifest()->lastPublishedAt, 0);
    EXPECT_EQ(manifest()->publishedClean, std::optional<bool>(false));
}

// The publish's snapshot of the tags is let go of on its worker, before the result comes back:
// once the tags were edited, it is the last copy of the whole table, and freeing a large one
// would hold the window.
TEST_F(LibraryPublishing, ASnapshotEditedAwayIsLetGoOfBeforeTheResultComesBack)
{
    Library& lib = openPublishing(manual);
    lib.addTag("only in the publish", {b});
    writer->hold();
    lib.publishIfDirty();
    ASSERT_TRUE(waitUntil([&] { return writer->started() == 1; }));
    lib.waitForSaves();
    const std::uint32_t held = TagNames::heldCount();
    // Edited back while the publish writes: no store but the publish's snapshot had the spelling.
    lib.removeTag("only in the publish", {b});
    lib.dropUndo();
    lib.waitForSaves();
    EXPECT_EQ(TagNames::heldCount(), held - 1) << "the snapshot still holds the edited tag";
    writer->release();
    ASSERT_TRUE(waitForFinished(1));
    // Changed since the snapshot: published again later.
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.publishedClean());
}

TEST_F(LibraryPublishing, PublishesRunOneAfterAnother)
{
    Library& lib = openPublishing(manual);
    writer->hold();
    std::vector<int> order;
    lib.publishShareTags([&](const PublishResult&) { order.push_back(1); });
    lib.publishShareTags([&](const PublishResult&) { order.push_back(2); });
    ASSERT_TRUE(waitUntil([&] { return writer->started() == 1; }));
    pump(100);
    EXPECT_EQ(writer->started(), 1);
    writer->release();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(writer->started(), 2);
}

TEST_F(LibraryPublishing, NothingIsPublishedWithoutChangesAWriterOrAProfile)
{
    Library& lib = openPublishing();
    lib.publishIfDirty(); // nothing changed since the start
    pump(50);
    EXPECT_EQ(writer->started(), 0);

    lib.setSharePublisher(nullptr);
    lib.addTag("one", {b});
    lib.publishIfDirty();
    pump(50);
    EXPECT_TRUE(lib.tagsDirty());
    EXPECT_FALSE(lib.isPublishing());

    writeState("");
    Library& closed = start();
    closed.setSharePublisher(writer);
    closed.scheduleAutoPublish();
    EXPECT_FALSE(closed.autoPublishPending());
    bool answered = false;
    closed.publishShareTags([&](const PublishResult& result) {
        answered = true;
        EXPECT_EQ(result, PublishResult{});
    });
    EXPECT_TRUE(answered); // at once
    EXPECT_EQ(writer->started(), 0);
}

TEST_F(LibraryPublishing, OtherProfilesTagFiles)
{
    for (const char* slug : {"bob", "anna", "carol"})
        QDir().mkpath(folder().file(QString("profiles/%1.brcprofile").arg(slug)));
    Library& lib = open();
    auto file = [&](const char* slug) {
        return Library::ProfileTagFile{slug, bundleFile("tags.json", slug)};
    };
    EXPECT_EQ(lib.otherProfileTagFiles(), (QList<Library::ProfileTagFile>{file("bob"), file("carol")}));

    writeState("");
    EXPECT_EQ(start().otherProfileTagFiles(),
              (QList<Library::ProfileTagFile>{file("anna"), file("bob"), file("carol")}));
}

// The writer gets the videos of each share under their whole keys; local files (and a key with
// no share) stay out. A store whose every video lies on one share is handed over as it stands,
// not copied.
TEST(GroupingByShare, EachShareGetsItsVideosAndAStoreOnOneShareIsNotCopied)
{
    const TagStore mixed{{"Media/a.mp4", {"Beach"}},   {"NAS/b.mp4", {"Dog"}},   {"Media/c/d.mp4", {}},
                         {"/home/u/e.mp4", {"Local"}}, {"Loose", {"No folder"}}, {"", {"Nameless"}}};
    EXPECT_EQ(groupByShare(mixed),
              (QHash<QString, TagStore>{{"Media", {{"Media/a.mp4", {"Beach"}}, {"Media/c/d.mp4", {}}}},
                                        {"NAS", {{"NAS/b.mp4", {"Dog"}}}},
                                        {"Loose", {{"Loose", {"No folder"}}}}}));
    EXPECT_EQ(show(shareEntriesOf(TagTable(mixed))),
              show(TagStore{{"Media/a.mp4", {"Beach"}},
                            {"NAS/b.mp4", {"Dog"}},
                            {"Media/c/d.mp4", {}},
                            {"Loose", {"No folder"}}}));

    const TagStore oneShare{{"Media/a.mp4", {"Beach"}}, {"Media/b.mp4", {"Dog"}}};
    const QHash<QString, TagStore> grouped = groupByShare(oneShare);
    ASSERT_EQ(grouped.keys(), QStringList{"Media"});
    EXPECT_TRUE(grouped["Media"].isSharedWith(oneShare));
}
