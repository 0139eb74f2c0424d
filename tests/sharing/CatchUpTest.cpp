// When the catch-up with the shares runs: becoming active while a large library is still read on
// its worker does not wait for the read on the GUI thread; the catch-up follows once it is in.

#include "SharingHarness.h"
#include "sharing/ShareSyncController.h"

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
