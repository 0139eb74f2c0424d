// One Brindlecast per user and support folder: the channel that later launches hand their paths
// over, who may use it, the lock on the support folder, and quitting on logout.

#include "app/SingleInstance.h"

#include "BuildPaths.h"
#include "TestSupport.h"
#include "app/InstanceChannel.h"
#include "app/QuitSignals.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// A runtime folder of the test's own, private as the system makes it.
struct Runtime {
    TempFolder folder;
    ScopedEnv env{"XDG_RUNTIME_DIR", folder.path()};
    Runtime() { ::chmod(QFile::encodeName(folder.path()).constData(), 0700); }
};

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(InstanceChannel, ASecondLaunchHandsItsPathsOver)
{
    Runtime runtime;
    TempFolder support;
    const QString socket = InstanceChannel::socketPathFor(support.path()).value_or("");
    ASSERT_TRUE(socket.startsWith(runtime.folder.path() + "/")) << socket.toStdString();
    InstanceChannel first(socket);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &InstanceChannel::pathsReceived,
                     [&](const QStringList& paths) { received = paths; });

    bool handed = false;
    std::thread second([&] {
        InstanceChannel later(socket);
        handed = later.handOver({"/v/one.mp4", "/v/two folder"});
    });
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    second.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{"/v/one.mp4", "/v/two folder"}));

    InstanceChannel nobody(*InstanceChannel::socketPathFor(support.file("elsewhere")));
    EXPECT_FALSE(nobody.handOver({"/x.mp4"}, 300));
}

// The socket was a predictable name in the temp folder that any local user could take first. It
// lies in the user's own runtime folder now, or in a private folder of the program's own; and
// one support folder spelled in several ways has one socket.
TEST(InstanceChannel, TheSocketLiesWhereOnlyThisUserCanReachIt)
{
    TempFolder support;
    QDir().mkpath(support.file("lib"));
    ASSERT_TRUE(QFile::link(support.file("lib"), support.file("alias")));
    {
        Runtime runtime;
        const QString socket = *InstanceChannel::socketPathFor(support.file("lib"));
        EXPECT_EQ(QFileInfo(socket).absolutePath(), runtime.folder.path());
        for (const QString& spelling : {support.file("lib/"), support.file("lib/./"), support.file("alias"),
                                        support.file("alias/../lib")})
            EXPECT_EQ(InstanceChannel::socketPathFor(spelling), socket) << spelling.toStdString();

        // A runtime folder others can enter is not used.
        ::chmod(QFile::encodeName(runtime.folder.path()).constData(), 0755);
        EXPECT_EQ(InstanceChannel::socketPathFor(support.file("lib")), std::nullopt);
    }
    {
        ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
        const std::optional<QString> socket = InstanceChannel::socketPathFor(support.file("lib"));
        ASSERT_TRUE(socket.has_value());
        const QString folder = QFileInfo(*socket).absolutePath();
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_FALSE(QFileInfo(folder).isSymLink());
    }
}

// A listener of another user is never handed anything: it would learn what this user opens, and
// this user's launch would end without a window.
TEST(InstanceChannel, AListenerOfAnotherUserIsToldNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TempFolder shared;
    ::chmod(QFile::encodeName(shared.path()).constData(), 0777);
    const QString socket = shared.file("squatter.socket");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Nobody, listening where the user's launch will look, and answering "ok" to anything.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof(address.sun_path) - 1);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(server, 4) != 0)
            ::_exit(3);
        ::chmod(address.sun_path, 0777);
        ::write(ready[1], "r", 1);
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[4096];
        const ssize_t n = ::read(client, buffer, sizeof(buffer));
        ::send(client, "ok", 2, MSG_NOSIGNAL);
        ::_exit(n > 0 ? 10 : 11); // 10: it was told something
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    InstanceChannel launch(socket);
    EXPECT_FALSE(launch.handOver({"/home/me/secret.mp4"}, 1000));
    int status = 0;
    ::waitpid(squatter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
}

// A first instance that is busy (its loop does not look at the socket) keeps its socket: a later
// launch whose hand-over timed out must not delete it and listen in its place.
TEST(InstanceChannel, ABusyOwnerKeepsItsSocket)
{
    Runtime runtime;
    TempFolder support;
    const QString socket = *InstanceChannel::socketPathFor(support.path());
    InstanceChannel first(socket);
    ASSERT_TRUE(first.listen());

    QStringList received;
    QObject::connect(&first, &InstanceChannel::pathsReceived,
                     [&](const QStringList& paths) { received += paths; });
    InstanceChannel second(socket);
    EXPECT_FALSE(second.handOver({"/v/a.mp4"}, 300)); // the first is busy: no answer
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(QFileInfo::exists(socket));

    // Once free again it takes what a later launch hands over, and never what the launch that
    // gave up (and said nothing was opened) tried to hand over.
    std::thread third([&] { InstanceChannel(socket).handOver({"/v/b.mp4"}); });
    EXPECT_TRUE(waitUntil([&] { return received.contains("/v/b.mp4"); }));
    third.join();
    EXPECT_EQ(received, QStringList{"/v/b.mp4"});

    // A socket that nobody answers on any more is taken over.
    TempFolder other;
    const QString stale = *InstanceChannel::socketPathFor(other.path());
    {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(stale).constData(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(server); // the file stays, with nobody behind it
    }
    InstanceChannel revived(stale);
    EXPECT_TRUE(revived.listen());
}

// Only one process writes to a support folder: two launches at the same moment, or one beside a
// first instance that does not answer, never both start.
TEST(SupportFolderLock, OneHolderAtATime)
{
    TempFolder support;
    auto first = std::make_unique<SupportFolderLock>(support.path());
    ASSERT_TRUE(first->acquire());
    SupportFolderLock second(support.path());
    EXPECT_FALSE(second.acquire());

    const pid_t other = ::fork();
    if (other == 0) {
        SupportFolderLock lock(support.path());
        ::_exit(lock.acquire() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process got the lock";

    first.reset();
    EXPECT_TRUE(second.acquire());
}

TEST(SupportFolderLock, ALaunchHandsOverStartsOrSaysTheOwnerDoesNotAnswer)
{
    Runtime runtime;
    TempFolder support;
    const QString socket = *InstanceChannel::socketPathFor(support.path());

    // Nobody holds the folder: this launch starts.
    {
        InstanceChannel channel(socket);
        SupportFolderLock lock(support.path());
        EXPECT_EQ(claimSupportFolder(&channel, lock, {}, std::chrono::milliseconds(300)),
                  LaunchOutcome::startHere);
    }

    // An owner that holds the folder and does not listen (yet, or no more) is not replaced.
    SupportFolderLock owner(support.path());
    ASSERT_TRUE(owner.acquire());
    {
        InstanceChannel channel(socket);
        SupportFolderLock lock(support.path());
        EXPECT_EQ(claimSupportFolder(&channel, lock, {"/v/a.mp4"}, std::chrono::milliseconds(300)),
                  LaunchOutcome::ownerDoesNotAnswer);
        EXPECT_FALSE(lock.held());
    }

    // Once it listens and answers, a launch waiting for it hands its paths over.
    InstanceChannel listening(socket);
    ASSERT_TRUE(listening.listen());
    QStringList received;
    QObject::connect(&listening, &InstanceChannel::pathsReceived,
                     [&](const QStringList& paths) { received = paths; });
    std::optional<LaunchOutcome> outcome;
    std::thread later([&] {
        InstanceChannel channel(socket);
        SupportFolderLock lock(support.path());
        outcome = claimSupportFolder(&channel, lock, {"/v/b.mp4"}, std::chrono::seconds(5));
    });
    EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    later.join();
    EXPECT_EQ(outcome, LaunchOutcome::handedOver);
    EXPECT_EQ(received, QStringList{"/v/b.mp4"});
}

// Logging out (SIGTERM) and Ctrl+C (SIGINT) ended the program without its quit path: nothing
// saved, the socket left behind. They ask for a normal quit now.
TEST(QuitSignals, TerminationAsksForANormalQuit)
{
    QuitSignals quitSignals;
    QList<int> asked;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, [&](int signal) { asked.append(signal); });
    ::raise(SIGTERM);
    ::raise(SIGINT);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked, (QList<int>{SIGTERM, SIGINT}));
}

// The whole program: logging out (SIGTERM) goes through the normal quit path, which saves the
// state and lets go of the socket.
TEST(QuitSignals, TheProgramQuitsNormallyOnTermination)
{
    Runtime runtime;
    TempFolder support;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRC_SUPPORT", support.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.folder.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(BRC_BUILD_DIR "/src/app/brindlecast"), {});
    ASSERT_TRUE(program.waitForStarted());

    // It answers a later launch once its window is up and its loop runs.
    const QString socket = *InstanceChannel::socketPathFor(support.path());
    QDeadlineTimer deadline(60000);
    bool answered = false;
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        if ((answered = InstanceChannel(socket).handOver({}, 1000)))
            break;
        QThread::msleep(100);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(QFile::remove(support.file("state.json")));

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(support.file("state.json")));
    EXPECT_FALSE(QFileInfo::exists(socket));
}

// A launch started from the desktop has no terminal to print to: when the running instance does
// not answer, a small window says so, and OK, Return or Escape end it.
TEST(LaunchRefusedWindow, SaysWhyAndEndsWithReturn)
{
    const QString detail = ownerDoesNotAnswerMessage("/home/me/.local/share/Brindlecast");
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{"detail", detail}});
    engine.load(QUrl("qrc:/Brindlecast/LaunchRefusedWindow.qml"));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto* label = window->findChild<QObject*>("launchRefusedDetail");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), detail);
    EXPECT_TRUE(detail.contains("Nothing was opened"));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
}
