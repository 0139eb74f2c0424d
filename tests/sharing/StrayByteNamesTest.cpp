// Videos on a share whose file names are not UTF-8: the tags file and the stamps file on the share
// and this device's own record of the stamps name each by its very bytes, so another device takes
// the lists in under the same keys, and two names that differ only in such bytes stay two videos.

#include "StrayByteNames.h"

#include "SharingHarness.h"
#include "library/FileNameBytes.h"
#include "sharing/ShareStamps.h"

using namespace brc;
using namespace brc::test;

namespace {

class StrayByteNamesOnShares : public SharingHarness {};

QHash<QString, QStringList> listsOf(const StampedStore& stamps)
{
    QHash<QString, QStringList> lists;
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        lists.insert(it.key(), it->tags);
    return lists;
}

} // namespace

TEST_F(StrayByteNamesOnShares, TravelToAnotherDeviceAndComeBackAfterARestart)
{
    const MountedVolume media = share("Media");
    Device studio("studio", {media});
    Device laptop("laptop", {media});
    studio.sync();
    laptop.sync();

    TagStore given;
    TagStore members; // as the files on the share name them: paths inside the share
    for (const StrayName& name : strayNames) {
        const QString key = "Media/" + decodeFileName(name.bytes);
        ASSERT_EQ(encodeFileName(key), "Media/" + name.bytes) << name.what;
        studio.tag(key, {"Stray", name.what});
        given.insert(key, {"Stray", name.what});
        members.insert(key.sliced(6), {"Stray", name.what});
    }
    ASSERT_EQ(studio.publish().written,
              (QList<std::pair<QString, int>>{{"Media", int(std::size(strayNames))}}));

    const TagStore file = readTagsFile(tagsFile("Media", "studio"));
    EXPECT_TRUE(file == members) << shownEntries(file);
    StampedStore stamps =
        decodeStampedStore(readAll(onShare("Media", ".Brindlecast/anna/stamps-studio.json")))
            .value_or(StampedStore());
    stamps.remove(QString::fromLatin1(stampsPairMember));
    EXPECT_TRUE(listsOf(stamps) == members) << shownEntries(listsOf(stamps));

    laptop.open("Anna");
    const TagStore taken = laptop.library->tags().toStore();
    EXPECT_TRUE(taken == given) << shownEntries(taken);

    // The stamps this device keeps of its own edits are read back under the same keys.
    const StampedStore held = studio.exchange->stamps().stampsOf("anna");
    ASSERT_TRUE(listsOf(held) == given) << shownEntries(listsOf(held));
    studio.start();
    const TagStore kept = studio.library->tags().toStore();
    EXPECT_TRUE(kept == given) << shownEntries(kept);
    const StampedStore heldAgain = studio.exchange->stamps().stampsOf("anna");
    EXPECT_TRUE(heldAgain == held) << shownEntries(listsOf(heldAgain));
}
