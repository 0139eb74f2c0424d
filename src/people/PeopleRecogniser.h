#pragma once
// The face step of tag suggestions: names the open profile's people in the frames already sampled
// from a video. It keeps the registry of the current profile, and makes a new one when another
// profile opens. Used from the classifier's worker, one call at a time.

#include "people/FaceRegistry.h"

#include <QStringList>
#include <atomic>
#include <map>
#include <memory>

namespace brc {

class PeopleRecogniser {
public:
    explicit PeopleRecogniser(const QString& root) : m_root(root) {}

    struct Recognised {
        QStringList faces;                // the hashes found, in finding order
        std::map<QString, double> people; // person → best similarity, from the pack's threshold
    };
    // Nothing when the face models are not installed or no profile is open; a failure to find
    // faces counts as no faces.
    Recognised recognise(const std::vector<FrameSampler::SampledFrame>& frames,
                         const std::atomic_bool& cancel);

    // The registry of the current profile.
    FaceRegistry& profileFaceRegistry();

private:
    QString m_root;
    std::unique_ptr<FaceRegistry> m_registry;
};

} // namespace brc
