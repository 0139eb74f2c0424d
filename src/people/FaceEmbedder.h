#pragma once
// Describes an aligned face crop as a vector of the faces pack's width (HSE FaceRes: 224 × 224 RGB
// in 0…255, 1024 numbers), scaled to unit length. The pack's descriptor also carries the cosine
// from which two faces count as the same person, calibrated for this model.

#include "people/FaceAlignment.h"
#include "people/FaceDetector.h"

#include <QString>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace brc {

// What the installed embedder's descriptor says, readable without loading the model.
struct FaceSpace {
    int side = 0;            // the crop's width and height
    int dimension = 0;       // numbers per face vector; vector files of another length are another space
    double threshold = 0.65; // cosine from which two faces are the same person
    bool operator==(const FaceSpace&) const = default;
    // The descriptor of the embedder installed under `root`; none when there is none or it does
    // not describe one square RGB input and an "embedding" output.
    static std::optional<FaceSpace> installed(const QString& root);
};

class FaceEmbedder {
public:
    static bool isInstalled(const QString& root);
    static std::expected<std::unique_ptr<FaceEmbedder>, FaceModelError> load(const QString& root);

    const FaceSpace& space() const { return m_space; }

    // Unit-length vectors of the crops, in order (one model run per batch). Not thread-safe.
    std::expected<std::vector<std::vector<float>>, QString> embed(const std::vector<QImage>& crops);

private:
    std::unique_ptr<ai::Model> m_model;
    FaceSpace m_space;
    std::vector<float> m_input;
};

// The values divided by their length (summed in float); unchanged when all zero or empty.
std::vector<float> unitLength(std::vector<float> values);

} // namespace brc
