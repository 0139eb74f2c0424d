/*
 * Loads an image model from a pack folder, turns images into its input and runs it on batches of
 * them. A batch is built by calling appendPreparedFrame once per frame on the same vector, then
 * handed to run with the number of frames. load takes side from the described shape, and the
 * preparation must use that same number, because run shapes its tensor by it. unitVector stands
 * apart and scales a vector to length one.
 */
#include "suggestions/PackModel.h"

#include "modelpacks/AICapability.h"
#include "modelpacks/AIModule.h"

#include <QFileInfo>
#include <cmath>

namespace brc {

std::expected<PackModel, QString> PackModel::load(const QString& folder)
{
    auto info = readModelInfo(folder);
    if (!info || info->inputs.size() != 1 || info->outputs.empty())
        return std::unexpected(
            QStringLiteral("the model at %1 does not describe its input and output").arg(folder));
    const auto& shape = info->inputs.front().shape;
    // The shape is read as batch, channels, height, width. The upper bound also keeps the later
    // cast of the side to int exact.
    if (shape.size() != 4 || shape[1] != 3 || shape[2] != shape[3] || shape[2] < 2 || shape[2] > 4096)
        return std::unexpected(QStringLiteral("the model at %1 has no square RGB image input").arg(folder));
    auto runtime = AIModule::runtime();
    if (!runtime)
        return std::unexpected(runtime.error());
    auto model = (*runtime)->load(
        QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(modelpaths::modelFile)).toStdString());
    if (!model)
        return std::unexpected(QString::fromStdString(model.error()));
    PackModel result;
    result.model = std::move(*model);
    result.info = std::move(*info);
    result.side = int(shape[2]);
    return result;
}

ai::Result<ai::Tensor> PackModel::run(const std::vector<float>& batch, int count) const
{
    // The view only points at the batch, which must hold count × 3 × side × side floats; the size
    // is not compared here.
    ai::TensorView view{batch.data(), {count, 3, side, side}};
    auto outputs = model->run({view});
    if (!outputs)
        return std::unexpected(outputs.error());
    if (outputs->empty())
        return std::unexpected(std::string("the model gave no output"));
    return std::move(outputs->front());
}

void appendPreparedFrame(const QImage& source, int side, std::vector<float>& out)
{
    const QImage image =
        source.format() == QImage::Format_RGB888 ? source : source.convertToFormat(QImage::Format_RGB888);
    const int width = image.width();
    const int height = image.height();
    const size_t plane = size_t(side) * size_t(side);
    const size_t base = out.size();
    out.resize(base + 3 * plane);
    // The resize has already filled the new planes with zeros, so an empty image still takes up
    // its place and later frames stay aligned in the batch.
    if (width < 1 || height < 1)
        return;
    // Source coordinates as torch computes them for aligned corners, in float.
    const float scaleY = side > 1 ? float(height - 1) / float(side - 1) : 0.f;
    const float scaleX = side > 1 ? float(width - 1) / float(side - 1) : 0.f;
    const auto n = static_cast<size_t>(side);
    std::vector<int> x0(n), x1(n);
    std::vector<float> wx0(n), wx1(n);
    // The columns are worked out once and reused for every row. For width 4 and side 3 the scale
    // is 1.5: x = 1 falls at 1.5, half of column 1 and half of column 2; x = 2 falls at 3, where
    // the right neighbour stays column 3 instead of running past the edge.
    for (int x = 0; x < side; ++x) {
        const float real = scaleX * float(x);
        const int i = int(real);
        x0[size_t(x)] = i;
        x1[size_t(x)] = i + (i < width - 1 ? 1 : 0);
        const float lambda = std::min(std::max(real - float(i), 0.f), 1.f);
        wx1[size_t(x)] = lambda;
        wx0[size_t(x)] = 1.f - lambda;
    }
    for (int y = 0; y < side; ++y) {
        const float real = scaleY * float(y);
        const int j = int(real);
        const int j1 = j + (j < height - 1 ? 1 : 0);
        const float hy1 = std::min(std::max(real - float(j), 0.f), 1.f);
        const float hy0 = 1.f - hy1;
        // Rows are fetched by scan line because QImage may pad each one, so they need not lie
        // width × 3 bytes apart.
        const uchar* row0 = image.constScanLine(j);
        const uchar* row1 = image.constScanLine(j1);
        for (int x = 0; x < side; ++x) {
            const size_t at = base + size_t(y) * size_t(side) + size_t(x);
            for (int c = 0; c < 3; ++c) {
                const float v00 = float(row0[x0[size_t(x)] * 3 + c]) / 255.f;
                const float v01 = float(row0[x1[size_t(x)] * 3 + c]) / 255.f;
                const float v10 = float(row1[x0[size_t(x)] * 3 + c]) / 255.f;
                const float v11 = float(row1[x1[size_t(x)] * 3 + c]) / 255.f;
                // Pixels arrive interleaved and leave as separate planes: with side 4, the blue
                // value of x = 2, y = 1 lands at base + 6 + 2 × 16 = base + 38.
                out[at + size_t(c) * plane] = hy0 * (wx0[size_t(x)] * v00 + wx1[size_t(x)] * v01) +
                                              hy1 * (wx0[size_t(x)] * v10 + wx1[size_t(x)] * v11);
            }
        }
    }
}

std::vector<float> unitVector(std::vector<float> values)
{
    float sum = 0;
    for (float v : values)
        sum += v * v;
    // A zero, NaN or infinite sum cannot give a usable divisor, so the values go back as they
    // came. Otherwise {3, 4} has the sum 25 and becomes {0.6, 0.8}.
    if (values.empty() || !(sum > 0) || !std::isfinite(sum))
        return values;
    const float norm = std::sqrt(sum);
    for (float& v : values)
        v /= norm;
    return values;
}

} // namespace brc
