// readings.json and headings.json of a profile: strict readers, and the lenient ones a damaged
// file goes through; what the strict reader takes, the readings' own writer writes back as it was.

#include "FuzzSupport.h"
#include "library/JsonFile.h"
#include "library/MetadataFacts.h"
#include "library/ReadingsText.h"
#include "library/TagStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    if (const auto json = parseJSON(bytes)) {
        if (const auto facts = MetadataFacts::fromJson(*json)) {
            fuzz::require(MetadataFacts::fromJson(facts->toJson()) == facts, "readings read back");
            const auto written = parseJSON(readingsText(*facts));
            fuzz::require(written && MetadataFacts::fromJson(*written) == facts,
                          "written readings read back");
        }
        if (const auto headings = decodeTextMap(*json))
            fuzz::require(decodeTextMap(textMapToJson(*headings)) == headings, "headings read back");
    }
    if (const auto salvaged = salvageJSON(bytes)) {
        Damage factsDamage, headingsDamage;
        const MetadataFacts facts = MetadataFacts::fromJsonLeniently(salvaged->value, factsDamage);
        const TextMap headings = textMapFromJsonLeniently(salvaged->value, headingsDamage);
        (void)facts.keysHolding(QStringLiteral("x"));
        (void)factsDamage.describe();
        (void)headings.size();
    }
    return 0;
}
