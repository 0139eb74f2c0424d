// face_index.json of the support folder (each face hash's videos), read as the people store
// starts.

#include "FuzzSupport.h"
#include "people/FaceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    static fuzz::Scratch scratch;
    scratch.clear();
    scratch.put(QStringLiteral("face_index.json"), fuzz::bytesOf(data, size));
    const FaceStore store(scratch.path(), QStringLiteral("Home"));
    for (const auto& [hash, videos] : store.faceVideos())
        (void)store.shownFaces({hash});
    return 0;
}
