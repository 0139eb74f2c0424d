// Publishing this device's tags: which shares get a file, what it holds, the notes for shares not
// written, the removals it writes so that untagging travels, and the published state.

#include "SharingHarness.h"
#include "library/ProfileBundle.h"
#include "sharing/ShareFiles.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace brc::detail {
extern int (*renameCall)(const char*, const char*);
} // namespace brc::detail

using namespace brc;
using namespace brc::test;

namespace {

// Each file put in place by a rename, with the pair that the stamps file on the share named at
// that moment and the pair of the content being put in place.
struct Landing {
    std::string name;
    std::string stampsNamed; // "<bytes> <sha256>", or "none"
    std::string landing;
};
std::vector<Landing> landings;

std::string shown(const StampsPair& pair)
{
    return QString("%1 %2").arg(pair.bytes).arg(pair.sha256).toStdString();
}

std::string pairNamedIn(const QString& stampsPath)
{
    const QJsonObject pair =
        QJsonDocument::fromJson(readAll(stampsPath)).object().value(".").toObject().value("pair").toObject();
    if (pair.isEmpty())
        return "none";
    return shown({qint64(pair.value("bytes").toDouble()), pair.value("sha256").toString()});
}

int recordingRename(const char* from, const char* to)
{
    const QFileInfo target(QFile::decodeName(to));
    landings.push_back({target.fileName().toStdString(), pairNamedIn(target.path() + "/stamps-studio.json"),
                        shown(stampsPairOf(readAll(QFile::decodeName(from))))});
    return ::rename(from, to);
}

class Publishing : public SharingHarness {};

} // namespace

// The device that published such a file was never told that nobody could read it.
TEST_F(Publishing, ADeviceWhoseFileWouldNameTooManyVideosPublishesTheNewestAndIsToldOnce)
{
    Device a("studio", {share("Media")});
    a.exchange->setMaxEntriesPerFile(3);
    QStringList told;
    QObject::connect(a.exchange.get(), &ShareExchange::publishedInPart,
                     [&](const QStringList& notes) { told += notes; });
    double now = 1'800'000'000;
    a.exchange->stamps().setClock([&] { return now; });
    for (const QString name : {"a", "b", "c", "d", "e"}) {
        now += 10;
        a.tag("Media/" + name + ".mov", {"Dog"});
    }
    a.publish();
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told,
              QStringList{"Media: a share file may name at most 3 videos and this device's would name 5 "
                          "there; the 2 changed longest ago were left out of it."});
    const TagStore first = readTagsFile(tagsFile("Media", "studio"));
    ASSERT_EQ(first.size(), 3);
    ASSERT_FALSE(first.contains("a.mov"));

    // Edited now, the video left out is the newest; told no more.
    now += 10;
    a.tag("Media/a.mov", {"Dog", "Cat"});
    a.publish();
    const TagStore second = readTagsFile(tagsFile("Media", "studio"));
    EXPECT_EQ(second.size(), 3);
    EXPECT_EQ(second.value("a.mov"), QStringList({"Dog", "Cat"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1);
}

TEST_F(Publishing, VideosOnThisComputerOnlyPublishNothing)
{
    Device a("studio", {share("Media")});
    a.tag("/home/anna/Videos/a.mp4", {"Beach"});
    const PublishResult result = a.publish();
    EXPECT_TRUE(result.written.isEmpty());
    EXPECT_TRUE(result.notes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tagsFile("Media", "studio")));
    EXPECT_EQ(ProfileBundle::readManifest("Anna", a.support.path())->lastPublishedAt, 0);
}

// The window title said "Edited" for good: a profile whose videos all lie on this computer never
// publishes cleanly, and opening a profile marked it unpublished, also after a relaunch with
// nothing edited. "Edited" stands only while the shares miss something of the profile.
TEST_F(Publishing, TheStatusSaysEditedOnlyWhileTheSharesMissSomething)
{
    Device a("studio", {});
    const auto status = [&] {
        return a.library->profileStatus(double(QDateTime::currentMSecsSinceEpoch()) / 1000).toStdString();
    };
    // The published state stored with the open profile, which the next start-up reads.
    const auto stored = [&] {
        const auto manifest = ProfileBundle::readManifest(a.library->person(), a.support.path());
        return manifest && manifest->publishedClean == true;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string status;
        bool stored;
    };
    const Step steps[] = {
        {"a fresh start", [] {}, "Anna", false},
        {"a tag on this computer", [&] { a.tag("/home/anna/a.mp4", {"Beach"}); }, "Anna", false},
        {"a relaunch", [&] { a.start(); }, "Anna", false},
        {"a fresh profile", [&] { a.profiles->newProfile("Ben"); }, "Ben", false},
        {"a tag on a share that is away", [&] { a.tag("Media/b.mov", {"Dog"}); }, "Ben \u2014 Edited", false},
        {"a relaunch with that change still unpublished", [&] { a.start(); }, "Ben \u2014 Edited", false},
        {"the share back and published",
         [&] {
             a.table->set({share("Media")});
             a.publish();
         },
         "Ben \u2014 Published just now", true},
        {"the share away, another profile opened and this one again",
         [&] {
             a.table->set({});
             a.open("Anna");
             a.open("Ben");
         },
         "Ben \u2014 Published just now", true},
        {"a relaunch with nothing edited", [&] { a.start(); }, "Ben \u2014 Published just now", true},
        {"a change made with the share away", [&] { a.tag("Media/c.mov", {"Cat"}); }, "Ben \u2014 Edited",
         false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(status(), step.status) << "after " << step.what;
        EXPECT_EQ(stored(), step.stored) << "after " << step.what;
    }
}

TEST_F(Publishing, EachShareGetsItsOwnVideosAndAShareNotMountedGetsANote)
{
    Device a("Studio Mac", {share("Media")});
    a.tag("Media/b.mov", {"Dog", "4 Stars"});
    a.tag("Media/sub/a.mov", {"Beach"});
    a.tag("Archive/c.mov", {"Snow"});
    a.tag("/home/anna/d.mov", {"Cat"});
    const PublishResult result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Media", 2}}));
    EXPECT_EQ(result.notes, (QList<std::pair<QString, QString>>{{"Archive", "not mounted"}}));
    EXPECT_FALSE(a.library->publishedClean());
    EXPECT_GT(a.library->lastPublishedAt(), 0);

    const QString file = tagsFile("Media", "studio-mac");
    EXPECT_EQ(readAll(file), "{\n    \"b.mov\": [\n        \"Dog\",\n        \"4 Stars\"\n    ],\n"
                             "    \"sub/a.mov\": [\n        \"Beach\"\n    ]\n}\n");
}

TEST_F(Publishing, AllSharesWrittenLeaveTheProfileCleanAndTheOlderSingleFileGoes)
{
    Device a("studio", {share("Media")});
    writeAll(onShare("Media", ".Brindlecast/tags.json"), "{}");
    a.tag("Media/a.mov", {"Beach"});
    EXPECT_EQ(a.publish().written, (QList<std::pair<QString, int>>{{"Media", 1}}));
    EXPECT_TRUE(a.library->publishedClean());
    EXPECT_FALSE(QFileInfo::exists(onShare("Media", ".Brindlecast/tags.json")));
    const auto manifest = ProfileBundle::readManifest("Anna", a.support.path());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->publishedClean, true);
    EXPECT_GT(manifest->lastPublishedAt, 0);
}

// Untagging used to remove the video from the file, so the other devices kept their copy of the
// tags and gave it back at the next collect.
TEST_F(Publishing, AVideoUntaggedHereIsWrittenWithAnEmptyList)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    a.tag("Media/b.mov", {"Dog"});
    a.publish();
    a.library->removeTag("Beach", {pathFromVideoKey("Media/a.mov")});
    const PublishResult result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Media", 1}}));
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio"))),
              show(TagStore{{"a.mov", {}}, {"b.mov", {"Dog"}}}));
    EXPECT_TRUE(a.library->publishedClean());

    // The removal stays in the file for the devices that have not collected it yet.
    a.tag("Media/b.mov", {"Dog", "Cat"});
    a.publish();
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio"))),
              show(TagStore{{"a.mov", {}}, {"b.mov", {"Dog", "Cat"}}}));
}

// The last tagged video of a share untagged: no tagged video names the share any more, and the
// share used to be left alone, holding the removed tags.
TEST_F(Publishing, AShareNoVideoNamesAnyMoreGetsItsRemovalsAndIsNotCleanUntilThen)
{
    Device a("studio", {share("Media"), share("Archive")});
    a.tag("Media/a.mov", {"Beach"});
    a.tag("Archive/old.mov", {"Snow"});
    a.publish();
    a.library->removeTag("Snow", {pathFromVideoKey("Archive/old.mov")});

    // Archive is away: the removal cannot be written, so the profile is not clean.
    a.table->set({share("Media")});
    PublishResult result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Media", 1}}));
    EXPECT_EQ(result.notes, (QList<std::pair<QString, QString>>{{"Archive", "not mounted"}}));
    EXPECT_FALSE(a.library->publishedClean());
    EXPECT_EQ(show(readTagsFile(tagsFile("Archive", "studio"))), show(TagStore{{"old.mov", {"Snow"}}}));

    // Back again: the removal is written and the profile is clean.
    a.table->set({share("Media"), share("Archive")});
    result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Archive", 0}, {"Media", 1}}));
    EXPECT_TRUE(result.notes.isEmpty());
    EXPECT_TRUE(a.library->publishedClean());
    EXPECT_EQ(show(readTagsFile(tagsFile("Archive", "studio"))), show(TagStore{{"old.mov", {}}}));

    // From then on the share is left alone: its file holds nothing to take back.
    setModified(tagsFile("Archive", "studio"), 1000);
    result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Media", 1}}));
    EXPECT_EQ(QFileInfo(tagsFile("Archive", "studio")).lastModified().toSecsSinceEpoch(), 1000);
}

// The videos it gave a list get their removals. One it already gave an empty list, which no
// record here stands behind, is not written again: that removal took off no list this device held.
TEST_F(Publishing, AFileThisDeviceLeftOnAMountedShareIsFoundWithoutAnyRecord)
{
    Device a("studio", {share("Media"), share("Archive")});
    writeTagsFile(tagsFile("Archive", "studio"), {{"old.mov", {"Snow"}}, {"gone.mov", {}}}, 1000);
    a.tag("Media/a.mov", {"Beach"});
    const PublishResult result = a.publish();
    EXPECT_EQ(result.written, (QList<std::pair<QString, int>>{{"Archive", 0}, {"Media", 1}}));
    EXPECT_EQ(show(readTagsFile(tagsFile("Archive", "studio"))), show(TagStore{{"old.mov", {}}}));
}

// A publish does not read back a file it wrote itself; one that changed on the share since (an
// older copy put back) is read again, so its videos still get their removals.
TEST_F(Publishing, AFileChangedOnTheShareSinceThisDeviceWroteItIsReadAgain)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    a.publish();
    writeTagsFile(tagsFile("Media", "studio"), {{"a.mov", {"Beach"}}, {"restored.mov", {"Snow"}}}, 1000);
    a.tag("Media/a.mov", {"Beach", "Sea"});
    a.publish();
    EXPECT_EQ(show(readTagsFile(tagsFile("Media", "studio"))),
              show(TagStore{{"a.mov", {"Beach", "Sea"}}, {"restored.mov", {}}}));
}

TEST_F(Publishing, AFileThatCannotBeWrittenGetsItsReasonAndPath)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    // A folder where the file should be.
    QDir().mkpath(tagsFile("Media", "studio"));
    const PublishResult result = a.publish();
    EXPECT_TRUE(result.written.isEmpty());
    ASSERT_EQ(result.notes.size(), 1);
    EXPECT_EQ(result.notes[0].first, "Media");
    EXPECT_TRUE(result.notes[0].second.endsWith(" — " + tagsFile("Media", "studio")))
        << result.notes[0].second.toStdString();
}

namespace {

// Holds a publish until released, to change things while it writes.
class HeldWriter final : public SharePublisher {
public:
    PublishResult publish(const PublishRequest&) override
    {
        std::unique_lock lock(mutex);
        started = true;
        changed.wait(lock, [&] { return released; });
        return {{{"Media", 1}}, {}};
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool hasStarted()
    {
        std::lock_guard lock(mutex);
        return started;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
};

} // namespace

TEST_F(Publishing, ADeviceRenamedWhileWritingLeavesTheProfileUnpublished)
{
    Device a("studio", {share("Media")});
    a.tag("Media/a.mov", {"Beach"});
    auto writer = std::make_shared<HeldWriter>();
    a.library->setSharePublisher(writer);
    std::optional<PublishResult> result;
    a.library->publishShareTags([&](const PublishResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return writer->hasStarted(); }));
    a.profiles->setDeviceName("Laptop");
    writer->release();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(a.library->publishedClean());
    EXPECT_TRUE(a.library->tagsDirty());
}

// A write killed on a share left its temporary file there for good. The next publish removes this
// device's leftovers in the profile folder; another device's are never touched.
TEST_F(Publishing, ThisDevicesLeftoversOnAShareAreRemovedAtTheNextPublish)
{
    Device a("studio", {share("Media")});
    const QString folder = onShare("Media", ".Brindlecast/anna/");
    const QStringList own{"tags-studio.json.999999.0A1B2C3D.tmp", "stamps-studio.json.999999.0A1B2C3D.tmp",
                          "tags-studio.json.999999.0A1B2C3D.keep"};
    const QStringList others{"tags-zeta.json.999999.0A1B2C3D.tmp", "tags-studio.json.notes"};
    for (const QString& name : own + others)
        writeAll(folder + name, QByteArray(1024, 'x'));
    a.tag("Media/a.mov", {"Beach"});
    EXPECT_TRUE(a.publish().notes.isEmpty());
    for (const QString& name : own)
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
}

// A file naming more videos than any reader takes was written whole, and every other device
// skipped it, this device's newest edits with it.
TEST(PublishingFile, AFileOverTheEntryBoundNamesTheListsChangedLast)
{
    QTemporaryDir root;
    const QHash<QString, TagStore> byShare{{"Media", TagStore{{"Media/a.mov", {"Beach"}},
                                                              {"Media/b.mov", {"Dog"}},
                                                              {"Media/c.mov", {"Cat"}},
                                                              {"Media/d.mov", {"Snow"}}}}};
    const StampedStore stamps{{"Media/a.mov", {{"Beach"}, {100, "studio"}}},
                              {"Media/b.mov", {{"Dog"}, {300, "studio"}}},
                              {"Media/c.mov", {{"Cat"}, {200, "studio"}}}};
    const ShareWrite write =
        writeShareTagsNow(byShare, "p/tags-studio.json", {}, ShareVolumes{{"Media", root.path(), true}},
                          nullptr, stamps, {}, 2);
    EXPECT_EQ(write.leftOut, (QList<std::pair<QString, qsizetype>>{{"Media", 2}}));
    EXPECT_EQ(write.result.written, (QList<std::pair<QString, int>>{{"Media", 2}}));
    EXPECT_EQ(readTagStore(root.filePath("p/tags-studio.json")),
              (TagStore{{"b.mov", {"Dog"}}, {"c.mov", {"Cat"}}}));
    const std::optional<StampedStore> published =
        decodeStampedStore(readAll(root.filePath("p/stamps-studio.json")));
    ASSERT_TRUE(published.has_value());
    QSet<QString> stamped(published->keyBegin(), published->keyEnd());
    stamped.remove(QString::fromLatin1(stampsPairMember)); // which tags file they go with
    EXPECT_EQ(stamped, (QSet<QString>{"b.mov", "c.mov"}));

    EXPECT_EQ(
        leftOutOfShareText("Media", 112000),
        "Media: a share file may name at most 500,000 videos and this device's would name 612,000 there; "
        "the 112,000 changed longest ago were left out of it.");
}

TEST(PublishingFile, KeysWhosePathInsideTheShareIsNotSafeAreLeftOut)
{
    QTemporaryDir root;
    const QHash<QString, TagStore> byShare{
        {"Media",
         TagStore{{"Media/a.mov", {"Beach"}}, {"Media/../escape.mov", {"Evil"}}, {"Other/b.mov", {"x"}}}}};
    const ShareWrite write =
        writeShareTagsNow(byShare, "tags/this.json", {}, ShareVolumes{{"Media", root.path(), true}});
    EXPECT_EQ(write.result.written, (QList<std::pair<QString, int>>{{"Media", 1}}));
    const auto file = readTagStore(root.filePath("tags/this.json"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, (TagStore{{"a.mov", {"Beach"}}}));
}

// A publish puts its two files together from the library's stores without copying them into one;
// what lands must be, byte for byte, what the encoders of a tags store and of a stamps store make
// of the same lists, and the stamps must name exactly the tags file beside them. Names and tags
// that escape, sort above the surrogates, or were changed since they were stamped, a removal, and
// a video only the previous file named.
TEST(PublishingFile, BothFilesHoldWhatTheirStoresEncodeToAndTheStampsNameTheTagsFile)
{
    QTemporaryDir root;
    const ShareVolumes volumes{{"Media", root.path(), true}};
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // above U+FFFF: a surrogate pair
    const TagStore given{
        {"Media/Été/clip.mov", {"Été", "naïve"}},
        {"Media/quote\"and\\back.mov", {"tab\there", "new\nline", QString(QChar(0x1f))}},
        {"Media/" + emoji + " party.mov", {emoji}},
        {QString::fromUtf8("Media/\xEF\xBF\xBD high.mov"), {QString(QChar(0xD800)) + "lone"}},
        {"Media/changed.mov", {"Old"}},
        {"Media/Z.mov", {"Upper"}},
        {"Media/a.mov", {"lower"}}};
    const StampedStore stamps{{"Media/Été/clip.mov", {{"Été", "naïve"}, {1700000000.25, "studio"}}},
                              {"Media/changed.mov", {{"New", "Newer"}, {1700000001, "laptop \"2\""}}},
                              {"Media/gone.mov", {{}, {1700000002.5, "studio"}}},
                              {"Other/x.mov", {{}, {1700000003, "studio"}}}};
    // The previous file names a video that has no tags now.
    TagStore before = given;
    before.insert("Media/previous.mov", {"Was"});
    ASSERT_TRUE(writeShareTagsNow({{"Media", before}}, "p/tags-studio.json", {}, volumes, nullptr, stamps)
                    .result.notes.isEmpty());
    const ShareWrite write =
        writeShareTagsNow({{"Media", given}}, "p/tags-studio.json", {}, volumes, nullptr, stamps);
    ASSERT_TRUE(write.result.notes.isEmpty());

    TagStore members;
    StampedStore stamped;
    for (auto it = given.cbegin(); it != given.cend(); ++it) {
        const StampedList list = stamps.value(it.key(), {*it, {}});
        members.insert(it.key().sliced(6), list.tags);
        stamped.insert(it.key(), list);
    }
    for (const QString& key : {QString("Media/gone.mov"), QString("Media/previous.mov")}) {
        const StampedList list = stamps.value(key, {{}, {}});
        members.insert(key.sliced(6), {});
        stamped.insert(key, {{}, list.stamp});
    }
    const QByteArray tagsBytes = readAll(root.filePath("p/tags-studio.json"));
    EXPECT_EQ(tagsBytes.toStdString(), encodeTagStore(members, true).toStdString());
    EXPECT_EQ(readAll(root.filePath("p/stamps-studio.json")).toStdString(),
              encodeStampedStore(stamped, 6, stampsPairOf(tagsBytes)).toStdString());
    EXPECT_EQ(write.result.written, (QList<std::pair<QString, int>>{{"Media", 7}}));
}

// Large files are sorted in parts and their stamps encoded beside the tags file: whatever the size,
// both files hold exactly what their stores encode to, in code-point order.
TEST(PublishingFile, FilesOfAnySizeHoldWhatTheirStoresEncodeTo)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    for (const int videos : {1, 2, 19999, 20000, 20001, 45001}) {
        SCOPED_TRACE(videos);
        QTemporaryDir root;
        const ShareVolumes volumes{{"Media", root.path(), true}};
        QRandomGenerator random{quint32(videos)};
        TagStore given;
        StampedStore stamps;
        TagStore members;
        StampedStore stamped;
        while (given.size() < videos) {
            // Keys with long shared prefixes, characters past U+FFFF and just below U+E000.
            const int n = int(random.bounded(1000000));
            QString name = QString("%1/event %2/clip %3").arg(2000 + n % 9).arg(n % 97).arg(n);
            if (n % 5 == 0)
                name += emoji;
            if (n % 7 == 0)
                name += QChar(0xFF01);
            const QString key = "Media/" + name + ".mov";
            const QStringList tags{QString("tag %1").arg(n % 13)};
            given.insert(key, tags);
            StampedList list{tags, {}};
            if (n % 3 == 0) {
                list.stamp = {1700000000.0 + n, "studio"};
                stamps.insert(key, list);
            }
            members.insert(key.sliced(6), tags);
            stamped.insert(key, list);
        }
        const ShareWrite write =
            writeShareTagsNow({{"Media", given}}, "p/tags-studio.json", {}, volumes, nullptr, stamps);
        ASSERT_TRUE(write.result.notes.isEmpty());
        const QByteArray tagsBytes = readAll(root.filePath("p/tags-studio.json"));
        EXPECT_TRUE(tagsBytes == encodeTagStore(members, true));
        EXPECT_TRUE(readAll(root.filePath("p/stamps-studio.json")) ==
                    encodeStampedStore(stamped, 6, stampsPairOf(tagsBytes)));
    }
}

// The tags file is made before the stamps file that names it, but lands only once the stamps
// file naming exactly its bytes is in place: a reader never meets a tags file newer than its stamps.
TEST(PublishingFile, TheTagsFileLandsAfterTheStampsFileThatNamesIt)
{
    QTemporaryDir root;
    const ShareVolumes volumes{{"Media", root.path(), true}};
    landings.clear();
    detail::renameCall = recordingRename;
    for (const QString& tag : {QString("Beach"), QString("Snow")})
        ASSERT_TRUE(writeShareTagsNow({{"Media", TagStore{{"Media/a.mov", {tag}}, {"Media/b.mov", {"Dog"}}}}},
                                      "p/tags-studio.json", {}, volumes)
                        .result.notes.isEmpty());
    detail::renameCall = ::rename;
    ASSERT_EQ(landings.size(), 4u);
    for (size_t publish = 0; publish < 2; ++publish) {
        const Landing& stamps = landings[2 * publish];
        const Landing& tags = landings[2 * publish + 1];
        EXPECT_EQ(stamps.name, "stamps-studio.json");
        EXPECT_EQ(tags.name, "tags-studio.json");
        EXPECT_EQ(tags.stampsNamed, tags.landing) << "publish " << publish;
    }
}

// The tags file is made before the stamps file that names it but lands after it. A publish killed
// at any moment leaves each file whole, and the stamps name the tags file beside them, or the one
// their own write was about to put in place; never an older one.
TEST(PublishingFile, APublishKilledAtAnyMomentLeavesBothFilesWholeAndTheStampsNeverBehind)
{
    QTemporaryDir root;
    const ShareVolumes volumes{{"Media", root.path(), true}};
    const QString tagsPath = root.filePath("p/tags-studio.json");
    const QString stampsPath = root.filePath("p/stamps-studio.json");
    // Round n tags every video "round n", stamped at second n.
    const auto publish = [&](int n) {
        TagStore tags;
        StampedStore stamps;
        for (int i = 0; i < 3000; ++i) {
            const QString key = QString("Media/%1/clip %2.mov").arg(i / 100).arg(i);
            const QStringList list{"Beach", QString("round %1").arg(n)};
            tags.insert(key, list);
            stamps.insert(key, {list, {double(n), "studio"}});
        }
        return writeShareTagsNow({{"Media", tags}}, "p/tags-studio.json", {}, volumes, nullptr, stamps);
    };
    ASSERT_TRUE(publish(0).result.notes.isEmpty());
    int round = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (int n = round + 1;; ++n)
                publish(n);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(20000, 200000)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        const QByteArray tagsBytes = readAll(tagsPath);
        const std::optional<TagStore> tags = decodeTagStore(tagsBytes);
        ASSERT_TRUE(tags.has_value()) << "kill " << kill;
        ASSERT_EQ(tags->size(), 3000);
        round = tags->cbegin()->last().sliced(6).toInt();
        for (const QStringList& list : *tags)
            ASSERT_EQ(list, (QStringList{"Beach", QString("round %1").arg(round)})) << "kill " << kill;

        const QByteArray stampsBytes = readAll(stampsPath);
        const std::optional<StampedStore> stamps = decodeStampedStore(stampsBytes);
        ASSERT_TRUE(stamps.has_value()) << "kill " << kill;
        const double stampedRound = stamps->value("0/clip 0.mov").stamp.at;
        const QJsonObject pair =
            QJsonDocument::fromJson(stampsBytes).object().value(".").toObject().value("pair").toObject();
        if (stampedRound == round) {
            const StampsPair named{qint64(pair.value("bytes").toDouble()), pair.value("sha256").toString()};
            EXPECT_EQ(named, stampsPairOf(tagsBytes)) << "kill " << kill;
        } else {
            EXPECT_EQ(stampedRound, round + 1) << "kill " << kill;
        }
    }
}

// A file may name exactly as many videos as the bound: all are published and nothing is told (no
// "0 … left out"); one more, and the one changed longest ago is left out. At the program's own
// bound of 500,000 videos, and around a small one.
TEST(PublishingFile, AFileAtTheEntryBoundNamesEveryVideoAndTellsNothing)
{
    struct Case {
        qsizetype videos;
        qsizetype bound;
        qsizetype leftOut;
    };
    for (const Case c : {Case{2, 3, 0}, Case{3, 3, 0}, Case{4, 3, 1},
                         Case{share::maxEntriesPerFile, share::maxEntriesPerFile, 0}}) {
        SCOPED_TRACE(std::to_string(c.videos) + " videos, bound " + std::to_string(c.bound));
        QTemporaryDir root;
        TagStore store;
        store.reserve(c.videos);
        for (qsizetype i = 0; i < c.videos; ++i)
            store.insert(QStringLiteral("Media/v%1.mov").arg(i), {"Dog"});
        const ShareWrite write =
            writeShareTagsNow({{"Media", store}}, "p/tags-studio.json", {}, ShareVolumes{{"Media", root.path(), true}},
                              nullptr, {}, {}, c.bound);
        const QList<std::pair<QString, qsizetype>> expected =
            c.leftOut > 0 ? QList<std::pair<QString, qsizetype>>{{"Media", c.leftOut}}
                          : QList<std::pair<QString, qsizetype>>{};
        EXPECT_EQ(write.leftOut, expected);
        EXPECT_EQ(write.result.written,
                  (QList<std::pair<QString, int>>{{"Media", int(c.videos - c.leftOut)}}));
    }
}
