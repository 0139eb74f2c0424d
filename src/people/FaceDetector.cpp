/*
 * Loads the face detection model, runs it on an image and turns its raw numbers into face boxes
 * with landmarks. Loading checks the model's description first, so that detection can rely on a
 * square input and on the order of the four outputs. Detection shrinks or enlarges the image to
 * fit the input, decodes the anchors of both strides back into image pixels and then removes
 * overlapping candidates. The input buffer is a member reused between runs, which is why calls
 * must not overlap.
 */
#include "people/FaceDetector.h"

#include "modelpacks/AIModule.h"
#include "modelpacks/ModelCompiler.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>

namespace brc {

QString FaceModelError::text() const
{
    const QString what =
        detector ? QStringLiteral("the face detector") : QStringLiteral("the face recognition model");
    // The meaning of detail depends on the kind: a folder, an output's name, a shape or the
    // runtime's message. The return after the switch serves only a value outside the enumeration.
    switch (kind) {
    case FaceModelErrorKind::notInstalled:
        return what + QStringLiteral(" is not installed at ") + detail;
    case FaceModelErrorKind::noInput:
        return what + QStringLiteral(" at ") + detail + QStringLiteral(" has no image input");
    case FaceModelErrorKind::missingOutput:
        return detector ? QStringLiteral("the face detector does not produce ") + detail +
                              QStringLiteral(" — it is not the faces pack's BlazeFace")
                        : QStringLiteral("the face recognition model produced no ") + detail;
    case FaceModelErrorKind::wrongInputSize:
        return what + QStringLiteral(" takes ") + detail +
               QStringLiteral(" images; square colour images are needed");
    case FaceModelErrorKind::wrongWidth:
        return QStringLiteral("the face recognition model outputs ") + detail +
               QStringLiteral(" — it must give one vector per face");
    case FaceModelErrorKind::failed:
        return what + QStringLiteral(" could not be loaded: ") + detail;
    }
    return detail;
}

QImage limitedForFaces(const QImage& image)
{
    // An image exactly at the limit is returned as it is; 3200 × 2400 becomes 1600 × 1200.
    if (image.width() <= faceImageLimit && image.height() <= faceImageLimit)
        return image;
    return image.scaled(faceImageLimit, faceImageLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

namespace {

bool finite(double v)
{
    return std::isfinite(v);
}

void decodeStride(const std::vector<float>& scores, const std::vector<float>& boxes, int stride, int perCell,
                  int side, double scale, double minScore, std::vector<DetectedFace>& out)
{
    // With side 256, stride 16 gives 16 × 16 cells of 2 anchors, 512 in all, and stride 32 gives 8
    // × 8 cells of 6, which is 384.
    const int grid = side / stride;
    const size_t anchors = size_t(grid) * size_t(grid) * size_t(perCell);
    if (grid < 1 || scores.size() < anchors || boxes.size() < anchors * 16)
        return;
    // The threshold is turned into a logit once, so weak anchors are dropped without computing a
    // sigmoid: a minScore of 0.6 becomes ln(1.5), about 0.405. It must lie strictly between 0 and
    // 1.
    const double logitFloor = std::log(minScore / (1 - minScore));
    for (size_t i = 0; i < anchors; ++i) {
        const double logit = scores[i];
        if (!finite(logit) || logit < logitFloor)
            continue;
        // A cell's anchors lie next to each other and the cells run row by row. With 2 per cell
        // and a grid of 16, anchor 35 is in cell 17, column 1 and row 1, so at stride 16 its
        // centre is (24, 24).
        const size_t cell = i / size_t(perCell);
        const double ax = (double(cell % size_t(grid)) + 0.5) * stride;
        const double ay = (double(cell / size_t(grid)) + 0.5) * stride;
        const float* r = boxes.data() + i * 16;
        if (!std::all_of(r, r + 16, [](float v) { return std::isfinite(v); }))
            continue;
        DetectedFace face;
        // The regressors are offsets from the anchor's centre in input pixels, so the centre is
        // added before dividing by the scale. Width and height are plain lengths and need only the
        // division.
        const double cx = (ax + r[0]) / scale, cy = (ay + r[1]) / scale;
        face.width = r[2] / scale;
        face.height = r[3] / scale;
        face.x = cx - 0.5 * face.width;
        face.y = cy - 0.5 * face.height;
        // Values 4 to 15 are six x, y pairs, measured from the same anchor centre as the box.
        for (int k = 0; k < 6; ++k)
            face.landmarks.emplace_back((ax + r[4 + 2 * k]) / scale, (ay + r[5 + 2 * k]) / scale);
        face.score = 1.0 / (1.0 + std::exp(-logit));
        out.push_back(std::move(face));
    }
}

bool fitsWholePixels(const DetectedFace& f)
{
    // Half the int range as the limit also keeps the products in overlap within long long: sides
    // below about 2^30 give areas below 2^60.
    for (double v : {f.x, f.y, f.width, f.height, f.x + f.width, f.y + f.height})
        if (!finite(v) || v <= double(INT_MIN / 2) || v >= double(INT_MAX / 2))
            return false;
    return f.width > 0 && f.height > 0;
}

double overlap(const DetectedFace& a, const DetectedFace& b)
{
    // Positions and sizes are cut to whole pixels separately, so the far edge is the cut position
    // plus the cut size, not the cut sum.
    const long long ax = (long long)a.x, ay = (long long)a.y, aw = (long long)a.width,
                    ah = (long long)a.height;
    const long long bx = (long long)b.x, by = (long long)b.y, bw = (long long)b.width,
                    bh = (long long)b.height;
    // Without the floor of 0, boxes apart on both axes would multiply two negative lengths into a
    // false overlap. Two 10 × 10 boxes shifted sideways by 5 share 50 of 150 pixels, about 0.33.
    const long long iw = std::max(0LL, std::min(ax + aw, bx + bw) - std::max(ax, bx));
    const long long ih = std::max(0LL, std::min(ay + ah, by + bh) - std::max(ay, by));
    const long long inter = iw * ih;
    const long long uni = aw * ah + bw * bh - inter;
    // Boxes thinner than a pixel have no whole-pixel area, so the union can be 0; they then count
    // as not overlapping.
    return uni > 0 ? double(inter) / double(uni) : 0.0;
}

} // namespace

std::vector<DetectedFace> decodeBlazeFace(const BlazeFaceOutputs& outputs, int side, double scale,
                                          double minScore)
{
    std::vector<DetectedFace> out;
    // The negated comparison also turns away a NaN scale.
    if (!(scale > 0) || !finite(scale))
        return out;
    // Stride 16 goes first, and the later stable sort keeps that order between candidates of equal
    // score.
    decodeStride(outputs.scores16, outputs.boxes16, 16, 2, side, scale, minScore, out);
    decodeStride(outputs.scores32, outputs.boxes32, 32, 6, side, scale, minScore, out);
    return out;
}

std::vector<DetectedFace> suppressOverlaps(std::vector<DetectedFace> candidates, double threshold)
{
    // This must come before the sort, since a NaN score would break the ordering that the
    // comparison has to provide.
    std::erase_if(candidates, [](const DetectedFace& f) { return !fitsWholePixels(f) || !finite(f.score); });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
    std::vector<DetectedFace> result;
    // Each round keeps the strongest candidate left and drops those that overlap it too much, so
    // the list shrinks by at least one. The reference to the kept face is good only until the next
    // push_back, which may move the vector's storage.
    while (!candidates.empty()) {
        result.push_back(candidates.front());
        const DetectedFace& kept = result.back();
        std::vector<DetectedFace> rest;
        for (size_t i = 1; i < candidates.size(); ++i)
            if (!(overlap(kept, candidates[i]) > threshold))
                rest.push_back(std::move(candidates[i]));
        candidates = std::move(rest);
    }
    return result;
}

bool FaceDetector::isInstalled(const QString& root)
{
    // Only the folder's presence is tested; load finds out whether its contents are usable.
    return QFileInfo(QDir(root).filePath(facepaths::detector)).isDir();
}

std::expected<std::unique_ptr<FaceDetector>, FaceModelError> FaceDetector::load(const QString& root)
{
    const QString folder = QDir(root).filePath(facepaths::detector);
    if (!isInstalled(root))
        return std::unexpected(FaceModelError{FaceModelErrorKind::notInstalled, true, folder});
    // A description that cannot be read is reported in the same way as one without inputs.
    const auto info = readModelInfo(folder);
    if (!info || info->inputs.empty())
        return std::unexpected(FaceModelError{FaceModelErrorKind::noInput, true, folder});
    const auto& shape = info->inputs.front().shape;
    // The expected shape is batch, 3 channels, height, width. The minimum of 32 leaves at least
    // one cell at the coarser stride.
    if (shape.size() != 4 || shape[1] != 3 || shape[2] != shape[3] || shape[2] < 32 || shape[2] > 4096)
        return std::unexpected(FaceModelError{FaceModelErrorKind::wrongInputSize, true, folder});
    const QStringList wanted{"scores16", "scores32", "boxes16", "boxes32"};
    // The order matters as much as the names, because detect picks the outputs by position.
    for (int i = 0; i < wanted.size(); ++i)
        if (size_t(i) >= info->outputs.size() || info->outputs[size_t(i)].name != wanted[i])
            return std::unexpected(FaceModelError{FaceModelErrorKind::missingOutput, true, wanted[i]});
    auto runtime = AIModule::runtime();
    if (!runtime)
        return std::unexpected(FaceModelError{FaceModelErrorKind::failed, true, runtime.error()});
    auto model = (*runtime)->load(QFile::encodeName(folder + QStringLiteral("/model.pt")).toStdString());
    if (!model)
        return std::unexpected(
            FaceModelError{FaceModelErrorKind::failed, true, QString::fromStdString(model.error())});
    // BlazeFace's layers are small (a 256-pixel input, many 1 × 1 and depthwise convolutions), and
    // torch runs them far faster channels-last than planar: on two threads in about a third of the
    // time.
    (*model)->setChannelsLast(true);
    auto detector = std::make_unique<FaceDetector>();
    detector->m_model = std::move(*model);
    detector->m_side = int(shape[2]);
    return detector;
}

std::expected<std::vector<DetectedFace>, QString> FaceDetector::detect(const QImage& source)
{
    if (source.width() < 1 || source.height() < 1)
        return std::vector<DetectedFace>{};
    const int side = m_side;
    // The longer side fills the input: 1600 × 1200 at side 256 has scale 0.16 and becomes 256 ×
    // 192, with 64 rows of padding below.
    const double scale = double(side) / double(std::max(source.width(), source.height()));
    // Very narrow images could round to 0 pixels: a height of 5 beside a width of 4000 gives 0.32,
    // which the clamp raises to 1.
    const int w = std::clamp(int(std::lround(source.width() * scale)), 1, side);
    const int h = std::clamp(int(std::lround(source.height() * scale)), 1, side);
    const QImage image = source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB888);
    const size_t plane = size_t(side) * size_t(side);
    m_input.assign(3 * plane, -1.f); // the padding is black
    for (int y = 0; y < h; ++y) {
        // The image's interleaved RGB bytes are spread over three planes, one per channel, with 0
        // mapped to −1 and 255 to 1.
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                m_input[size_t(c) * plane + size_t(y) * size_t(side) + size_t(x)] =
                    float(row[x * 3 + c]) / 127.5f - 1.f;
    }
    // The scale the model saw, per axis equal up to rounding; the mean keeps boxes square.
    const double seen = (double(w) / source.width() + double(h) / source.height()) / 2;
    auto outputs = m_model->run({ai::TensorView{m_input.data(), {1, 3, side, side}}});
    if (!outputs)
        return std::unexpected(QString::fromStdString(outputs.error()));
    if (outputs->size() < 4)
        return std::unexpected(
            QStringLiteral("the face detector gave %1 outputs instead of 4").arg(outputs->size()));
    // The positions follow the list of names that load has checked: both score lists, then both
    // box lists.
    BlazeFaceOutputs raw{std::move((*outputs)[0].values), std::move((*outputs)[1].values),
                         std::move((*outputs)[2].values), std::move((*outputs)[3].values)};
    return suppressOverlaps(decodeBlazeFace(raw, side, seen, minScore), overlapThreshold);
}

} // namespace brc
