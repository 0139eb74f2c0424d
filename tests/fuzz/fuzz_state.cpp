// state.json: the strict reader, and the field-by-field one a damaged file goes through.

#include "FuzzSupport.h"
#include "library/JsonFile.h"
#include "library/PersistedState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    if (const auto json = parseJSON(bytes)) {
        if (const auto state = PersistedState::fromJson(*json)) {
            // What was read is what the next save writes.
            if (const auto encoded = encodeJSON(state->toJson(), true)) {
                const auto reread = parseJSON(*encoded);
                fuzz::require(reread && PersistedState::fromJson(*reread).has_value(),
                              "a saved state reads back");
            }
            return 0;
        }
    }
    if (const auto salvaged = salvageJSON(bytes)) {
        Damage damage;
        const PersistedState state = PersistedState::fromJsonLeniently(salvaged->value, damage);
        (void)encodeJSON(state.toJson(), true);
    }
    return 0;
}
