// When the catch-up with the shares runs: becoming active while a large library is still read on
// its worker does not wait for the read on the GUI thread; the catch-up follows once it is in.

#include "SharingHarness.h"
#include "sharing/ShareSyncController.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

class CatchingUp : public SharingHarness {};

} // namespace

TEST_F(CatchingUp, BecomingActiveWhileTheLibraryIsReadWaitsForTheReadOffTheGuiThread)
{
    Device a("studio", {share("Media")});
    QDir().mkpath(share("Media").mountPoint + "/.Brindlecast/anna");
    a.tag("Media/a.mov", {"Dog"});
    a.library->waitForSaves();
    // The program's start: the profile is read on a worker while the window is up.
    a.profiles.reset();
    a.exchange.reset();
    a.library = std::make_unique<Library>(a.support.path(), nullptr, Library::Loading::inBackground);
    a.library->setAutoPublishInterval(600000);
    a.exchange = std::make_unique<ShareExchange>(*a.library, a.table);
    ShareSyncController sync(*a.exchange, [](const QString&, const QString&) {});
    sync.start();
    ASSERT_TRUE(a.library->loading());

    sync.appDidBecomeActive();
    EXPECT_TRUE(a.library->loading()) << "the activation took the library in on the GUI thread";
    EXPECT_EQ(a.library->lastCatchUp(), 0);

    // Once the library is in, the activation's catch-up runs on the whole store.
    ASSERT_TRUE(waitUntil([&] { return !a.library->loading(); }));
    EXPECT_TRUE(waitUntil([&] { return a.library->lastCatchUp() > 0; }));
    EXPECT_EQ(a.library->tags().value("Media/a.mov"), QStringList{"Dog"});
}

// A publish killed in an earlier run left this device's temporaries on the shares, in whichever
// profile's folder it was writing. Starting clears them (on a share thread); those of a process
// that still runs, of this process and of other devices stay, as do the files themselves.
TEST_F(CatchingUp, StartingClearsThisDevicesLeftoversOfEndedProcessesOnTheShares)
{
    Device a("studio", {share("Media")});
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Another profile's folder: the publish at start writes only the open profile's.
    const QString folder = share("Media").mountPoint + "/.Brindlecast/bob/";
    const auto stamp = [](pid_t pid) { return "." + QString::number(pid) + ".0A1B2C3D"; };
    const QStringList cleared{"tags-studio.json" + stamp(gone) + ".tmp",
                              "stamps-studio.json" + stamp(gone) + ".tmp",
                              "tags-studio.json" + stamp(gone) + ".keep"};
    const QStringList kept{"tags-studio.json" + stamp(::getppid()) + ".tmp",
                           "tags-studio.json" + stamp(::getpid()) + ".tmp",
                           "tags-zeta.json" + stamp(gone) + ".tmp", "tags-studio.json"};
    for (const QString& name : cleared + kept)
        writeAll(folder + name, "{");

    ShareSyncController sync(*a.exchange, [](const QString&, const QString&) {});
    sync.start();
    EXPECT_TRUE(waitUntil([&] {
        return std::none_of(cleared.begin(), cleared.end(),
                            [&](const QString& name) { return QFileInfo::exists(folder + name); });
    }));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
}
