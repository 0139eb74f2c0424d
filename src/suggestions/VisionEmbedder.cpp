/*
 * Loads the vision model and runs sampled frames through it in batches. create() is the way to a
 * usable embedder: it checks the installation, loads the model and fixes the vector width from the
 * declared output, and embed() then holds each batch's output to that width. Failures come back as
 * an Error value whose text() is the wording to show.
 */
#include "suggestions/VisionEmbedder.h"

#include "modelpacks/AICapability.h"

#include <QFileInfo>

namespace brc {

QString VisionEmbedder::Error::text() const
{
    switch (kind) {
    case ErrorKind::notInstalled:
        return QStringLiteral("the vision model is not installed at ") + detail;
    case ErrorKind::notLoaded:
        return QStringLiteral("embedder used before a model was loaded");
    case ErrorKind::noOutput:
        return QStringLiteral("model produced no usable output");
    case ErrorKind::loadFailed:
        return detail;
    case ErrorKind::cancelled:
        break;
    }
    return QStringLiteral("the analysis was stopped");
}

QString VisionEmbedder::modelPath(const QString& root)
{
    return root + QLatin1Char('/') + QLatin1String(modelpaths::visionModel);
}

bool VisionEmbedder::isInstalled(const QString& root)
{
    // The model is a directory, so a plain file at that path does not count as installed.
    return QFileInfo(modelPath(root)).isDir();
}

std::expected<VisionEmbedder, VisionEmbedder::Error> VisionEmbedder::create(const QString& root)
{
    const QString path = modelPath(root);
    if (!isInstalled(root))
        return std::unexpected(Error{ErrorKind::notInstalled, path});
    auto model = PackModel::load(path);
    if (!model)
        return std::unexpected(Error{ErrorKind::loadFailed, model.error()});
    const auto& shape = model->info.outputs.front().shape;
    // The first output must be a table of rows by width; a width below 1 is refused, since embed()
    // uses it as a length.
    if (shape.size() != 2 || shape[1] < 1)
        return std::unexpected(Error{ErrorKind::noOutput, {}});
    VisionEmbedder embedder;
    embedder.m_dim = shape[1];
    // Shared, so copies of the embedder use the one loaded model.
    embedder.m_model = std::make_shared<PackModel>(std::move(*model));
    return embedder;
}

std::expected<std::vector<VisionEmbedder::Embedding>, VisionEmbedder::Error>
VisionEmbedder::embed(const std::vector<FrameSampler::SampledFrame>& frames,
                      const std::atomic_bool& cancel) const
{
    if (!m_model)
        return std::unexpected(Error{ErrorKind::notLoaded, {}});
    std::vector<Embedding> results;
    results.reserve(frames.size());
    std::vector<float> batch;
    for (size_t start = 0; start < frames.size(); start += batchSize) {
        // Stopping drops the vectors of the batches already done.
        if (cancel.load())
            return std::unexpected(Error{ErrorKind::cancelled, {}});
        // The last batch may be smaller: 20 frames run as 8, 8 and 4.
        const size_t count = std::min<size_t>(batchSize, frames.size() - start);
        batch.clear();
        for (size_t i = start; i < start + count; ++i)
            appendPreparedFrame(frames[i].image, m_model->side, batch);
        auto output = m_model->run(batch, int(count));
        if (!output)
            return std::unexpected(Error{ErrorKind::loadFailed, QString::fromStdString(output.error())});
        // The slicing below reads m_dim values per row without further checks, so both the shape
        // and the real number of values must fit first.
        if (output->shape.size() != 2 || output->shape[0] != qint64(count) || output->shape[1] != m_dim ||
            output->values.size() != count * size_t(m_dim))
            return std::unexpected(Error{ErrorKind::noOutput, {}});
        for (size_t row = 0; row < count; ++row) {
            // Rows lie one after another: with a width of 3, row 2 starts at value 6.
            const float* first = output->values.data() + row * size_t(m_dim);
            results.push_back(
                {unitVector(std::vector<float>(first, first + m_dim)), frames[start + row].index});
        }
    }
    return results;
}

} // namespace brc
