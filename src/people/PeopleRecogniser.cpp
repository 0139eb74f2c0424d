/*
 * Finds faces in sampled frames and matches them against the people of the current profile,
 * through a registry kept between calls.
 */
#include "people/PeopleRecogniser.h"

#include "library/Support.h"

namespace brc {

FaceRegistry& PeopleRecogniser::profileFaceRegistry()
{
    const QString profile = currentProfileSlug();
    // The reference handed out dies when a later call meets another profile, so callers must not
    // keep it.
    if (!m_registry || m_registry->profile() != profile)
        m_registry = std::make_unique<FaceRegistry>(m_root, profile);
    return *m_registry;
}

PeopleRecogniser::Recognised
PeopleRecogniser::recognise(const std::vector<FrameSampler::SampledFrame>& frames,
                            const std::atomic_bool& cancel)
{
    Recognised result;
    if (currentProfileSlug().isEmpty() || !FaceDetector::isInstalled(m_root) ||
        !FaceEmbedder::isInstalled(m_root))
        return result;
    FaceRegistry& registry = profileFaceRegistry();
    const auto found = registry.facesInFrames(frames, {}, cancel);
    // A failed search and one without faces end alike, before the people are loaded.
    if (!found || found->empty())
        return result;
    std::vector<std::vector<float>> vectors;
    for (const FoundFace& face : *found) {
        result.faces << face.hash;
        vectors.push_back(face.vector);
    }
    // The hashes stay in the result even when nobody matches.
    result.people = registry.matchPeople(vectors, registry.loadPeople());
    return result;
}

} // namespace brc
