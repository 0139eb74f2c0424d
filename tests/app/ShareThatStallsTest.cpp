// The whole program while a share stops answering (a real sshfs mount over a paused sftp-server):
// it was playing the share's videos and is handed a local folder; quitting then ends it at once
// with its state saved, and lets the next launch have the support folder, long before the share
// answers again.

#include "BuildPaths.h"
#include "StalledShare.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/SingleInstance.h"
#include "app/WindowHarness.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "modelpacks/ModelSpace.h"
#include "people/FaceDetector.h"
#include "suggestions/SuggestionStore.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <csignal>
#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace {

// A clip of `seconds`; whether ffmpeg made it.
bool makeClip(const QString& path, int seconds)
{
    return QProcess::execute("ffmpeg",
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              QString("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}) == 0;
}

// The state letter of a process ('Z' once it has ended and only waits to be reaped); none when it
// is gone.
std::optional<char> processState(qint64 pid)
{
    const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return std::nullopt;
    return stat[close + 2];
}

TEST(AShareThatStalls, NeitherHoldsQuittingNorTheNextLaunch)
{
    StalledShare share;
    if (!share.skipReason().isEmpty())
        GTEST_SKIP() << share.skipReason().toStdString();
    TempFolder support;
    TempFolder runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    TempFolder local;
    ASSERT_TRUE(makeClip(local.file("a.mp4"), 30));
    for (const char* name : {"b.mp4", "c.mp4"})
        ASSERT_TRUE(QFile::copy(local.file("a.mp4"), local.file(name)));
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(QFile::copy(local.file("a.mp4"),
                                share.exported(QString("clip %1.mp4").arg(i, 2, 10, QChar('0')))));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRC_SUPPORT", support.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRC_BUILD_DIR "/src/app/brindlecast"), {share.mounted()});
    ASSERT_TRUE(program.waitForStarted());
    const QString socket = *InstanceChannel::socketPathFor(support.path());
    const auto hand = [&](const QStringList& paths) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && program.state() == QProcess::Running) {
            if (InstanceChannel(socket).handOver(paths, 1000))
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    ASSERT_TRUE(hand({}));
    // The share's playlist shows and plays; then the share stops answering while the next of its
    // videos is asked for.
    QThread::msleep(2000);
    share.pause();
    ASSERT_TRUE(hand({share.mounted("clip 07.mp4")}));
    QThread::msleep(1500);
    ASSERT_TRUE(hand({local.path()}));
    QThread::msleep(1500);

    // Logging out quits as the menu does.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    // Bounded generously for a busy machine, and far below the share's pause, which lasts until
    // the end of the test.
    const auto quitWithin = 20000;
    SupportFolderLock next(support.path());
    bool free = false;
    while (!(free = next.acquire()) && clock.elapsed() < quitWithin)
        QThread::msleep(50);
    ASSERT_TRUE(free) << "the support folder was still held " << clock.elapsed() << " ms after quitting";
    const qint64 freeAfter = clock.elapsed();
    next.release();
    EXPECT_FALSE(QFileInfo::exists(socket));
    // What the program ran is over: it has ended, or only waits in the kernel for the share.
    QDeadlineTimer ended(quitWithin);
    while (processState(program.processId()).value_or('X') != 'Z' && program.state() == QProcess::Running &&
           !ended.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(program.state() != QProcess::Running || processState(program.processId()) == 'Z');
    EXPECT_TRUE(share.paused()) << "the share answered again before the program had quit";
    // Nothing was lost: the local folder it was handed is the saved session.
    const QJsonObject state = readObject(support.file("state.json"));
    EXPECT_EQ(state["session"].toObject()["root"].toString(), local.path())
        << readAll(support.file("state.json")).toStdString();
    EXPECT_TRUE(state["recent"].toArray().contains(local.path()));
    std::cout << "support folder free " << freeAfter << " ms after quitting; the process "
              << (program.state() == QProcess::Running ? "was held by the kernel until the share answered"
                                                       : "had ended")
              << "\n";

    // Once the share answers, the kernel lets the last of it go.
    share.resume();
    EXPECT_TRUE(program.waitForFinished(30000));
}

} // namespace

namespace {

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// The player window of a program in this process, with the machine's own mounts (the share among
// them), as a user sees it while the share stops answering.
class AShareThatStallsInTheWindow : public WindowHarness {
protected:
    void SetUp() override
    {
        if (!share.skipReason().isEmpty())
            GTEST_SKIP() << share.skipReason().toStdString();
        WindowHarness::SetUp();
        setMountTable(nullptr);
        ASSERT_TRUE(makeClip(local.file("a.mp4"), 20));
        for (const char* name : {"b.mp4", "c.mp4"})
            ASSERT_TRUE(QFile::copy(local.file("a.mp4"), local.file(name)));
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(QFile::copy(local.file("a.mp4"), share.exported(clipName(i))));
    }
    // The share answers again before the program is taken apart, which waits for its workers.
    void TearDown() override
    {
        share.resume();
        if (program)
            WindowHarness::TearDown();
    }

    static QString clipName(int i) { return QString("clip %1.mp4").arg(i, 2, 10, QChar('0')); }
    // The share's folder plays; then the share stops answering, and videos of the share never
    // shown before are dropped on the window: the first of them waits to play (long enough to
    // count as not answering), their rows wait for their posters, sizes and dates.
    void playTheShareThenStall()
    {
        player().openFolder(share.mounted());
        ASSERT_TRUE(waitUntil(
            [&] { return player().playlist().size() == 40 && player().head()->position() > 0.3; }, 60000));
        share.pause();
        QStringList dropped;
        for (int i = 39; i >= 20; --i)
            dropped.append(share.mounted(clipName(i)));
        EXPECT_TRUE(share.returnsWhilePaused([&] {
            player().openPaths(dropped);
            waitUntil([] { return false; }, 1500);
        })) << "the window waited on the share";
        ASSERT_TRUE(share.paused());
    }
    QQuickItem* row(const QString& name)
    {
        return shownUnder(window->contentItem(), QString("videoRow:" + name).toUtf8().constData());
    }

    StalledShare share;
    TempFolder local;
};

TEST_F(AShareThatStallsInTheWindow, LeavesALocalFolderToPlayAtOnceWithItsPostersAndSizes)
{
    playTheShareThenStall();
    QQuickItem* surface = item("videoSurface");
    const int framesBefore = surface->property("framesDrawn").toInt();

    // The local folder handed to the window, as a second launch or a file manager does.
    EXPECT_TRUE(share.returnsWhilePaused(
        [&] {
            program->delegate().openPaths({local.path()});
            // Bounded generously for a busy machine: a local clip's first frame takes well under a
            // second.
            EXPECT_TRUE(waitUntil(
                [&] {
                    return player().currentPathText() == local.file("a.mp4") &&
                           player().head()->position() > 0.3 &&
                           surface->property("framesDrawn").toInt() > framesBefore + 5;
                },
                15000))
                << "the local video did not play while the share stalled";
            for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
                EXPECT_TRUE(waitUntil([&] {
                    QQuickItem* r = row(name);
                    QQuickItem* poster = r ? shownUnder(r, "poster") : nullptr;
                    return poster && poster->property("status").toInt() == 1 &&
                           poster->property("implicitWidth").toDouble() > 1 &&
                           !r->property("size").toString().isEmpty();
                })) << name
                    << " has no poster or size while the share stalled";
            }
        },
        60000))
        << "the window waited on the share";
    EXPECT_TRUE(share.paused());
    // The user hears why the share's video was left.
    QStringList titles{app().noticeTitle()};
    for (const auto& waiting : app().waitingNotices())
        titles.append(waiting.title);
    EXPECT_TRUE(titles.contains("A share did not answer")) << titles.join(" | ").toStdString();

    // Once the share answers, its videos play again.
    share.resume();
    player().openFolder(share.mounted());
    ASSERT_TRUE(waitUntil(
        [&] {
            return player().currentPathText().startsWith(share.mounted()) &&
                   player().head()->position() > 0.3;
        },
        60000));
}

// Started from the folder that holds the share's mount point, as a launcher does from the home
// folder that holds ~/nas. Qt's folder list model listed that folder for every hidden folder
// chooser, under a lock its window-side calls wait for: once the share stalled, a change in that
// folder held the whole window.
class AShareThatStallsBesideTheStartFolder : public AShareThatStallsInTheWindow {
protected:
    void SetUp() override
    {
        startFolder = QDir::currentPath();
        QDir::setCurrent(beside());
        AShareThatStallsInTheWindow::SetUp();
    }
    void TearDown() override
    {
        AShareThatStallsInTheWindow::TearDown();
        QDir::setCurrent(startFolder);
    }
    QString beside() const { return QFileInfo(share.mounted()).absolutePath(); }

    QString startFolder;
};

TEST_F(AShareThatStallsBesideTheStartFolder, LeavesTheWindowAndItsFolderChooserToAnswer)
{
    player().openFolder(share.mounted());
    ASSERT_TRUE(waitUntil(
        [&] { return player().playlist().size() == 40 && player().head()->position() > 0.3; }, 60000));
    share.pause();
    EXPECT_TRUE(share.returnsWhilePaused(
        [&] {
            for (int i = 0; i < 3; ++i) {
                writeAll(beside() + QString("/note %1.txt").arg(i), "changed");
                waitUntil([] { return false; }, 700);
            }
            program->delegate().openPaths({local.path()});
            EXPECT_TRUE(waitUntil(
                [&] {
                    return player().currentPathText() == local.file("a.mp4") &&
                           player().head()->position() > 0.3;
                },
                15000))
                << "the local video did not play while the share stalled";

            // The chooser opened in that folder lists it without the window, and leaves it when
            // closed, the listing still waiting on the share.
            QObject* chooser = window->findChild<QObject*>("movedFolderChooser");
            ASSERT_TRUE(chooser);
            chooser->setProperty("currentFolder", QUrl::fromLocalFile(beside()));
            QMetaObject::invokeMethod(chooser, "open");
            waitUntil([] { return false; }, 1000);
            QMetaObject::invokeMethod(chooser, "close");
            chooser->setProperty("currentFolder", QUrl::fromLocalFile(local.path()));
            QMetaObject::invokeMethod(chooser, "open");
            waitUntil([] { return false; }, 1000);
            QMetaObject::invokeMethod(chooser, "close");
        },
        60000))
        << "the window waited on the share";
    EXPECT_TRUE(share.paused());
}

// The user's Add Face… (with the real faces pack) and Look Again on a local video, while the
// Safe/NSFW pass that started for a video of the share waits on it.
TEST_F(AShareThatStallsInTheWindow, LeavesAddFaceAndLookAgainOnALocalVideoToAnswer)
{
    const auto installed = installBuiltModels(support.path(), {{"embedder", modelpaths::visionModel},
                                                               {"nsfw", modelpaths::nsfwModel},
                                                               {"blazeface", facepaths::detector},
                                                               {"faceres", facepaths::embedder}});
    ASSERT_TRUE(installed) << installed.error().toStdString();
    const auto digest = modelSpaceDigest(support.file(modelpaths::visionModel), ModelSpace::tagPreprocess());
    ASSERT_TRUE(digest);
    const ModelSpace space{ModelSpace::tagAdapter(), *digest, 1280, ModelSpace::tagPreprocess()};
    writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
    ai().assessAI();
    library().setClassifyWhilePlaying(true);
    library().setFacesEnabled(true);
    TempFolder faces;
    const QString astronaut = faces.file("astronaut.mp4");
    ASSERT_EQ(QProcess::execute("ffmpeg",
                                {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t", "2",
                                 "-r", "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", astronaut}),
              0);

    // The share's first video is analysed while the share answers; the pass of the next waits on it.
    player().openFolder(share.mounted());
    ASSERT_TRUE(waitUntil(
        [&] {
            return player().playlist().size() == 40 && ai().analysisStore() &&
                   ai().analysisStore()->record(share.mounted(clipName(0))).value_or(VideoAnalysis{}).phase ==
                       AnalysisPhase::done &&
                   !ai().analysisEngine()->isBusy() && !ai().suggestingPath();
        },
        300000));
    share.pause(300000);
    EXPECT_TRUE(share.returnsWhilePaused(
        [&] {
            player().playPath(share.mounted(clipName(7)));
            ASSERT_TRUE(waitUntil([&] { return ai().analysisEngine()->isBusy(); }, 30000));
            waitUntil([] { return false; }, 1000);

            // The local video plays, and the user asks what faces and tags it has.
            player().openPaths({astronaut});
            ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == astronaut; }));
            // The user reads why the share's video was left, and closes the notice.
            ASSERT_TRUE(waitUntil([&] { return app().noticeTitle() == "A share did not answer"; }));
            while (!app().noticeTitle().isEmpty())
                app().dismissNotice();
            app().setShowTagPanel(true);
            ASSERT_TRUE(waitUntil([&] {
                QQuickItem* slot = shownUnder(window->contentItem(), "tagSlot");
                return slot && slot->property("shown").toDouble() == 1.0;
            }));
            shownUnder(window->contentItem(), "tagPanel")
                ->parentItem()
                ->property("model")
                .value<QObject*>()
                ->setProperty("peopleOpen", true);
            QQuickItem* addFace = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (addFace = shownUnder(window->contentItem(), "addFaceButton")); }));
            QTest::qWait(300); // the section has opened
            click(addFace);
            QObject* sheet = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                sheet = window->findChild<QObject*>("addPersonSheet");
                return sheet && sheet->property("opened").toBool();
            })) << app().noticeTitle().toStdString()
                << " " << app().noticeDetail().toStdString();
            const auto inSheet = [&](const char* name) {
                return shownUnder(sheet->property("contentItem").value<QQuickItem*>(), name);
            };
            EXPECT_TRUE(waitUntil([&] { return inSheet("faceTile") != nullptr; }, 60000))
                << "Add Face found no face in the local video while the share stalled";
            QMetaObject::invokeMethod(sheet, "close");

            QQuickItem* lookAgain = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (lookAgain = shownUnder(window->contentItem(), "lookAgain")); }));
            click(lookAgain);
            EXPECT_TRUE(
                waitUntil([&] { return ai().suggestionStore()->suggestions(astronaut).has_value(); }, 60000))
                << "Look Again got no tag ideas for the local video while the share stalled: "
                << app().noticeTitle().toStdString() << " " << app().noticeDetail().toStdString();
        },
        120000))
        << "the window waited on the share";
    EXPECT_TRUE(share.paused());
}

} // namespace
