#pragma once
// The zero-shot prompt table of an embedding space: text-prompt embeddings, one row per prompt,
// grouped into tags, the exclusive orientation pair and the reserved pools (NSFW, neutral,
// background), with the prompt texts and a few constants. Scoring a frame vector gives each tag
// a margin over the best background prompt; a tag that clears the margin on enough frames is a
// "zeroshot" suggestion. Read from "tags/siglip2_base_prompts.json" (description) and
// "tags/siglip2_base_prompts.f32" (rows × dim little-endian floats) of the support folder; no
// pack ships one yet, so without it the zero-shot source is silent.

#include "modelpacks/ModelSpace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>
#include <vector>

namespace brc {

struct PromptTable {
    struct Range {
        qint64 start = 0;
        qint64 end = 0; // exclusive
        bool isEmpty() const { return end <= start; }
        bool operator==(const Range&) const = default;
    };
    struct Tag {
        QString name;
        Range rows;
        bool operator==(const Tag&) const = default;
    };
    struct Constants {
        float marginBias = 0;
        float marginTemperature = 0;
        double nsfwThreshold = 0;
        float suggestMargin = 0;
        qint64 suggestMaxTags = 0;
        double sampleIntervalS = 0;
        qint64 maxFrames = 0;
        double sampleShortSide = 0;
        bool operator==(const Constants&) const = default;
    };
    struct Suggestion {
        QString tag;
        double confidence = 0; // the tag's best margin
        int frames = 0;        // agreeing frames
        QString source = QStringLiteral("zeroshot");
        bool operator==(const Suggestion&) const = default;
    };
    struct Phrase {
        QString phrase;
        qint64 row = 0;
        float score = 0;
    };

    enum class ErrorKind { notInstalled, unreadable };
    struct Error {
        ErrorKind kind = ErrorKind::unreadable;
        QString detail; // the path, or what is wrong
        QString text() const;
    };

    static constexpr auto jsonPath = "tags/siglip2_base_prompts.json";
    static constexpr auto matrixPath = "tags/siglip2_base_prompts.f32";

    int version = 1;
    qint64 dim = 0;
    qint64 rowCount = 0;
    std::vector<float> matrix; // rowCount × dim, row-major
    Range nSFW, neutral, background;
    std::vector<Tag> tags;
    std::vector<Tag> orientationTags;
    Constants constants;
    QString engineSHA, promptSHA;
    QStringList phrases;

    static bool isInstalled(const QString& root);
    // Why the installed table does not belong to the installed space; none when it does or when
    // that cannot be told.
    static std::optional<QString> spaceProblem(const QString& root);
    static std::expected<PromptTable, Error> load(const QString& root);
    static std::expected<PromptTable, Error> decode(const QByteArray& json, const QByteArray& matrix,
                                                    const std::optional<ModelSpace>& installed);

    // Score of a row: the dot product over min(vector width, dim) components, in float.
    float rowScore(qint64 row, const std::vector<float>& vector) const;
    float poolBest(const std::vector<float>& vector) const;
    // (tag, best row score − best background score) for every tag, in table order.
    std::vector<std::pair<QString, float>> tagMargins(const std::vector<float>& vector) const;
    // The tags that clear the margin (default: the table's suggest margin) on enough frames.
    std::vector<Suggestion> suggestions(const std::vector<std::vector<float>>& frames,
                                        std::optional<float> margin = std::nullopt) const;
    std::optional<Phrase> bestPhrase(Range range, const std::vector<float>& vector) const;
    std::optional<Phrase> bestRow(const std::vector<float>& vector) const;
};

// Frames that must agree for a suggestion: 1 below 4 frames, 2 up to 10, 3 above.
int agreeingFramesNeeded(size_t frameCount);

} // namespace brc
