// A profile's faces.json (each person's name and face hashes), read as the people list loads it.

#include "FuzzSupport.h"
#include "library/ProfileBundle.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"

// Plants the input as the profile's people file in a scratch folder, then loads it through the
// registry and again through the face store. A file that yields no people passes, as long as
// neither reader crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    static fuzz::Scratch scratch;
    scratch.clear();
    const QString profile = QStringLiteral("Home");
    // The bundle path already contains the scratch folder, while `put` wants a path relative to
    // it.
    const QString bundle = ProfileBundle::bundlePath(profile, scratch.path());
    scratch.put(QDir(scratch.path()).relativeFilePath(bundle + QStringLiteral("/faces.json")),
                fuzz::bytesOf(data, size));
    const FaceRegistry registry(scratch.path(), profile);
    const Bindings bindings = registry.loadPeople();
    for (const auto& [name, hashes] : bindings.people)
        fuzz::require(bindings.find(name) != nullptr, "a person read is found by name");
    (void)FaceStore::loadPeopleFile(scratch.path(), profile);
    return 0;
}
