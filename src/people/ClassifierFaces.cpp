/*
 * Builds callables that can be chained: a finder that detects and matches faces, a wrapper that
 * reports the hashes found, and a receiver that passes them to the people model. A call goes
 * through the wrapper to the finder, whose result comes back unchanged after the report. The face
 * registry lives in the finder's closure, so it lasts from one call to the next.
 */
#include "ClassifierFaces.h"

#include "FaceDetector.h"
#include "FaceEmbedder.h"
#include "FaceRegistry.h"
#include "PeopleController.h"

#include <QPointer>
#include <memory>

namespace brc {

LocalClassifier::FaceFinder classifierFaceFinder(const QString& supportFolder)
{
    // A std::function must be copyable, which a captured unique_ptr would prevent; the shared_ptr
    // also makes copies of the finder use one registry.
    auto registry = std::make_shared<std::unique_ptr<FaceRegistry>>();
    return [supportFolder, registry](const std::vector<FrameSampler::SampledFrame>& frames,
                                     const QString& profile,
                                     const QString&) -> std::optional<LocalClassifier::FoundFaces> {
        // Tested on each call, so models installed later are picked up. Missing models give an
        // empty result, while nullopt means the search failed.
        if (!FaceDetector::isInstalled(supportFolder) || !FaceEmbedder::isInstalled(supportFolder))
            return LocalClassifier::FoundFaces{};
        if (!*registry || (*registry)->profile() != profile)
            *registry = std::make_unique<FaceRegistry>(supportFolder, profile);
        const std::atomic_bool cancel = false;
        const auto found = (*registry)->facesInFrames(frames, {}, cancel);
        if (!found)
            return std::nullopt;
        LocalClassifier::FoundFaces out;
        std::vector<std::vector<float>> vectors;
        for (const FoundFace& face : *found) {
            out.hashes.append(face.hash);
            vectors.push_back(face.vector);
        }
        if (vectors.empty())
            return out;
        // The people's vectors are read once for the video and its every face.
        const auto people = (*registry)->peopleVectors((*registry)->loadPeople());
        out.people = (*registry)->matchPeople(vectors, people);
        // Where each named person was found, for the moments of their suggestions.
        if (!out.people.empty()) {
            // Matching one vector at a time ties each match to the moment of its own face, which
            // the joint match above cannot tell.
            for (const FoundFace& face : *found) {
                auto matched = (*registry)->matchPeople({face.vector}, people);
                if (!matched.empty())
                    out.frames.push_back({face.at, std::move(matched)});
            }
        }
        return out;
    };
}

LocalClassifier::FaceFinder tellingFacesSeen(LocalClassifier::FaceFinder find, FacesSeen seen)
{
    return [find = std::move(find),
            seen = std::move(seen)](const std::vector<FrameSampler::SampledFrame>& frames,
                                    const QString& profile, const QString& video) {
        auto found = find(frames, profile, video);
        if (found && !found->hashes.isEmpty() && seen)
            seen(found->hashes, video);
        return found;
    };
}

FacesSeen facesSeenByPeople(PeopleController* people)
{
    return [people = QPointer<PeopleController>(people)](const QStringList& hashes, const QString& video) {
        if (!people)
            return;
        // The call is queued, so the finder does not wait for the people model; the hashes and
        // video are captured by value because they must outlive this call.
        QMetaObject::invokeMethod(
            people.data(),
            [people, hashes, video] {
                if (people)
                    people->notePeopleSeen(hashes, video);
            },
            Qt::QueuedConnection);
    };
}

} // namespace brc
