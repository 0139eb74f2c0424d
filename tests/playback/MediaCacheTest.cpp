// Video lengths in durations.json and poster frames, made from small clips the ffmpeg program
// writes once for the whole group.

#include "playback/MediaCache.h"

#include "TestSupport.h"
#include "library/FileNameBytes.h"
#include "library/JsonFile.h"
#include "library/Support.h"
#include "library/VolumeMap.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

namespace brc {
namespace {

using test::readAll;
using test::TempFolder;
using test::writeAll;

// Spins the event loop until the condition holds; false when the guard ran out first.
bool waitUntil(const std::function<bool()>& condition, int guardMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    // The timer's lambda runs inside loop.exec() and asks the condition every 5 ms, so queued
    // answers arrive between two checks. The condition is asked many times over and should change
    // nothing.
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        if (condition() || clock.elapsed() > guardMs)
            loop.quit();
    });
    tick.start(5);
    if (!condition())
        loop.exec();
    return condition();
}

// Lets timers and queued calls run for a while.
void spinFor(int ms)
{
    // A sleep would hold back the timers and queued calls of this thread; a nested event loop lets
    // them run.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A null picture is an answer too, the one a failed poster gives, so a flag of its own tells it
// from no answer yet.
struct Answer {
    bool arrived = false;
    QImage image;
};

// Asks for a poster and waits for the answer.
QImage loadPoster(MediaCache& cache, const QString& path, bool big)
{
    // The callback holds its own share of the answer: when the wait runs out, this function
    // returns while a late call can still write to it.
    auto answer = std::make_shared<Answer>();
    cache.loadThumbnail(path, big, [answer](const QImage& image) {
        answer->arrived = true;
        answer->image = image;
    });
    EXPECT_TRUE(waitUntil([&]() { return answer->arrived; })) << path.toStdString();
    return answer->image;
}

QByteArray jpegOf(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Overwrites what stands at the target, which QFile::copy refuses to do; the test of failed
// posters puts a good clip over a bad one this way.
void copyFile(const QString& from, const QString& to)
{
    writeAll(to, readAll(from));
}

// The mean grey level of a picture.
double meanGrey(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (image.width() * image.height());
}

// Puts a table of volumes in place for one test and brings back the one before.
class MountTableScope {
public:
    // The table in use is fetched in the initializer, before the body replaces it; the destructor
    // puts it back even when an ASSERT leaves the test early.
    explicit MountTableScope(QList<MountedVolume> volumes) : m_before(mountTable())
    {
        setMountTable(std::make_shared<FixedMountTable>(std::move(volumes)));
    }
    ~MountTableScope() { setMountTable(m_before); }

private:
    std::shared_ptr<MountTable> m_before;
};

// The ffmpeg muxer and codec that write a clip of each video extension.
const std::map<QString, QStringList>& containerClips()
{
    // Frequent key frames, as recorders write them: a stream without an index is searched by time.
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5"};
    const QStringList mpeg2{"-c:v", "mpeg2video"};
    const QStringList mpeg4{"-c:v", "mpeg4"};
    const QStringList wmv{"-c:v", "wmv2"};
    const QStringList real{"-c:v", "rv10"};
    // Each value is the tail of an ffmpeg command. The muxer is named with -f because ffmpeg
    // otherwise goes by the extension, and divx and rmvb share the muxers of avi and rm.
    static const std::map<QString, QStringList> clips{
        {"mp4", h264 + QStringList{"-f", "mp4"}},
        {"m4v", h264 + QStringList{"-f", "ipod"}},
        {"mov", h264 + QStringList{"-f", "mov"}},
        {"flv", QStringList{"-c:v", "flv", "-f", "flv"}},
        {"webm", QStringList{"-c:v", "libvpx", "-f", "webm"}},
        {"avi", mpeg4 + QStringList{"-f", "avi"}},
        {"mkv", h264 + QStringList{"-f", "matroska"}},
        {"wmv", wmv + QStringList{"-f", "asf"}},
        {"mpg", mpeg2 + QStringList{"-f", "mpeg"}},
        {"mpeg", mpeg2 + QStringList{"-f", "mpeg"}},
        {"m2ts", h264 + QStringList{"-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"ts", h264 + QStringList{"-f", "mpegts"}},
        {"rm", real + QStringList{"-f", "rm"}},
        {"rmvb", real + QStringList{"-f", "rm"}},
        {"3gp", h264 + QStringList{"-f", "3gp"}},
        {"ogv", QStringList{"-c:v", "libtheora", "-f", "ogg"}},
        {"divx", mpeg4 + QStringList{"-f", "avi"}},
        {"vob", mpeg2 + QStringList{"-f", "vob"}},
        {"asf", wmv + QStringList{"-f", "asf"}},
        {"f4v", h264 + QStringList{"-f", "f4v"}},
    };
    return clips;
}

// The clips are made once and shared, so a test that changes a file copies it to videos first.
// GoogleTest builds a new fixture object for each test, which gives each its own support and
// videos folders.
class MediaCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        // The order counts: the commands run one after another in one folder, and the stream
        // copies read clip.mp4 and two-minutes.mp4 made by earlier ones.
        QList<QStringList> commands;
        commands << QStringList{"-f", "lavfi", "-i", "testsrc=s=640x360:r=25:d=3"} + h264 +
                        QStringList{"clip.mp4"};
        commands << QStringList{"-i", "clip.mp4", "-c", "copy", "clip.mkv"};
        // Stream copy keeps the rotation tag as the display matrix of the track.
        commands << QStringList{"-i",        "clip.mp4",   "-c", "copy", "-metadata:s:v:0",
                                "rotate=90", "rotated.mp4"};
        // One frame a second whose grey level is four times its second: a poster tells its moment.
        for (const auto& [name, seconds] :
             {std::pair{"two-minutes.mp4", 120}, std::pair{"ten-minutes.mp4", 600}})
            commands
                << QStringList{"-f", "lavfi", "-i",
                               QString(
                                   "color=c=black:s=64x36:r=1:d=%1,format=rgb24,geq=r='4*T':g='4*T':b='4*T'")
                                   .arg(seconds)} +
                       h264 + QStringList{"-g", "5", name};
        // Streams without an index: the poster is found by time.
        commands << QStringList{"-i", "two-minutes.mp4", "-c", "copy", "-f", "mpegts", "two-minutes.ts"};
        commands << QStringList{"-i", "two-minutes.mp4", "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode",
                                "1",  "two-minutes.m2ts"};
        // One small clip in every container the player lists, each with a codec it can hold.
        for (const auto& [extension, arguments] : containerClips())
            commands << QStringList{"-f", "lavfi", "-i", "testsrc=s=160x96:r=25:d=2"} + arguments +
                            QStringList{"every." + extension};
        QString recipe;
        for (const QStringList& command : commands)
            recipe += command.join(' ') + "\n";
        // The two files made without ffmpeg have no command to join, so words stand for them;
        // change these when the bytes below change, or the recipe stays the same.
        recipe += "garbage 4096, empty";

        clips = test::sharedFixtureFolder("media-cache", recipe, [&](const QString& folder) {
            for (const QStringList& command : commands) {
                QProcess ffmpeg;
                ffmpeg.setWorkingDirectory(folder);
                // Without -y ffmpeg would ask before overwriting a file and wait for an answer; -v
                // error keeps the text shown by a failed assertion to the errors.
                ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + command);
                ASSERT_TRUE(ffmpeg.waitForFinished(120000)) << "ffmpeg did not finish";
                ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
            }
            // A fixed pattern, the same in each run: 0, 138, 25, 163 and so on, repeating after
            // 251 bytes.
            QByteArray garbage;
            for (int i = 0; i < 4096; ++i)
                garbage.append(char((i * 7919) % 251));
            writeAll(folder + "/garbage.mp4", garbage);
            writeAll(folder + "/empty.mp4", {});
        });
    }
    static QString clip(const QString& name) { return clips + "/" + name; }

    static inline QString clips;
    TempFolder support;
    TempFolder videos;
};

TEST_F(MediaCacheTest, LengthsSurviveARestartOnlyWhileTheFileKeepsItsSize)
{
    const QString path = videos.file("trip.mp4");
    writeAll(path, "twelve bytes");
    {
        // The inner scope ends the first run; the caches below start from the file alone.
        MediaCache cache(support.path());
        cache.recordDuration(path, 42.5);
        cache.saveDurations();
    }
    const QByteArray saved = readAll(support.file("durations.json"));
    EXPECT_FALSE(saved.contains('\n')) << "written compact";
    EXPECT_EQ(test::readObject(support.file("durations.json")).value(videoKey(path)), (QJsonArray{12, 42.5}));

    MediaCache running(support.path());
    // An entry holds the size in bytes and the seconds. This lookup must come before the file
    // changes: it compares the stored 12 with the real 12 bytes and confirms the length. The new
    // cache further down finds 12 against 13 and gives nothing.
    EXPECT_EQ(running.findDuration(path), 42.5);

    writeAll(path, "now thirteen!");
    EXPECT_EQ(running.findDuration(path), 42.5) << "a confirmed length holds for the rest of the run";
    EXPECT_EQ(MediaCache(support.path()).findDuration(path), std::nullopt);
    EXPECT_EQ(running.findDuration(videos.file("never-recorded.mp4")), std::nullopt);
}

TEST_F(MediaCacheTest, ABurstOfRecordingsIsWrittenOnceAfterTheLast)
{
    MediaCache cache(support.path());
    int saves = 0;
    QObject::connect(&cache, &MediaCache::durationsSaved, [&]() { ++saves; });
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths.append(videos.file(QString("video-%1.mp4").arg(i)));
        writeAll(paths.last(), QByteArray(i + 1, 'x'));
    }

    // Spread over more than the save delay: a save that the next recording did not put off would
    // come before the last one.
    for (const QString& path : paths) {
        cache.recordDuration(path, 60);
        // On the last round this comes 2100 ms after the first recording, so each recording must
        // have restarted the delay. The delay has to stay above 700 ms, or the file would be there
        // at the next check.
        EXPECT_FALSE(QFileInfo::exists(support.file("durations.json")));
        spinFor(700);
    }
    ASSERT_TRUE(waitUntil([&]() { return saves > 0; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(test::readObject(support.file("durations.json")).size(), paths.size());
}

TEST_F(MediaCacheTest, LengthsLearnedJustBeforeQuittingAreWritten)
{
    const QString path = videos.file("last.mp4");
    writeAll(path, "1234");
    {
        // Nothing calls saveDurations() here: the destructor at the end of the scope has to write
        // what the timer has not yet.
        MediaCache cache(support.path());
        cache.recordDuration(path, 9);
    }
    EXPECT_EQ(test::readObject(support.file("durations.json")).value(videoKey(path)), (QJsonArray{4, 9}));
}

TEST_F(MediaCacheTest, EntriesOfAnotherShapeAreIgnoredButKept)
{
    const QString path = videos.file("clip.mp4");
    writeAll(path, "12345");
    // The video does have 5 bytes, so a stored size of 5 would match; the shape alone has to turn
    // the entry down.
    const QStringList shapes{"[5, 10, 1]", "[5]", "\"5 10\"", "[\"5\", 10]", "{\"size\": 5}", "[5, null]"};
    for (const QString& shape : shapes) {
        SCOPED_TRACE(shape.toStdString());
        // A good entry beside it shows that the file was read.
        const QByteArray text = QString("{\"%1\": %2, \"%3\": [5, 99]}")
                                    .arg(videoKey(path), shape, videoKey(videos.file("other.mp4")))
                                    .toUtf8();
        writeAll(support.file("durations.json"), text);
        writeAll(videos.file("other.mp4"), "12345");

        MediaCache cache(support.path());
        EXPECT_EQ(cache.findDuration(path), std::nullopt);
        EXPECT_EQ(cache.findDuration(videos.file("other.mp4")), 99);

        cache.recordDuration(videos.file("third.mp4"), 1); // no such file: nothing changes
        writeAll(videos.file("fourth.mp4"), "1");
        // Changes the lengths, so that saveDurations() has something to write and the odd entry
        // goes through a full rewrite of the file.
        cache.recordDuration(videos.file("fourth.mp4"), 7);
        cache.saveDurations();
        const QJsonObject saved = test::readObject(support.file("durations.json"));
        EXPECT_EQ(saved.value(videoKey(path)), QJsonDocument::fromJson(text).object().value(videoKey(path)));
        EXPECT_FALSE(saved.contains(videoKey(videos.file("third.mp4"))));

        cache.recordDuration(path, 12);
        cache.saveDurations();
        EXPECT_EQ(test::readObject(support.file("durations.json")).value(videoKey(path)),
                  (QJsonArray{5, 12}));
    }
}

// A durations.json that could not be read in full was replaced by the next save with no copy and
// no word. What can be read is used, the file is kept aside first, and the trouble is told.
TEST_F(MediaCacheTest, ADamagedLengthsFileIsKeptAsideAndTold)
{
    const QString path = videos.file("clip.mp4");
    writeAll(path, "12345");
    // Left open after the comma: the first case adds an entry that breaks off in its second
    // number, so one whole entry is followed by half of one, and the whole one still gives 99.
    const QString good = QString("{\"%1\": [5, 99], ").arg(videoKey(path));
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<double> read;
    };
    const Case cases[] = {
        {"cut short", (good + "\"/v/other.mp4\": [12, 3").toUtf8(), 99},
        {"not JSON", "durations of every video", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = support.file("durations.json");
        writeAll(file, c.bytes);
        {
            MediaCache cache(support.path());
            EXPECT_EQ(cache.findDuration(path), c.read);
            const QList<StorageTrouble> troubles = cache.takeTroubles();
            ASSERT_EQ(troubles.size(), 1);
            EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::unreadable);
            EXPECT_EQ(troubles.first().path, file);
            EXPECT_EQ(readAll(troubles.first().keptCopy), c.bytes);
            // The end of the scope writes this over the damaged file; the copy checked above then
            // holds the old bytes.
            cache.recordDuration(path, 12);
        }
        EXPECT_EQ(test::readObject(file).value(videoKey(path)), (QJsonArray{5, 12}));
        // Whole again: the next start has nothing to tell.
        EXPECT_TRUE(MediaCache(support.path()).takeTroubles().isEmpty());
        for (const QString& copy : keptAsideCopies(file))
            QFile::remove(copy);
    }
}

TEST_F(MediaCacheTest, ProbesLengthsInProcess)
{
    // missing.mp4 is never made, so an absent file, an empty one and one that is no video all give
    // no length.
    const struct {
        const char* name;
        std::optional<double> seconds;
    } cases[] = {{"clip.mp4", 3},
                 {"clip.mkv", 3},
                 {"two-minutes.mp4", 120},
                 {"garbage.mp4", std::nullopt},
                 {"empty.mp4", std::nullopt},
                 {"missing.mp4", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> seconds = probeDuration(clip(c.name));
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 0.1);
        }
    }
}

TEST_F(MediaCacheTest, PosterNamesHashKeyAndSize)
{
    // The third field parts the two: the volume marked true has a place for posters of its own,
    // the one marked false gives none.
    const MountTableScope volumes(
        {{"Media", videos.file("share"), true}, {"Stick", videos.file("stick"), false}});
    QDir().mkpath(videos.file("share"));
    QDir().mkpath(videos.file("stick"));
    const QString thumbs = support.path() + "/thumbs/";

    // The names are written out because posters are looked up by them: a changed scheme would no
    // longer find those on disk. The first two rows share a hash and differ in -big; one byte
    // more, 1235 for 1234, gives another hash.
    const struct {
        QString path;
        bool big;
        qint64 size;
        QString name;
    } local[] = {
        {"/home/anna/Videos/trip.mp4", false, 1234, "db83337bbcb9df86ec13ae4840125114.jpg"},
        {"/home/anna/Videos/trip.mp4", true, 1234, "db83337bbcb9df86ec13ae4840125114-big.jpg"},
        {"/home/anna/Videos/trip.mp4", false, 1235, "9999dc3459b1e86fda31b0b2ec42a9ef.jpg"},
        {"/home/anna/Vidéos/été.mp4", false, 42, "8fabfca09b9cb08e5066a7ba89bb6f5d.jpg"},
        // The key of a video on a share does not depend on where this computer mounts it.
        {videos.file("share/Films/trip.mp4"), false, 1234, "2933db3e7d23e529af2375a215825f4c.jpg"},
    };
    for (const auto& c : local)
        EXPECT_EQ(localPosterPath(support.path(), c.path, c.big, c.size), thumbs + c.name)
            << c.path.toStdString();

    // The same film has another hash here than in its local name above, so neither name can be
    // worked out from the other. The root of the share is no video and gets no poster, with or
    // without the slash.
    const struct {
        QString path;
        std::optional<QString> poster;
    } share[] = {
        {videos.file("share/Films/trip.mp4"),
         videos.file("share/.Brindlecast/thumbs/b04f22102658e88299886ff86b90cd25.jpg")},
        {videos.file("share"), std::nullopt},
        {videos.file("share/"), std::nullopt},
        {videos.file("stick/Films/trip.mp4"), std::nullopt},
        {"/home/anna/Videos/trip.mp4", std::nullopt},
    };
    for (const auto& c : share)
        EXPECT_EQ(sharePosterPath(c.path, 1234), c.poster) << c.path.toStdString();

    // The table still lists the share; only its folder is gone, and that alone must end its
    // posters.
    QDir(videos.file("share")).removeRecursively();
    EXPECT_EQ(sharePosterPath(videos.file("share/Films/trip.mp4"), 1234), std::nullopt) << "not mounted";
}

TEST_F(MediaCacheTest, PostersAreMadeOnceAndThenReadFromTheirFiles)
{
    const QString path = videos.file("clip.mp4");
    copyFile(clip("clip.mp4"), path);
    const qint64 size = QFileInfo(path).size();
    for (const auto& [big, expected] : {std::pair{true, QSize(320, 180)}, std::pair{false, QSize(128, 72)}}) {
        SCOPED_TRACE(big ? "big" : "small");
        const QString file = localPosterPath(support.path(), path, big, size);
        {
            MediaCache cache(support.path());
            EXPECT_EQ(loadPoster(cache, path, big).size(), expected);
            // Read straight after the answer, so the file has to be in place before the callback
            // runs.
            EXPECT_EQ(QImage(file).size(), expected);

            bool answeredAtOnce = false;
            // The flag is read with no event loop in between, so only an answer given inside the
            // call sets it.
            cache.loadThumbnail(path, big, [&](const QImage& image) { answeredAtOnce = !image.isNull(); });
            EXPECT_TRUE(answeredAtOnce) << "kept in memory";
        }
        // A new run finds the file: a poster put there in its place shows instead of a new one.
        writeAll(file, jpegOf({10, 10}, Qt::red));
        // The first cache is gone by now; it would answer from memory without looking at the 10 ×
        // 10 file.
        MediaCache cache(support.path());
        EXPECT_EQ(loadPoster(cache, path, big).size(), QSize(10, 10));
    }
    EXPECT_EQ(support.entries("thumbs").filter(".writing"), QStringList{});
}

// The decoder decides, not the extension: every container the player lists gets a poster.
TEST_F(MediaCacheTest, EveryContainerThePlayerPlaysGetsAPoster)
{
    // Goes by the player's own list, so an extension added there fails here until containerClips()
    // has a clip for it.
    for (const QString& extension : videoExtensions()) {
        SCOPED_TRACE(extension.toStdString());
        ASSERT_TRUE(containerClips().contains(extension)) << "no clip is made for this container";
        const QString path = videos.file("every." + extension);
        copyFile(clip("every." + extension), path);
        MediaCache cache(support.path());
        const QImage poster = loadPoster(cache, path, false);
        EXPECT_FALSE(poster.isNull()) << "a grey placeholder stands in its place";
    }
}

// A name that is not UTF-8 is read by its own bytes: the video gets its poster and its length.
TEST_F(MediaCacheTest, NamesThatAreNotUtf8GetPostersAndLengths)
{
    // The byte E9 would open a three-byte sequence in UTF-8 but a space follows, and 80 is a
    // continuation byte with nothing before it to continue.
    const QString path = videos.path() + "/" + decodeFileName("caf\xe9 \x80.mp4");
    std::filesystem::copy_file(encodeFileName(clip("clip.mp4")).toStdString(),
                               encodeFileName(path).toStdString());
    MediaCache cache(support.path());
    EXPECT_EQ(loadPoster(cache, path, false).size(), QSize(128, 72));
    cache.recordDuration(path, 3);
    cache.saveDurations();
    // A new cache, so the key with these bytes has gone through the JSON file and back.
    EXPECT_EQ(MediaCache(support.path()).findDuration(path), 3);
}

TEST_F(MediaCacheTest, AFailedPosterIsNotTriedAgainSoonInEitherSize)
{
    // firstBig varies which size fails first; the loop below then asks for the other size before
    // the same one.
    const struct {
        const char* name;
        bool firstBig;
    } cases[] = {{"garbage.mp4", false}, {"empty.mp4", true}, {"missing.mp4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = videos.file(QString("failing/") + c.name);
        if (QFileInfo::exists(clip(c.name)))
            copyFile(clip(c.name), path);
        MediaCache cache(support.path());
        EXPECT_TRUE(loadPoster(cache, path, c.firstBig).isNull());

        // Now a good video stands there; the failure still answers, for the other size too.
        copyFile(clip("clip.mp4"), path);
        // The remembered failure must hang neither on the file's bytes, which are now those of a
        // good clip, nor on the poster size asked for.
        for (const bool big : {!c.firstBig, c.firstBig}) {
            bool answeredAtOnce = false;
            cache.loadThumbnail(path, big, [&](const QImage& image) { answeredAtOnce = image.isNull(); });
            EXPECT_TRUE(answeredAtOnce);
        }
    }
    // A failure is kept in memory and leaves no file, which is why the next cache knows nothing of
    // it.
    EXPECT_EQ(support.entries("thumbs"), QStringList{});

    MediaCache later(support.path());
    EXPECT_FALSE(loadPoster(later, videos.file("failing/garbage.mp4"), true).isNull())
        << "a new run tries again";
}

TEST_F(MediaCacheTest, RotatedVideosGiveUprightPosters)
{
    MediaCache cache(support.path());
    const QImage poster = loadPoster(cache, clip("rotated.mp4"), true);
    ASSERT_FALSE(poster.isNull());
    // The stored 640 × 360 stands upright as 360 × 640; at a height of 180 that is about 101 wide.
    EXPECT_LT(poster.width(), poster.height());
    EXPECT_LE(poster.height(), 180);

    // The ffmpeg program turns the picture by itself: its first frame is the reference.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", clip("rotated.mp4"), "-frames:v", "1", "-f", "image2pipe",
                            "-c:v", "png", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    const QImage reference = QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
    ASSERT_LT(reference.width(), reference.height());
    // The poster is taken a tenth into the 3 seconds, at 0.3, and the reference is the first
    // frame, so they may differ in detail. Shrunk to 144 cells they can be compared.
    const QSize coarse(9, 16);
    const QImage ours = poster.scaled(coarse, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage theirs = reference.scaled(coarse, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A picture turned the wrong way has the same shape, so only this comparison tells 90° from
    // 270°.
    double difference = 0;
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            difference += std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y)));
    EXPECT_LT(difference / (coarse.width() * coarse.height()), 20);
}

TEST_F(MediaCacheTest, PostersComeFromATenthIntoTheVideoAtMostThirtySecondsIn)
{
    // The clips' grey level is four times the second; two seconds either side are allowed.
    const struct {
        // 120 / 10 is 12. 600 / 10 is 60, cut to 30; without the cut the poster would be near grey
        // 240 instead of 120. The level fits in a byte up to second 63, so the two can be told
        // apart.
        const char* name;
        double second;
    } cases[] = {
        {"two-minutes.mp4", 12}, {"ten-minutes.mp4", 30}, {"two-minutes.ts", 12}, {"two-minutes.m2ts", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaCache cache(support.path());
        const QImage poster = loadPoster(cache, clip(c.name), true);
        ASSERT_FALSE(poster.isNull());
        // For second 12 this takes grey 36 to 60: 48, give or take 8 for two seconds and 4 more.
        EXPECT_NEAR(meanGrey(poster), 4 * c.second, 4 * 2 + 4);
    }
}

TEST_F(MediaCacheTest, ASharePosterIsCopiedToThisComputer)
{
    const MountTableScope volumes({{"Media", videos.file("share"), true}});
    // Not a video at all: only the share's poster can answer.
    const QString path = videos.file("share/Films/trip.mp4");
    writeAll(path, "not a video");
    const qint64 size = QFileInfo(path).size();
    const QByteArray sharePoster = jpegOf({48, 27}, Qt::green);
    const QString shareFile = sharePosterPath(path, size).value();
    writeAll(shareFile, sharePoster);

    MediaCache cache(support.path());
    EXPECT_EQ(loadPoster(cache, path, true).size(), QSize(48, 27));
    // Compared byte for byte: the poster is copied as it is, neither scaled to the big box nor
    // compressed again.
    EXPECT_EQ(readAll(localPosterPath(support.path(), path, true, size)), sharePoster);
    EXPECT_EQ(readAll(shareFile), sharePoster);
}

TEST_F(MediaCacheTest, AVideoOnAShareGetsALargerPosterThere)
{
    const MountTableScope volumes({{"Media", videos.file("share"), true}});
    const QString path = videos.file("share/Films/clip.mp4");
    copyFile(clip("clip.mp4"), path);
    const qint64 size = QFileInfo(path).size();

    MediaCache cache(support.path());
    // The small size asked for decides the local file alone; the share's poster is three quarters
    // of 640 × 360 all the same.
    EXPECT_EQ(loadPoster(cache, path, false).size(), QSize(128, 72));
    EXPECT_EQ(QImage(sharePosterPath(path, size).value()).size(), QSize(480, 270));
    EXPECT_EQ(QImage(localPosterPath(support.path(), path, false, size)).size(), QSize(128, 72));
    // One file and no more: no small poster beside it and nothing left over from writing.
    EXPECT_EQ(QDir(videos.file("share/.Brindlecast/thumbs")).entryList(QDir::Files).size(), 1);
}

} // namespace
} // namespace brc
