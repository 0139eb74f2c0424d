/*
 * Turns face crops into unit-length vectors that can be compared with one another. A JSON
 * descriptor beside the model gives the input side, the vector's width and the match threshold,
 * and it can be read without loading the model. Loading refuses a descriptor that does not fit
 * before it asks for the runtime, then keeps the model together with those numbers. Embedding uses
 * them to lay out one batch, run it and cut the flat output back into one vector per crop.
 */
#include "people/FaceEmbedder.h"

#include "library/JsonFile.h"
#include "modelpacks/AIModule.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace brc {

namespace {

// What the descriptor file yields, including partial results, so that load can name the first
// thing that is wrong. A dimension of 0 stands for no usable vector width.
struct Descriptor {
    FaceSpace space;
    bool hasInput = false;
    std::optional<QString> outputShape; // the "embedding" output's shape as text, when it is not a vector
    bool hasOutput = false;
};

QString shapeText(const QJsonArray& shape)
{
    // Gives text such as "[1, 3, 112]" for the error message; an empty shape gives "[]".
    QStringList parts;
    for (const auto& v : shape)
        parts << QString::number(v.toInteger());
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

Descriptor readDescriptor(const QString& folder)
{
    Descriptor d;
    // A file that is missing or is not a JSON object leaves hasInput false, so the callers treat
    // it as a model without an image input.
    const auto bytes = readFileBytes(folder + QStringLiteral("/model.json"));
    if (!bytes)
        return d;
    const auto json = parseJSON(*bytes);
    if (!json || !json->isObject())
        return d;
    const QJsonObject object = json->toObject();
    const QJsonArray inputs = object.value("inputs").toArray();
    if (!inputs.isEmpty()) {
        // Only the first input is considered; it must be batch, 3 channels and a square of 16 to
        // 1024 pixels.
        const QJsonArray shape = inputs.first().toObject().value("shape").toArray();
        if (shape.size() == 4 && shape[1].toInteger() == 3 && shape[2].toInteger() == shape[3].toInteger() &&
            shape[2].toInteger() >= 16 && shape[2].toInteger() <= 1024) {
            d.hasInput = true;
            d.space.side = int(shape[2].toInteger());
        }
    }
    for (const auto& output : object.value("outputs").toArray()) {
        if (output.toObject().value("name").toString() != QLatin1String("embedding"))
            continue;
        d.hasOutput = true;
        const QJsonArray shape = output.toObject().value("shape").toArray();
        // A shape of [1, 128] gives the width 128, while [1, 128, 7, 7] is not one vector per face
        // and is kept as text for the error. An absent shape counts as width 0.
        const qint64 width = shape.isEmpty() ? 0 : shape.last().toInteger();
        if (shape.size() == 2 && width > 0 && width <= 65536)
            d.space.dimension = int(width);
        else
            d.outputShape = shapeText(shape);
        // Only the first output of this name is considered, even if its shape was refused.
        break;
    }
    const QJsonObject match = object.value("match").toObject();
    // The fallback of −2 lies outside the accepted range, so a missing or non-numeric threshold
    // leaves the one already in the space. A metric other than cosine does the same, as its
    // numbers would be on another scale.
    const double threshold = match.value("threshold").toDouble(-2);
    if (match.value("metric").toString() == QLatin1String("cosine") && threshold > -1 && threshold < 1)
        d.space.threshold = threshold;
    return d;
}

} // namespace

std::optional<FaceSpace> FaceSpace::installed(const QString& root)
{
    // Reads the descriptor alone, so the side, width and threshold can be had without loading a
    // model.
    const Descriptor d = readDescriptor(QDir(root).filePath(facepaths::embedder));
    if (!d.hasInput || d.space.dimension == 0)
        return std::nullopt;
    return d.space;
}

bool FaceEmbedder::isInstalled(const QString& root)
{
    return QFileInfo(QDir(root).filePath(facepaths::embedder)).isDir();
}

std::expected<std::unique_ptr<FaceEmbedder>, FaceModelError> FaceEmbedder::load(const QString& root)
{
    const QString folder = QDir(root).filePath(facepaths::embedder);
    if (!isInstalled(root))
        return std::unexpected(FaceModelError{FaceModelErrorKind::notInstalled, false, folder});
    const Descriptor d = readDescriptor(folder);
    // The checks run from input to output to width, so the error names the first one that fails.
    // The width check is needed because embed divides the flat output by it.
    if (!d.hasInput)
        return std::unexpected(FaceModelError{FaceModelErrorKind::noInput, false, folder});
    if (!d.hasOutput)
        return std::unexpected(
            FaceModelError{FaceModelErrorKind::missingOutput, false, QStringLiteral("embedding")});
    if (d.space.dimension == 0)
        return std::unexpected(
            FaceModelError{FaceModelErrorKind::wrongWidth, false, d.outputShape.value_or("[]")});
    auto runtime = AIModule::runtime();
    if (!runtime)
        return std::unexpected(FaceModelError{FaceModelErrorKind::failed, false, runtime.error()});
    auto model = (*runtime)->load(QFile::encodeName(folder + QStringLiteral("/model.pt")).toStdString());
    if (!model)
        return std::unexpected(
            FaceModelError{FaceModelErrorKind::failed, false, QString::fromStdString(model.error())});
    auto embedder = std::make_unique<FaceEmbedder>();
    embedder->m_model = std::move(*model);
    // The space is stored with the model because embed takes both the crop size and the vector
    // width from it.
    embedder->m_space = d.space;
    return embedder;
}

std::expected<std::vector<std::vector<float>>, QString> FaceEmbedder::embed(const std::vector<QImage>& crops)
{
    std::vector<std::vector<float>> result;
    if (crops.empty())
        return result;
    const int side = m_space.side;
    const size_t plane = size_t(side) * size_t(side);
    // The batch is laid out crop by crop, each as three full planes, so crop i starts at i × 3 ×
    // plane.
    m_input.assign(crops.size() * 3 * plane, 0.f);
    for (size_t i = 0; i < crops.size(); ++i) {
        QImage crop = crops[i];
        // Crops of another size are stretched to the model's square without keeping their aspect,
        // since each must fill its planes exactly.
        if (crop.width() != side || crop.height() != side)
            crop = crop.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        crop = crop.convertToFormat(QImage::Format_RGB888);
        float* base = m_input.data() + i * 3 * plane;
        for (int y = 0; y < side; ++y) {
            const uchar* row = crop.constScanLine(y);
            // The channels go in as R, G, B with their byte values from 0 to 255, unlike the
            // detector's input, which is scaled to −1 … 1.
            for (int x = 0; x < side; ++x)
                for (int c = 0; c < 3; ++c)
                    base[size_t(c) * plane + size_t(y) * size_t(side) + size_t(x)] = float(row[x * 3 + c]);
        }
    }
    // All crops go through the model in one run, with their number as the batch size.
    auto outputs = m_model->run({ai::TensorView{m_input.data(), {qint64(crops.size()), 3, side, side}}});
    if (!outputs)
        return std::unexpected(QString::fromStdString(outputs.error()));
    if (outputs->empty())
        return std::unexpected(QStringLiteral("the face recognition model produced no embedding"));
    const std::vector<float>& values = outputs->front().values;
    const size_t dim = size_t(m_space.dimension);
    // The slices below are cut by position, so a shorter output would be read past its end. Three
    // crops with a width of 128 need exactly 384 numbers.
    if (values.size() != crops.size() * dim)
        return std::unexpected(QStringLiteral("the face recognition model gave %1 numbers for %2 faces of %3")
                                   .arg(values.size())
                                   .arg(crops.size())
                                   .arg(dim));
    // Result i belongs to crop i. Scaling to unit length makes the dot product of two vectors
    // equal to their cosine.
    for (size_t i = 0; i < crops.size(); ++i)
        result.push_back(unitLength(
            std::vector<float>(values.begin() + long(i * dim), values.begin() + long((i + 1) * dim))));
    return result;
}

std::vector<float> unitLength(std::vector<float> values)
{
    float sum = 0;
    for (float v : values)
        sum += v * v;
    // For example, (3, 4) has the norm 5 and becomes (0.6, 0.8). A vector of zeros has no
    // direction and is returned as it is, which avoids dividing by 0.
    if (sum > 0) {
        const float norm = std::sqrt(sum);
        for (float& v : values)
            v /= norm;
    }
    return values;
}

} // namespace brc
