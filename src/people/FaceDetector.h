#pragma once
// Finds faces in one still image with the faces pack's detector (BlazeFace, 256 × 256 input,
// 896 anchors at strides 16 and 32, one score logit and 16 regressors per anchor: box centre,
// width, height and six keypoints). The image is placed unscaled or shrunk at the top-left of a
// square, which is stretched to the model's input; the faces come back in the image's pixels,
// strongest first.

#include "modelpacks/AIRuntime.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <expected>
#include <memory>
#include <vector>

namespace brc {

namespace facepaths {
// Where the faces pack installs its two models under the support folder.
inline constexpr auto detector = "tags/yunet.mlmodelc";
inline constexpr auto embedder = "tags/sface.mlmodelc";
} // namespace facepaths

struct DetectedFace {
    double x = 0, y = 0, width = 0, height = 0; // box in pixels of the image, origin top-left
    // Eye on the image's left, eye on the image's right, nose tip, mouth centre, then the two ear
    // points, as the detector emits them.
    std::vector<QPointF> landmarks;
    double score = 0; // 0 … 1
    bool operator==(const DetectedFace&) const = default;
};

enum class FaceModelErrorKind { notInstalled, noInput, missingOutput, wrongInputSize, wrongWidth, failed };

struct FaceModelError {
    FaceModelErrorKind kind = FaceModelErrorKind::failed;
    bool detector = true; // which of the two models
    QString detail;       // the path, the output's name, the shape or the runtime's reason
    QString text() const;
};

// Photos larger than this on a side are scaled down before faces are looked for in them.
inline constexpr int faceImageLimit = 1600;
// The image scaled down (aspect kept) so that neither side exceeds faceImageLimit.
QImage limitedForFaces(const QImage& image);

// The raw outputs of one detector run, as flat lists.
struct BlazeFaceOutputs {
    std::vector<float> scores16, scores32, boxes16, boxes32;
};
// Decodes the candidates of one run: anchors whose score (the sigmoid of the logit) reaches
// `minScore`, in anchor order, mapped back to the image by dividing by `scale` (input pixels per
// image pixel). A stride whose lists are shorter than its anchors need is skipped; anchors with
// values that are not finite are dropped.
std::vector<DetectedFace> decodeBlazeFace(const BlazeFaceOutputs& outputs, int side, double scale,
                                          double minScore);
// Keeps the strongest of every group of candidates overlapping (whole-pixel IoU) by more than
// `threshold`; boxes that are not finite or do not fit an int are dropped first.
std::vector<DetectedFace> suppressOverlaps(std::vector<DetectedFace> candidates, double threshold);

class FaceDetector {
public:
    static constexpr double minScore = 0.6;
    static constexpr double overlapThreshold = 0.3;

    static bool isInstalled(const QString& root);
    static std::expected<std::unique_ptr<FaceDetector>, FaceModelError> load(const QString& root);

    // Faces of the image, strongest first; empty for an empty image. Not thread-safe: one caller
    // at a time.
    std::expected<std::vector<DetectedFace>, QString> detect(const QImage& image);

    int side() const { return m_side; }

private:
    std::unique_ptr<ai::Model> m_model;
    int m_side = 256;
    std::vector<float> m_input;
};

} // namespace brc
