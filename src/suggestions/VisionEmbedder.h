#pragma once
// The image embedder of the built-in engine: the installed vision model of the packs turns each
// sampled frame into a unit-length vector (the model's pooled features; its width is the width
// the installed model declares). Every vector the suggestions compare comes from here.

#include "suggestions/FrameSampler.h"
#include "suggestions/PackModel.h"

#include <QString>
#include <atomic>
#include <expected>
#include <vector>

namespace brc {

class VisionEmbedder {
public:
    enum class ErrorKind { notInstalled, notLoaded, noOutput, loadFailed, cancelled };
    struct Error {
        ErrorKind kind = ErrorKind::notLoaded;
        QString detail; // the path, or the platform's reason
        QString text() const;
    };
    struct Embedding {
        std::vector<float> vector;
        int index = 0; // the sampled frame's index
    };

    static constexpr int batchSize = 8;

    static QString modelPath(const QString& root);
    static bool isInstalled(const QString& root);
    static std::expected<VisionEmbedder, Error> create(const QString& root);

    // One vector per frame, in input order; stops at the next batch once `cancel` is set.
    std::expected<std::vector<Embedding>, Error> embed(const std::vector<FrameSampler::SampledFrame>& frames,
                                                       const std::atomic_bool& cancel) const;
    // The width of the vectors.
    qint64 dim() const { return m_dim; }

private:
    std::shared_ptr<PackModel> m_model;
    qint64 m_dim = 0;
};

} // namespace brc
