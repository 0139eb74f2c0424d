// Downloads over HTTPS from a loopback server with its own test authority, and from local files.

#include "HttpsTestServer.h"
#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/NetworkTransport.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

// The same seed gives the same bytes on every run. Whole 32-bit words are filled, so size must be
// a multiple of four; otherwise the last one to three bytes stay uninitialised.
QByteArray randomBytes(qsizetype size, quint32 seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// One server, started on first use and shared by the tests here. What it serves and counts
// outlives a single test, so each test uses paths of its own.
HttpsTestServer& server()
{
    static HttpsTestServer instance;
    return instance;
}

} // namespace

TEST(Transport, FetchesOverHttpsTrustingOnlyTheGivenAuthority)
{
    server().serve("/ai-bundles.json", {200, "{\"version\":1,\"bundles\":[]}"});
    NetworkTransport transport(server().authorities());
    EXPECT_EQ(transport.fetch(server().url("/ai-bundles.json")).value_or("failed"),
              "{\"version\":1,\"bundles\":[]}");

    // A fetch turns an HTTP error status into a failure, unlike a download, which keeps the body
    // it was sent.
    const auto missing = transport.fetch(server().url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "the download was refused (HTTP 404) \u2014 " + server().url("/missing.json").toString());

    // Given no authority, this transport must refuse the address that just worked, and as a system
    // error rather than an HTTP refusal.
    NetworkTransport untrusting;
    const auto refused = untrusting.fetch(server().url("/ai-bundles.json"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ModelInstallError::Kind::system);
}

TEST(Transport, DownloadsIntoTheDestinationWithProgress)
{
    TempFolder temp;
    const QByteArray body = randomBytes(3 << 20);
    // The last value turns off the announced length, which is why the expected size reported below
    // is -1.
    server().serve("/pack.zip", {200, body, {}, false});
    NetworkTransport transport(server().authorities());
    std::int64_t lastReceived = 0, lastExpected = 0;
    // An older file already at the destination must be replaced by the new body.
    writeAll(temp.file("dest/asset-0"), "old");
    ASSERT_TRUE(transport.download(
        server().url("/pack.zip"), temp.file("dest/asset-0"),
        [&](std::int64_t received, std::int64_t expected) {
            lastReceived = received;
            lastExpected = expected;
        },
        body.size()));
    EXPECT_EQ(readAll(temp.file("dest/asset-0")), body);
    EXPECT_EQ(lastReceived, body.size());
    EXPECT_EQ(lastExpected, -1); // the server announced no length
    // Nothing but the finished file may remain, neither a partial file nor resume data.
    EXPECT_EQ(temp.entries("dest"), QStringList{"asset-0"});
}

TEST(Transport, AnErrorPageThatArrivesWholeIsTheDownload)
{
    TempFolder temp;
    server().serve("/gone.zip", {404, "<html>gone</html>"});
    NetworkTransport transport(server().authorities());
    // The size passed is an upper limit, not an exact length: 17 bytes arrive against 1000 and are
    // accepted. Telling an error page from a pack is left to the checks on the file afterwards.
    ASSERT_TRUE(transport.download(server().url("/gone.zip"), temp.file("asset-0"), {}, 1000));
    EXPECT_EQ(readAll(temp.file("asset-0")), "<html>gone</html>");
}

TEST(Transport, ABrokenDownloadKeepsResumeDataAndTheNextOneContinues)
{
    TempFolder temp;
    const QByteArray body = randomBytes(2 << 20, 7);
    // The server stops after 1 MiB of the 2 MiB body. The second reply below has the same body and
    // the same "v1" and differs only in not breaking off.
    server().serve("/big.zip", {200, body, {}, true, 1 << 20, "\"v1\""});
    NetworkTransport transport(server().authorities());
    const auto broken = transport.download(server().url("/big.zip"), temp.file("asset-0"), {}, body.size());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ModelInstallError::Kind::transport);
    EXPECT_TRUE(QFile::exists(temp.file("asset-0.resume")));
    // An unfinished download must not appear under the final name, where it could be taken for a
    // whole one.
    EXPECT_FALSE(QFile::exists(temp.file("asset-0")));

    server().serve("/big.zip", {200, body, {}, true, -1, "\"v1\""});
    ASSERT_TRUE(transport.download(server().url("/big.zip"), temp.file("asset-0"), {}, body.size()));
    // Bytes 0 to 1048575 were kept from the first try, so the request starts at 1 << 20 = 1048576,
    // the first one missing.
    EXPECT_EQ(server().ranges("/big.zip").last(), "bytes=1048576-");
    EXPECT_EQ(readAll(temp.file("asset-0")), body);
    EXPECT_FALSE(QFile::exists(temp.file("asset-0.resume")));
}

TEST(Transport, StopsAsSoonAsMoreArrivesThanTheDeclaredSize)
{
    TempFolder temp;
    // Far larger than the 16 MiB allowed below, so data already on its way when the client stops
    // does not look like a full send.
    const QByteArray body = randomBytes(48 << 20, 3);
    NetworkTransport transport(server().authorities());
    // An announced length can give the excess away at the start; without one, only counting the
    // bytes as they arrive can.
    for (const bool announced : {true, false}) {
        const QString path = announced ? "/lying.zip" : "/lying-unannounced.zip";
        server().serve(path, {200, body, {}, announced});
        const auto outcome = transport.download(server().url(path), temp.file("asset-0"), {}, 1000);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, ModelInstallError::Kind::oversizedAsset);
        EXPECT_LT(server().bytesSent(path), 16 << 20) << "the whole body was sent";
        // An oversized download leaves no resume data either, so a later try cannot continue it.
        EXPECT_TRUE(temp.entries().isEmpty());
    }
}

TEST(Transport, LocalFilesOfALocalCatalogue)
{
    TempFolder temp;
    writeAll(temp.file("packs/tags.zip"), "zipbytes");
    NetworkTransport transport;
    EXPECT_EQ(transport.fetch(QUrl::fromLocalFile(temp.file("packs/tags.zip"))).value_or(""), "zipbytes");
    // "zipbytes" is 8 bytes, so a limit of 8 just fits and the limit of 7 below is one too few.
    // Local files obey the declared size like remote ones.
    ASSERT_TRUE(transport.download(QUrl::fromLocalFile(temp.file("packs/tags.zip")), temp.file("out/asset-0"),
                                   {}, 8));
    EXPECT_EQ(readAll(temp.file("out/asset-0")), "zipbytes");
    const auto tooBig =
        transport.download(QUrl::fromLocalFile(temp.file("packs/tags.zip")), temp.file("out/asset-1"), {}, 7);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().kind, ModelInstallError::Kind::oversizedAsset);
    // A missing local file is reported as a failure, not as empty content.
    EXPECT_FALSE(transport.fetch(QUrl::fromLocalFile(temp.file("nothing.json"))));
}
