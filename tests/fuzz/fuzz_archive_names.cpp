// The names of a model package's archive entries, as libarchive hands them over (UTF-8, or the
// local encoding when the archive says nothing): a name the check lets through must land inside
// the folder it is unpacked into.

#include "FuzzSupport.h"
#include "modelpacks/ArchiveUnpacking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    // An entry's name is a C string: it ends at the first NUL.
    const QByteArray raw = fuzz::bytesOf(data, size).split('\0').first();
    for (const QString& name : {QString::fromUtf8(raw), QString::fromLocal8Bit(raw)}) {
        const auto relative = safeEntryName(name);
        if (!relative)
            continue;
        fuzz::require(!relative->isEmpty() && !relative->startsWith(QLatin1Char('/')),
                      "a kept name is relative");
        const QString base = QStringLiteral("/unpack/unwrapped");
        const QString placed = QDir::cleanPath(base + QLatin1Char('/') + *relative);
        fuzz::require(placed.startsWith(base + QLatin1Char('/')), "a kept name lands inside the folder");
        fuzz::require(safeEntryName(*relative) == relative, "a kept name is checked as itself");
    }
    return 0;
}
