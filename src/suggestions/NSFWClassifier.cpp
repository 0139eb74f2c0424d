/*
 * Runs an image classification model over sampled frames and reports one NSFW probability per
 * frame, along with the raw class values. create checks the installed model, loads it and settles
 * which output columns count as NSFW; classify then feeds frames through in batches and has
 * nsfwProbability reduce each output row. Failures come back as an Error whose kind selects the
 * wording in text.
 */
#include "suggestions/NSFWClassifier.h"

#include "library/JsonFile.h"
#include "modelpacks/AICapability.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace brc {

namespace {

// A label's position is its output column, so an entry that is not a string stays as an empty one
// instead of shifting the rest. An unreadable file or missing list gives no labels, which create
// handles as a count mismatch.
QStringList readLabels(const QString& folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(modelpaths::modelInfoFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList labels;
    for (const QJsonValue& value :
         parseJSON(file.read(1 << 20)).value_or(QJsonValue()).toObject().value("labels").toArray())
        labels << value.toString();
    return labels;
}

} // namespace

QString NSFWClassifier::Error::text() const
{
    // There is no default case, so compilers that check enum switches can point out a kind added
    // later. For loadFailed, detail already is the full message.
    switch (kind) {
    case ErrorKind::notInstalled:
        return QStringLiteral("the Safe / NSFW model is not installed at ") + detail;
    case ErrorKind::noInput:
        return QStringLiteral("the Safe / NSFW model at ") + detail + QStringLiteral(" has no image input");
    case ErrorKind::noOutput:
        return QStringLiteral("the Safe / NSFW model at ") + detail +
               QStringLiteral(" produced no usable output");
    case ErrorKind::wrongColumns: {
        QStringList parts;
        for (std::int64_t size : shape)
            parts << QString::number(size);
        return QStringLiteral("the Safe / NSFW model has shape [") + parts.join(QStringLiteral(", ")) +
               QStringLiteral("] — it must output at least 2 class probabilities");
    }
    case ErrorKind::loadFailed:
        return detail;
    case ErrorKind::cancelled:
        break;
    }
    return QStringLiteral("the analysis was stopped");
}

QString NSFWClassifier::modelPath(const QString& root)
{
    return root + QLatin1Char('/') + QLatin1String(modelpaths::nsfwModel);
}

bool NSFWClassifier::isInstalled(const QString& root)
{
    // The model is a directory, so a plain file at this path counts as not installed.
    return QFileInfo(modelPath(root)).isDir();
}

std::expected<NSFWClassifier, NSFWClassifier::Error> NSFWClassifier::create(const QString& root)
{
    const QString path = modelPath(root);
    if (!isInstalled(root))
        return std::unexpected(Error{ErrorKind::notInstalled, path, {}});
    // These checks give specific errors before the costly load. When no info can be read they are
    // skipped and load decides.
    const auto info = readModelInfo(path);
    if (info && info->inputs.empty())
        return std::unexpected(Error{ErrorKind::noInput, path, {}});
    if (info && info->outputs.empty())
        return std::unexpected(Error{ErrorKind::noOutput, path, {}});
    if (info) {
        const auto& shape = info->outputs.front().shape;
        // The last dimension is the class count: {1,5} passes, {1,1} does not, nor does a negative
        // size.
        if (shape.empty() || shape.back() <= 1)
            return std::unexpected(Error{ErrorKind::wrongColumns, path, shape});
    }
    auto model = PackModel::load(path);
    if (!model)
        return std::unexpected(Error{ErrorKind::loadFailed, model.error(), {}});
    NSFWClassifier classifier;
    classifier.m_columns = model->info.outputs.front().shape.back();
    classifier.m_labels = readLabels(path);
    // Names are only usable with exactly one per column; otherwise this fixed order stands in.
    if (classifier.m_labels.size() != classifier.m_columns)
        classifier.m_labels = {"Drawing", "Hentai", "Neutral", "Porn", "Sexy"};
    for (const char* name : {"Porn", "Hentai"}) {
        // The upper bound matters when the fixed list is longer than the output. Five columns give
        // {3,1}; with two, "Porn" at 3 is dropped and "Hentai" at 1 stays.
        const auto at = classifier.m_labels.indexOf(QLatin1String(name));
        if (at >= 0 && at < classifier.m_columns)
            classifier.m_nsfwColumns.push_back(int(at));
    }
    // A model without the nsfwjs classes: its second class is the NSFW probability.
    if (classifier.m_nsfwColumns.empty())
        classifier.m_nsfwColumns = {1};
    // The move comes after m_columns was read from the model. Copies of the classifier share this
    // one instance.
    classifier.m_model = std::make_shared<PackModel>(std::move(*model));
    return classifier;
}

// Adds up the NSFW columns: {0.05, 0.2, 0.1, 0.6, 0.05} with columns {3,1} gives about 0.8. A
// column outside the row yields no result rather than a partial sum.
std::optional<double> NSFWClassifier::nsfwProbability(const float* row, size_t count,
                                                      const std::vector<int>& nsfwColumns)
{
    if (count < 2)
        return std::nullopt;
    float sum = 0;
    for (int column : nsfwColumns) {
        if (column < 0 || size_t(column) >= count)
            return std::nullopt;
        sum += row[column];
    }
    // Checks the whole row, not just the summed columns, because classify hands all values on.
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(row[i]))
            return std::nullopt;
    }
    return double(sum);
}

// All or nothing: an error in a later batch discards the earlier results. Results are keyed by
// frame index, so a repeated index keeps the last one.
std::expected<std::map<int, NSFWClassifier::FrameResult>, NSFWClassifier::Error>
NSFWClassifier::classify(const std::vector<FrameSampler::SampledFrame>& frames,
                         const std::atomic_bool& cancel) const
{
    std::map<int, FrameResult> results;
    if (frames.empty())
        return results;
    std::vector<float> batch;
    // 20 frames run as 8, 8 and 4. Cancelling is noticed between batches, so one already running
    // is finished first.
    constexpr size_t batchSize = 8;
    for (size_t start = 0; start < frames.size(); start += batchSize) {
        if (cancel.load())
            return std::unexpected(Error{ErrorKind::cancelled, {}, {}});
        const size_t count = std::min(batchSize, frames.size() - start);
        batch.clear();
        for (size_t i = start; i < start + count; ++i)
            appendPreparedFrame(frames[i].image, m_model->side, batch);
        auto output = m_model->run(batch, int(count));
        if (!output)
            return std::unexpected(Error{ErrorKind::loadFailed, QString::fromStdString(output.error()), {}});
        // Requires [count, columns] with matching data: 8 frames of 5 classes need 40 values. A
        // negative column count becomes 0 before the unsigned conversion.
        const bool shaped =
            output->shape.size() == 2 && output->shape[0] == qint64(count) &&
            output->values.size() == count * size_t(std::max<std::int64_t>(output->shape[1], 0));
        for (size_t row = 0; row < count; ++row) {
            const auto prediction =
                QStringLiteral("prediction ") + QString::number(frames[start + row].index);
            if (!shaped)
                return std::unexpected(Error{ErrorKind::noOutput, prediction, {}});
            const size_t columns = size_t(output->shape[1]);
            // Rows lie one after another: with 5 columns, row 2 starts at value 10.
            const float* values = output->values.data() + row * columns;
            const auto nsfw = nsfwProbability(values, columns, m_nsfwColumns);
            if (!nsfw)
                return std::unexpected(Error{ErrorKind::noOutput, prediction, {}});
            results[frames[start + row].index] = {*nsfw, std::vector<float>(values, values + columns)};
        }
    }
    return results;
}

} // namespace brc
