// tags.json, tags.previous.json: the strict reader, the lenient one for a damaged file, and the
// promise that what the strict reader takes is written back as the same table.

#include "FuzzSupport.h"
#include "library/TagStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    if (const auto store = decodeTagStore(bytes)) {
        for (const bool pretty : {true, false}) {
            const auto again = decodeTagStore(encodeTagStore(*store, pretty));
            fuzz::require(again && *again == *store, "an encoded tag table decodes as itself");
        }
        return 0;
    }
    if (const auto salvaged = salvageJSON(bytes)) {
        Damage damage;
        const TagStore kept = tagStoreFromJsonLeniently(salvaged->value, damage);
        const auto again = decodeTagStore(encodeTagStore(kept, true));
        fuzz::require(again && *again == kept, "what a damaged file keeps is written whole");
    }
    return 0;
}
