#pragma once
// A detected face becomes a square crop: the least-squares similarity transform (rotation,
// uniform scale, translation) carries the face's eyes, nose tip and mouth centre onto a fixed
// template, and the crop is resampled bilinearly from the image through its inverse.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QTransform>
#include <optional>
#include <vector>

namespace brc {

// The template points (eye on the image's left, eye on the image's right, nose tip, mouth centre)
// in a crop of side × side pixels: the usual 112-pixel five-point template, the two mouth corners
// joined, fitted into the crop's middle 80%.
std::vector<QPointF> faceTemplate(int side);

// The similarity transform that carries `from` onto `to` in the least-squares sense; none when
// the lists differ in length, hold fewer than two points, the points are all equal or the scale
// comes out as zero (a transform that cannot be inverted).
std::optional<QTransform> alignmentTransform(const std::vector<QPointF>& from,
                                             const std::vector<QPointF>& to);

struct AlignedFace {
    QImage image;   // side × side, Format_RGB32
    QByteArray bgr; // side × side × 3 bytes: B, G, R of each pixel, row by row; the face's hash is of these
};

// The crop of the face whose detector landmarks are given (the first four are used); none when
// there are fewer than four, the transform fails or the image is empty. Samples outside the
// image count as black.
std::optional<AlignedFace> alignFace(const QImage& image, const std::vector<QPointF>& landmarks, int side);

} // namespace brc
