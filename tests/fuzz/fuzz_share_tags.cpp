// Another device's tags file on a share, read as a collect reads it: every member it keeps must
// name a place inside the share, and every tag list comes out cleaned.

#include "FuzzSupport.h"
#include "sharing/ShareFiles.h"
#include "sharing/ShareLayout.h"

// Plants the input as another device's tags file in a scratch folder that poses as a mounted
// share, then reads it by two routes. Entries from the collect are checked for key, path and tags,
// those from the combined read for their paths alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    static fuzz::Scratch scratch;
    scratch.clear();
    const QString folder = share::profileFolder(QStringLiteral("Home"));
    scratch.put(folder + QStringLiteral("/tags-other.json"), fuzz::bytesOf(data, size));
    const QString share = QStringLiteral("Media");
    const ShareVolumes volumes{{share, scratch.path(), true}};
    const CollectRead read = collectChangedShareTags({share}, folder, {}, {}, volumes);
    const QString root = QDir::cleanPath(scratch.path()) + QLatin1Char('/');
    for (const CollectedEntry& entry : read.entries) {
        fuzz::require(entry.key.startsWith(share + QLatin1Char('/')), "a member is keyed by its share");
        // Drops the share's name and the slash, so Media/Films/a.mp4 leaves Films/a.mp4.
        const QString inside = entry.key.mid(share.size() + 1);
        fuzz::require(share::isSafeMemberPath(inside), "a member kept is a safe path");
        const QString placed = QDir::cleanPath(root + inside);
        // `cleanPath` has folded any ".." by now, and the slash that ends `root` keeps a sibling
        // such as /tmp/x2 from passing for /tmp/x.
        fuzz::require(placed.startsWith(root) && placed.size() > root.size(),
                      "a member kept names a place inside the share");
        // Cleaning a second time must change nothing, which holds only for a list that is already
        // clean.
        fuzz::require(share::cleanTagList(entry.tags) == entry.tags, "tags come out cleaned");
        fuzz::require(entry.tags.size() <= share::maxTagsPerVideo, "a list kept is within the bound");
        for (const QString& tag : entry.tags)
            fuzz::require(tag.size() <= share::maxTagLength, "a tag kept is within the bound");
    }
    const SharedTags all = readTagsOnShares(folder, volumes);
    for (auto it = all.tags.cbegin(); it != all.tags.cend(); ++it)
        fuzz::require(share::isSafeMemberPath(it.key().mid(share.size() + 1)), "a shared member is safe");
    return 0;
}
