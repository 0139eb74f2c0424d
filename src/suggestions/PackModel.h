#pragma once
// An installed image model of a pack ("model.pt" with its "model.json") loaded into the built-in
// AI module, and the frame preparation every such model of the packs expects: RGB scaled to 0…1,
// stretched to the model's square input with bilinear interpolation and aligned corners.

#include "modelpacks/AIRuntime.h"
#include "modelpacks/ModelCompiler.h"

#include <QImage>
#include <QString>
#include <expected>
#include <memory>
#include <vector>

namespace brc {

struct PackModel {
    std::unique_ptr<ai::Model> model;
    ModelInfo info;
    int side = 0; // the square input's width and height

    // Loads the model of `folder`; the reason when it has no model.json describing one square
    // NCHW RGB input, or the module or the model does not load.
    static std::expected<PackModel, QString> load(const QString& folder);

    // Runs the model on a batch of prepared frames (each 3 × side × side floats, one after the
    // other); the first output's rows.
    ai::Result<ai::Tensor> run(const std::vector<float>& batch, int count) const;
};

// Appends the frame, stretched to side × side, as three planes of R, G and B in 0…1.
void appendPreparedFrame(const QImage& image, int side, std::vector<float>& out);

// The values scaled to unit length; unchanged when empty, all zero or not finite.
std::vector<float> unitVector(std::vector<float> values);

} // namespace brc
