#pragma once
// Named faces for the built-in classifier's suggestions: the people subsystem's face registry finds
// the faces in a video's sampled frames and matches them against the profile's named people. The
// faces found are told to the people model, which notes the video they came from in the face
// index, so that a face seen only in hidden videos stays out of sight while the list is locked.

#include "suggestions/LocalClassifier.h"

#include <functional>

namespace brc {

class PeopleController;

// The finder the classifier calls (under its own lock, one call at a time); it keeps one registry
// per profile and looks for nothing while either face model is missing.
LocalClassifier::FaceFinder classifierFaceFinder(const QString& supportFolder);

// Told, on the classifier's worker, the faces a finder found in a video.
using FacesSeen = std::function<void(const QStringList& hashes, const QString& video)>;
// The finder, telling `seen` the faces it found (nothing when it found none or failed).
LocalClassifier::FaceFinder tellingFacesSeen(LocalClassifier::FaceFinder find, FacesSeen seen);
// Records the faces in the people model of the run, on the GUI thread.
FacesSeen facesSeenByPeople(PeopleController* people);

} // namespace brc
