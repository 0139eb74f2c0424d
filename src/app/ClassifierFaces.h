#pragma once
// Named faces for the built-in classifier's suggestions: the people subsystem's face registry finds
// the faces in a video's sampled frames and matches them against the profile's named people.

#include "suggestions/LocalClassifier.h"

namespace brc {

// The finder the classifier calls (under its own lock, one call at a time); it keeps one registry
// per profile and looks for nothing while either face model is missing.
LocalClassifier::FaceFinder classifierFaceFinder(const QString& supportFolder);

} // namespace brc
