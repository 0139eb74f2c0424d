// share-marks.json of the support folder: read at start, then changed and written back; what
// was written must read back as it was recorded.

#include "FuzzSupport.h"
#include "sharing/ShareMarks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    static fuzz::Scratch scratch;
    scratch.clear();
    scratch.put(QLatin1String(ShareMarks::fileName), fuzz::bytesOf(data, size));
    const QString home = QStringLiteral("home");
    const ShareMarks::MergeMarks update{
        {QStringLiteral("Media"), {{QStringLiteral("tags-a.json"), {1.5, 10}}}}};
    {
        ShareMarks marks(scratch.path());
        (void)marks.merged(home);
        (void)marks.holding(home);
        (void)marks.formerDevices();
        marks.recordMerged(home, update);
        marks.setHolding(home, QStringLiteral("Media"), true);
    }
    const ShareMarks reread(scratch.path());
    fuzz::require(reread.merged(home).value(QStringLiteral("Media")) == update.value(QStringLiteral("Media")),
                  "recorded marks read back");
    fuzz::require(reread.holding(home).contains(QStringLiteral("Media")), "a holding share reads back");
    return 0;
}
