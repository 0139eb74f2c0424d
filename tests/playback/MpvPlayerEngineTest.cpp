// The player engine on a real libmpv core, headless. The videos are made by the ffmpeg program
// once per group of tests.
#include "playback/MpvPlayerEngine.h"

#include "TestSupport.h"
#include "library/FileNameBytes.h"
#include "playback/VideoFolderListing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mpv/client.h>
#include <mpv/render.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brc {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until `done` holds; the limit only keeps a broken engine from hanging.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    QDeadlineTimer deadline(limit);
    QTimer wake; // the condition is checked again at least this often
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Everything the engine reports, in order.
struct Reports {
    explicit Reports(PlayerEngine& engine)
    {
        engine.onTime = [this](double seconds) { times.push_back(seconds); };
        engine.onEnded = [this] { ++ended; };
        engine.onFailed = [this](const QString& text) { failures.push_back(text); };
    }
    void clear()
    {
        times.clear();
        ended = 0;
        failures.clear();
    }
    std::vector<double> times;
    int ended = 0;
    QStringList failures;
};

double mpvDouble(MpvPlayerEngine& engine, const char* name)
{
    double value = std::numeric_limits<double>::quiet_NaN();
    mpv_get_property(engine.handle(), name, MPV_FORMAT_DOUBLE, &value);
    return value;
}

bool mpvFlag(MpvPlayerEngine& engine, const char* name)
{
    int value = 0;
    mpv_get_property(engine.handle(), name, MPV_FORMAT_FLAG, &value);
    return value != 0;
}

std::string mpvText(MpvPlayerEngine& engine, const char* name)
{
    char* value = mpv_get_property_string(engine.handle(), name);
    std::string text = value ? value : "";
    mpv_free(value);
    return text;
}

// A second client on the engine's mpv core. Waiting on it does not run the Qt event loop, so
// whatever mpv reports meanwhile stays queued for the engine: a report that is on its way.
class CoreSpy {
public:
    explicit CoreSpy(MpvPlayerEngine& engine) : m_client(mpv_create_client(engine.handle(), "spy")) {}
    // Must go before the engine: the engine's core waits for every client to leave.
    ~CoreSpy() { mpv_destroy(m_client); }
    CoreSpy(const CoreSpy&) = delete;
    CoreSpy& operator=(const CoreSpy&) = delete;

    void observe(const char* property, mpv_format format)
    {
        mpv_observe_property(m_client, 0, property, format);
    }

    // mpv waits at the named hook for this client (after the engine's own handlers) until continued.
    void hook(const char* name) { mpv_hook_add(m_client, 0, name, 0); }
    void continueHook(std::uint64_t id) { mpv_hook_continue(m_client, id); }

    // Whether an event that matches has arrived by now (the first one is kept); does not wait.
    bool seen(const std::function<bool(const mpv_event&)>& match)
    {
        while (!m_seen) {
            const mpv_event* event = mpv_wait_event(m_client, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            m_seen = match(*event);
        }
        return m_seen;
    }

    bool waitFor(const std::function<bool(const mpv_event&)>& match, std::chrono::seconds limit = 20s)
    {
        QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired()) {
            const mpv_event* event = mpv_wait_event(m_client, 0.1);
            if (event->event_id != MPV_EVENT_NONE && match(*event))
                return true;
        }
        return false;
    }

private:
    mpv_handle* m_client;
    bool m_seen = false;
};

// A render context on the engine's core that draws in memory, as a window's would on screen (no
// OpenGL needed). Made on the calling thread, which then draws: drawOnce() draws what mpv has.
class SoftwareRenderContext {
public:
    explicit SoftwareRenderContext(MpvPlayerEngine& engine)
    {
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&m_context, engine.handle(), params) < 0)
            m_context = nullptr;
    }
    // Must go before the engine, as a window's render context does.
    ~SoftwareRenderContext()
    {
        if (m_context)
            mpv_render_context_free(m_context);
    }
    SoftwareRenderContext(const SoftwareRenderContext&) = delete;
    SoftwareRenderContext& operator=(const SoftwareRenderContext&) = delete;

    bool made() const { return m_context != nullptr; }
    // Draws when mpv has a new frame; returns whether it did.
    bool drawOnce()
    {
        if (!(mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME))
            return false;
        int size[2] = {kWidth, kHeight};
        size_t stride = kWidth * 4;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, size},      {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride}, {MPV_RENDER_PARAM_SW_POINTER, m_pixels.data()},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        return mpv_render_context_render(m_context, params) >= 0;
    }

private:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    mpv_render_context* m_context = nullptr;
    std::vector<unsigned char> m_pixels = std::vector<unsigned char>(kWidth * kHeight * 4);
};

// Runs the ffmpeg program once, on a test picture and a test tone of the given length; the
// arguments name the outputs and how each is encoded.
QString makeVideos(double seconds, const QStringList& outputs)
{
    const QStringList arguments =
        QStringList{
            "-v", "error", "-y", "-nostdin",
            "-f", "lavfi", "-i", QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds),
            "-f", "lavfi", "-i", QStringLiteral("sine=sample_rate=48000:duration=%1").arg(seconds)} +
        outputs;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg %1 failed: %2 %3")
            .arg(arguments.join(' '), ffmpeg.errorString(), QString::fromUtf8(ffmpeg.readAll()));
    return {};
}

class MpvPlayerEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<test::TempFolder>();
        // Two seconds with a single keyframe: a seek that is not exact lands on 0.
        s_problems = makeVideos(
            2, {"-threads", "1", "-c:v", "libx264", "-g", "1000", "-sc_threshold", "0", "-c:a", "aac", clip(),
                // Two pictures, the second marked as the one to show.
                "-map", "0:v", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac",
                "-disposition:v:0", "0", "-disposition:v:1", "default", twoPictures(),
                // Sound alone, and a picture alone.
                "-vn", "-c:a", "aac", soundOnly(), "-an", "-c:v", "mpeg4", pictureOnly()});
        // Bytes no demuxer recognises (a fixed pseudo-random sequence).
        QByteArray garbage(64 * 1024, '\0');
        quint32 state = 0x2545F491;
        for (char& byte : garbage) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        test::writeAll(s_folder->file("garbage.mp4"), garbage);
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override { ASSERT_TRUE(s_problems.isEmpty()) << s_problems.toStdString(); }

    static QString clip() { return s_folder->file("clip.mp4"); }
    static QString garbage() { return s_folder->file("garbage.mp4"); }
    static QString twoPictures() { return s_folder->file("two pictures.mkv"); }
    static QString soundOnly() { return s_folder->file("sound.m4a"); }
    static QString pictureOnly() { return s_folder->file("picture.mp4"); }
    static QString missing() { return s_folder->file("no such video.mp4"); }

    // Loads the clip without playing and waits until it is open.
    static void loadClip(MpvPlayerEngine& engine)
    {
        engine.load(clip(), 0);
        ASSERT_TRUE(spinUntil([&] { return engine.duration() > 0; }));
    }

    static inline std::unique_ptr<test::TempFolder> s_folder;
    static inline QString s_problems;
};

TEST_F(MpvPlayerEngineTest, FirstTimeAfterReadyIsTheStartPosition)
{
    struct Case {
        const char* name;
        double startAt;
        bool playBeforeReady;
    };
    const Case cases[] = {
        {"from the beginning", 0, true},
        {"from a remembered position", 1.2, true},
        {"remembered position, played once ready", 1.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
        Reports reports(engine);
        // Slow playback keeps the first report close to where playback began, even on a busy machine.
        engine.setRate(0.5);
        engine.load(clip(), c.startAt);
        if (c.playBeforeReady) {
            engine.play();
        } else {
            ASSERT_TRUE(spinUntil([&] { return engine.duration() > 0; }));
            EXPECT_FALSE(engine.isPlaying());
            EXPECT_TRUE(mpvFlag(engine, "pause"));
            EXPECT_TRUE(reports.times.empty());
            engine.play();
        }
        ASSERT_TRUE(spinUntil([&] { return !reports.times.empty(); }));
        EXPECT_GE(reports.times.front(), c.startAt - 0.001);
        EXPECT_LT(reports.times.front(), c.startAt + 0.5);
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_TRUE(reports.failures.isEmpty());
    }
}

// A file whose name is not UTF-8 (Latin-1 from an old disk) is listed and plays: its bytes are
// kept from the listing to the engine.
TEST_F(MpvPlayerEngineTest, ANameThatIsNotUtf8IsListedAndPlays)
{
    test::TempFolder folder;
    const QByteArray name = encodeFileName(folder.path()) + "/caf\xe9.mp4";
    ASSERT_EQ(::link(QFile::encodeName(clip()).constData(), name.constData()), 0);
    const QStringList listed = listVideos(folder.path());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(encodeFileName(listed[0]), name);

    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    Reports reports(engine);
    engine.load(listed[0], 0);
    ASSERT_TRUE(spinUntil([&] { return engine.duration() > 0 || !reports.failures.isEmpty(); }));
    EXPECT_TRUE(reports.failures.isEmpty()) << reports.failures.join(", ").toStdString();
    EXPECT_NEAR(engine.duration(), 2, 0.2);
}

TEST_F(MpvPlayerEngineTest, SeekReportsItsClampedTargetAtOnce)
{
    constexpr double kTheDuration = -1;
    struct Case {
        const char* name;
        bool loaded;
        double request;
        double reported;
    };
    const Case cases[] = {
        {"inside the file", true, 1.3, 1.3},
        {"beyond the end", true, 99, kTheDuration},
        {"before the start", true, -3, 0},
        {"not a number", true, std::numeric_limits<double>::quiet_NaN(), 0},
        {"no file, so no length to limit it", false, 99, 99},
        {"no file, before the start", false, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
        if (c.loaded)
            loadClip(engine);
        Reports reports(engine);
        engine.seek(c.request);
        const double expected = c.reported == kTheDuration ? engine.duration() : c.reported;
        EXPECT_EQ(reports.times, std::vector<double>{expected});
    }
}

TEST_F(MpvPlayerEngineTest, SeekLandsExactlyOnItsTarget)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    Reports reports(engine);
    loadClip(engine);
    engine.setRate(0.5);
    engine.play();
    // Forwards, backwards while playing (no report from before the seek may follow it), and to a
    // frame between the clip's frames.
    for (const double target : {1.0, 0.3, 1.5, 0.61}) {
        SCOPED_TRACE(target);
        reports.clear();
        engine.seek(target);
        ASSERT_TRUE(spinUntil([&] { return reports.times.size() >= 2; }));
        EXPECT_EQ(reports.times[0], target);
        for (std::size_t i = 1; i < reports.times.size(); ++i) {
            EXPECT_GE(reports.times[i], target - 0.001);
            EXPECT_LT(reports.times[i], target + 0.5);
        }
    }
}

TEST_F(MpvPlayerEngineTest, RateTakesEffectAtOnceOnlyWhilePlaying)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    loadClip(engine);
    const auto speedBecomes = [&](double speed) {
        return spinUntil([&] { return mpvDouble(engine, "speed") == speed; });
    };
    // mpv carries out the engine's requests in order, so once a later volume change shows, a speed
    // change asked for before it would show too.
    const auto speedAfterVolume = [&](int volume) {
        engine.setVolume(volume);
        EXPECT_TRUE(spinUntil([&] { return mpvDouble(engine, "volume") == volume; }));
        return mpvDouble(engine, "speed");
    };

    engine.setRate(2.0);
    EXPECT_EQ(engine.rate(), 2.0);
    EXPECT_EQ(speedAfterVolume(31), 1.0);
    engine.play();
    EXPECT_TRUE(speedBecomes(2.0));
    engine.setRate(0.5);
    EXPECT_TRUE(speedBecomes(0.5));
    engine.pause();
    engine.setRate(1.5);
    EXPECT_EQ(speedAfterVolume(32), 0.5);
    engine.play();
    EXPECT_TRUE(speedBecomes(1.5));
}

TEST_F(MpvPlayerEngineTest, VolumeIsStoredAsGivenAndAppliedClamped)
{
    struct Case {
        int given;
        double applied;
    };
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    EXPECT_EQ(engine.volume(), 100);
    for (const Case c : {Case{150, 100}, Case{-5, 0}, Case{40, 40}, Case{100, 100}, Case{0, 0}}) {
        SCOPED_TRACE(c.given);
        engine.setVolume(c.given);
        EXPECT_EQ(engine.volume(), c.given);
        EXPECT_TRUE(spinUntil([&] { return mpvDouble(engine, "volume") == c.applied; }));
    }
}

TEST_F(MpvPlayerEngineTest, EndOfFileIsReportedOncePerArrival)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    Reports reports(engine);
    engine.load(clip(), 1.6);
    engine.play();
    ASSERT_TRUE(spinUntil([&] { return reports.ended > 0; }));
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_TRUE(spinUntil([&] { return mpvFlag(engine, "pause"); }));
    EXPECT_NEAR(mpvDouble(engine, "time-pos"), engine.duration(), 0.05); // held on the last frame

    // Playing at the end moves nothing; playing after a seek back runs to the end once more. The
    // reports of that second run come after everything mpv said about the first end.
    engine.play();
    EXPECT_FALSE(engine.isPlaying());
    reports.times.clear();
    engine.seek(1.0);
    engine.play();
    EXPECT_TRUE(engine.isPlaying());
    ASSERT_TRUE(spinUntil([&] { return reports.times.size() >= 2 || reports.ended > 1; }));
    EXPECT_EQ(reports.ended, 1);
    ASSERT_TRUE(spinUntil([&] { return reports.ended > 1; }));
    EXPECT_EQ(reports.ended, 2);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_TRUE(reports.failures.isEmpty());
}

TEST_F(MpvPlayerEngineTest, FileThatCannotBePlayedIsReportedWithTheReason)
{
    struct Case {
        const char* name;
        QString path;
        int mpvError;
    };
    const Case cases[] = {
        {"missing file", missing(), MPV_ERROR_LOADING_FAILED},
        {"bytes of no known format", garbage(), MPV_ERROR_UNKNOWN_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
        Reports reports(engine);
        engine.load(c.path, 0);
        engine.play();
        ASSERT_TRUE(spinUntil([&] { return !reports.failures.isEmpty(); }));
        EXPECT_EQ(reports.failures, QStringList{QString::fromUtf8(mpv_error_string(c.mpvError))});
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(engine.duration(), 0);
        EXPECT_EQ(reports.ended, 0);

        // The engine stays usable for the next file, which plays as the caller still wants.
        engine.load(clip(), 0);
        ASSERT_TRUE(spinUntil([&] { return !reports.times.empty(); }));
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_EQ(reports.failures.size(), 1);
    }
}

// In a window, a file loaded before mpv can draw opens at once without its picture, and stays
// paused however much playing is wanted: no sound before the picture. Once mpv can draw, the
// video track mpv would have chosen is taken and the file plays from its start position.
TEST_F(MpvPlayerEngineTest, AFileLoadedBeforeMpvCanDrawOpensAtOnceAndPlaysOnlyWithItsPicture)
{
    struct Case {
        const char* name;
        QString path;
        std::string track; // the video track taken, as mpv names it
    };
    const Case cases[] = {
        {"one picture", clip(), "1"},
        {"the second picture marked as the default", twoPictures(), "2"},
        {"sound alone", soundOnly(), "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvPlayerEngine engine(MpvPlayerEngine::Output::Window);
        Reports reports(engine);
        engine.load(c.path, 0.5);
        engine.play();
        // Open, and at its start position once the first sound is decoded.
        ASSERT_TRUE(
            spinUntil([&] { return engine.duration() > 0 && std::isfinite(mpvDouble(engine, "time-pos")); }));
        EXPECT_EQ(mpvText(engine, "vid"), "no");
        EXPECT_TRUE(mpvFlag(engine, "pause"));
        EXPECT_TRUE(engine.isPlaying()); // the wish to play is kept
        EXPECT_NEAR(mpvDouble(engine, "time-pos"), 0.5, 0.01);

        SoftwareRenderContext window(engine);
        ASSERT_TRUE(window.made());
        // Told from the thread that made the render context, as the video surface does.
        std::thread renderThread([&engine] { engine.renderContextMade(); });
        renderThread.join();
        // Where the file stands when its picture first shows (or its sound plays on, without one):
        // the start position, neither skipped nor started over (within an audio frame).
        std::optional<double> shownAt;
        ASSERT_TRUE(spinUntil([&] {
            if ((window.drawOnce() || c.track == "no") && !shownAt)
                shownAt = mpvDouble(engine, "time-pos");
            return shownAt && mpvText(engine, "vid") == c.track && !mpvFlag(engine, "pause");
        }));
        EXPECT_GT(*shownAt, 0.49);
        EXPECT_LT(*shownAt, 1.0);
        EXPECT_TRUE(reports.failures.isEmpty());
    }
}

// The GUI thread may be busy with the window's first frames when mpv can draw: once it has heard
// that the held file started, the file's picture is taken without another turn of the GUI thread,
// the track chosen as mpv would (the one marked as the default).
TEST_F(MpvPlayerEngineTest, AHeldPictureIsTakenWithoutWaitingForTheGuiThread)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Window);
    {
        CoreSpy spy(engine);
        spy.observe("vid", MPV_FORMAT_STRING);
        // mpv waits here once the file's tracks are listed, before the file is loaded.
        spy.hook("on_preloaded");
        engine.load(twoPictures(), 0);
        engine.play();
        std::uint64_t hook = 0;
        ASSERT_TRUE(spy.waitFor([&hook](const mpv_event& event) {
            if (event.event_id != MPV_EVENT_HOOK)
                return false;
            hook = static_cast<const mpv_event_hook*>(event.data)->id;
            return true;
        }));
        // The GUI thread's last turn: it hears that the file started, and nothing after.
        QCoreApplication::processEvents();
        spy.continueHook(hook);
        SoftwareRenderContext window(engine);
        ASSERT_TRUE(window.made());
        std::thread renderThread([&engine] { engine.renderContextMade(); });
        renderThread.join();
        EXPECT_TRUE(spy.waitFor(
            [](const mpv_event& event) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                return event.event_id == MPV_EVENT_PROPERTY_CHANGE && property->format == MPV_FORMAT_STRING &&
                       std::strcmp(*static_cast<char**>(property->data), "2") == 0;
            },
            5s));
    }
}

// A file asked for while the one before it was still held gets its own picture: the track chosen
// from the earlier file's list is never taken for it, even by the thread that makes the render
// context before the later file's tracks are known.
TEST_F(MpvPlayerEngineTest, AHeldFileNeverTakesThePictureChosenForTheFileBeforeIt)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Window);
    {
        CoreSpy spy(engine);
        spy.observe("vid", MPV_FORMAT_STRING);
        spy.hook("on_preloaded");
        std::uint64_t hook = 0;
        const auto hookReached = [&hook](const mpv_event& event) {
            if (event.event_id != MPV_EVENT_HOOK)
                return false;
            hook = static_cast<const mpv_event_hook*>(event.data)->id;
            return true;
        };
        engine.load(clip(), 0);
        engine.play();
        ASSERT_TRUE(spy.waitFor(hookReached));
        spy.continueHook(hook);
        ASSERT_TRUE(
            spy.waitFor([](const mpv_event& event) { return event.event_id == MPV_EVENT_FILE_LOADED; }));
        // The GUI thread has heard nothing of the first file when the second is asked for.
        engine.load(twoPictures(), 0);
        ASSERT_TRUE(spy.waitFor(hookReached));
        QCoreApplication::processEvents();
        SoftwareRenderContext window(engine);
        ASSERT_TRUE(window.made());
        std::thread renderThread([&engine] { engine.renderContextMade(); });
        renderThread.join();
        spy.continueHook(hook);
        std::vector<std::string> taken;
        EXPECT_TRUE(spy.waitFor(
            [&taken](const mpv_event& event) {
                const auto* property = static_cast<const mpv_event_property*>(event.data);
                if (event.event_id != MPV_EVENT_PROPERTY_CHANGE || property->format != MPV_FORMAT_STRING)
                    return false;
                const std::string value = *static_cast<char**>(property->data);
                if (value != "no")
                    taken.push_back(value);
                return value == "2";
            },
            5s));
        EXPECT_EQ(taken, std::vector<std::string>{"2"});
    }
}

// Without its picture mpv has nothing to play of a file that has no sound: such a file is opened
// again once mpv can draw, and plays from its start position, without a failure told.
TEST_F(MpvPlayerEngineTest, AFileWithAPictureAloneLoadedBeforeMpvCanDrawPlaysOnceItCan)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Window);
    Reports reports(engine);
    {
        CoreSpy spy(engine);
        engine.load(pictureOnly(), 0.5);
        engine.play();
        ASSERT_TRUE(spy.waitFor([](const mpv_event& event) { return event.event_id == MPV_EVENT_END_FILE; }));
    }
    SoftwareRenderContext window(engine);
    ASSERT_TRUE(window.made());
    std::thread renderThread([&engine] { engine.renderContextMade(); });
    renderThread.join();
    std::optional<double> shownAt;
    ASSERT_TRUE(spinUntil([&] {
        if (window.drawOnce() && !shownAt)
            shownAt = mpvDouble(engine, "time-pos");
        return shownAt && engine.duration() > 0 && !mpvFlag(engine, "pause");
    }));
    EXPECT_GT(*shownAt, 0.49);
    EXPECT_LT(*shownAt, 1.0);
    EXPECT_EQ(mpvText(engine, "vid"), "1");
    EXPECT_TRUE(reports.failures.isEmpty());
}

// Once mpv can draw, a file opens with its picture: nothing is held back.
TEST_F(MpvPlayerEngineTest, AFileLoadedOnceMpvCanDrawOpensWithItsPicture)
{
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Window);
    {
        SoftwareRenderContext window(engine);
        ASSERT_TRUE(window.made());
        engine.renderContextMade();
        CoreSpy spy(engine);
        spy.observe("vid", MPV_FORMAT_STRING);
        const auto pictureOff = [](const mpv_event& event) {
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            return event.event_id == MPV_EVENT_PROPERTY_CHANGE && property->format == MPV_FORMAT_STRING &&
                   std::strcmp(*static_cast<char**>(property->data), "no") == 0;
        };
        engine.load(clip(), 0);
        engine.play();
        int drawn = 0;
        ASSERT_TRUE(spinUntil([&] {
            drawn += window.drawOnce() ? 1 : 0;
            return drawn > 0 && !mpvFlag(engine, "pause");
        }));
        EXPECT_EQ(mpvText(engine, "vid"), "1");
        EXPECT_FALSE(spy.seen(pictureOff));
    }
}

TEST_F(MpvPlayerEngineTest, NoReportOfAnUnloadedFileArrives)
{
    struct Case {
        const char* name;
        QString path;
        double startAt;
        // The spy waits for the moment mpv has told the engine the report, which is not handled yet.
        std::function<void(CoreSpy&)> watch;
        std::function<bool(const mpv_event&)> reportDue;
    };
    const Case cases[] = {
        {"the end of a playing file", clip(), 1.7,
         [](CoreSpy& spy) { spy.observe("eof-reached", MPV_FORMAT_FLAG); },
         [](const mpv_event& event) {
             const auto* property = static_cast<const mpv_event_property*>(event.data);
             return event.event_id == MPV_EVENT_PROPERTY_CHANGE && property->format == MPV_FORMAT_FLAG &&
                    *static_cast<const int*>(property->data) != 0;
         }},
        {"the failure of a missing file", missing(), 0, [](CoreSpy&) {},
         [](const mpv_event& event) {
             return event.event_id == MPV_EVENT_END_FILE &&
                    static_cast<const mpv_event_end_file*>(event.data)->reason == MPV_END_FILE_REASON_ERROR;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
        Reports reports(engine);
        {
            CoreSpy spy(engine);
            c.watch(spy);
            engine.load(c.path, c.startAt);
            engine.play();
            if (c.startAt > 0) { // the engine has taken notice of the open file
                ASSERT_TRUE(spinUntil([&] { return engine.duration() > 0; }));
            }
            ASSERT_TRUE(spy.waitFor(c.reportDue));
        }
        engine.unload();
        reports.clear();
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(engine.duration(), 0);

        // The next file opens only after mpv has said everything about the one before it.
        loadClip(engine);
        EXPECT_TRUE(reports.times.empty());
        EXPECT_EQ(reports.ended, 0);
        EXPECT_TRUE(reports.failures.isEmpty());
        EXPECT_FALSE(engine.isPlaying()); // unload ended the wish to play
    }
}

// One video per extension the library lists, in a container ffmpeg writes under that name, with
// codecs usual for it.
struct Container {
    const char* extension;
    QStringList encoding;
    const char* videoCodec; // as mpv names the decoded streams
    const char* audioCodec;
};

const Container kContainers[] = {
    {"mp4", {"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"}, "h264", "aac"},
    {"m4v", {"-c:v", "mpeg4", "-c:a", "aac", "-f", "ipod"}, "mpeg4", "aac"},
    {"mov", {"-c:v", "mjpeg", "-c:a", "pcm_s16le", "-f", "mov"}, "mjpeg", "pcm_s16le"},
    {"flv", {"-c:v", "flv", "-c:a", "libmp3lame", "-f", "flv"}, "flv1", "mp3"},
    {"webm", {"-c:v", "libvpx", "-c:a", "libvorbis", "-f", "webm"}, "vp8", "vorbis"},
    {"avi", {"-c:v", "msmpeg4v2", "-c:a", "pcm_s16le", "-f", "avi"}, "msmpeg4v2", "pcm_s16le"},
    {"mkv", {"-c:v", "libvpx-vp9", "-c:a", "libopus", "-f", "matroska"}, "vp9", "opus"},
    {"wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}, "wmv2", "wmav2"},
    {"mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, "mpeg1video", "mp2"},
    {"mpeg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}, "mpeg2video", "mp2"},
    {"m2ts", {"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, "h264", "ac3"},
    {"ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, "mpeg2video", "mp2"},
    // RealVideo wants frame sides in multiples of 16; RealAudio 1 wants 8 kHz.
    {"rm",
     {"-s", "176x144", "-c:v", "rv10", "-ar", "8000", "-c:a", "real_144", "-f", "rm"},
     "rv10",
     "ra_144"},
    {"rmvb", {"-s", "176x144", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}, "rv20", "ac3"},
    // H.263 knows only a few frame sizes; QCIF is one.
    {"3gp", {"-s", "176x144", "-c:v", "h263", "-c:a", "aac", "-f", "3gp"}, "h263", "aac"},
    {"ogv", {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}, "theora", "vorbis"},
    {"divx", {"-c:v", "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame", "-f", "avi"}, "mpeg4", "mp3"},
    {"vob", {"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}, "mpeg2video", "ac3"},
    {"asf", {"-c:v", "wmv1", "-c:a", "wmav1", "-f", "asf"}, "wmv1", "wmav1"},
    {"f4v", {"-c:v", "libx264", "-c:a", "aac", "-f", "f4v"}, "h264", "aac"},
};

class MpvPlayerEngineContainerTest : public ::testing::TestWithParam<Container> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<test::TempFolder>();
        // All from one ffmpeg run: starting ffmpeg takes longer than encoding a second of video. One
        // thread per encoder: for frames this small, thread start-up costs more than it saves.
        QStringList outputs;
        for (const Container& container : kContainers)
            outputs += QStringList{"-threads", "1"} + container.encoding + QStringList{video(container)};
        s_problems = makeVideos(1, outputs);
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override { ASSERT_TRUE(s_problems.isEmpty()) << s_problems.toStdString(); }

    static QString video(const Container& container)
    {
        return s_folder->file(QStringLiteral("video.%1").arg(QLatin1String(container.extension)));
    }

    static inline std::unique_ptr<test::TempFolder> s_folder;
    static inline QString s_problems;
};

TEST_P(MpvPlayerEngineContainerTest, PlaysToItsEnd)
{
    const Container& container = GetParam();
    MpvPlayerEngine engine(MpvPlayerEngine::Output::Headless);
    Reports reports(engine);
    engine.setRate(8.0);
    engine.load(video(container), 0);
    engine.play();
    ASSERT_TRUE(spinUntil([&] { return reports.ended > 0 || !reports.failures.isEmpty(); }));
    EXPECT_TRUE(reports.failures.isEmpty()) << reports.failures.join(' ').toStdString();
    EXPECT_EQ(reports.ended, 1);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_NEAR(engine.duration(), 1.0, 0.2);
    EXPECT_EQ(mpvText(engine, "video-format"), container.videoCodec);
    EXPECT_EQ(mpvText(engine, "audio-codec-name"), container.audioCodec);
}

INSTANTIATE_TEST_SUITE_P(, MpvPlayerEngineContainerTest, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& info) {
                             return std::string(info.param.extension);
                         });

} // namespace
} // namespace brc
