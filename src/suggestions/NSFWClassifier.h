#pragma once
// The Safe/NSFW image classifier of the built-in engine: the installed nsfwjs model gives each
// sampled frame five class probabilities (Drawing, Hentai, Neutral, Porn, Sexy); the frame's NSFW
// probability is Porn + Hentai. The five stay available for explanations.

#include "suggestions/FrameSampler.h"
#include "suggestions/PackModel.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <expected>
#include <map>
#include <vector>

namespace brc {

class NSFWClassifier {
public:
    enum class ErrorKind { notInstalled, noInput, noOutput, wrongColumns, loadFailed, cancelled };
    struct Error {
        ErrorKind kind = ErrorKind::noOutput;
        QString detail;                  // path, "prediction N" or the platform's reason
        std::vector<std::int64_t> shape; // of wrongColumns
        QString text() const;
    };
    struct FrameResult {
        double nsfw = 0;            // Porn + Hentai
        std::vector<float> classes; // in the order of `labels`
    };

    static constexpr auto identifier = "nsfwjs-mobilenetv2-v1";

    static QString modelPath(const QString& root);
    static bool isInstalled(const QString& root);
    static std::expected<NSFWClassifier, Error> create(const QString& root);

    // Frame index → its probabilities; a later frame with the same index wins.
    std::expected<std::map<int, FrameResult>, Error>
    classify(const std::vector<FrameSampler::SampledFrame>& frames, const std::atomic_bool& cancel) const;
    const QStringList& labels() const { return m_labels; }

    // Porn + Hentai of one row of class probabilities (in float, as the model's own sum); none
    // when the row has fewer than two values or a value that is not finite.
    static std::optional<double> nsfwProbability(const float* row, size_t count,
                                                 const std::vector<int>& nsfwColumns);

private:
    std::shared_ptr<PackModel> m_model;
    QStringList m_labels;
    std::vector<int> m_nsfwColumns;
    qint64 m_columns = 0;
};

} // namespace brc
