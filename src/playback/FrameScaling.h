#pragma once
// Turning a decoded picture into a Qt image of a chosen size: the one way every poster, sampled
// frame and face picture is made, so that swscale always writes into memory it may write.

#include <QImage>
#include <QSize>

struct AVFrame;

namespace brc {

// The longest side a scaled picture may have; a larger request is refused, not allocated.
inline constexpr int maxScaledSide = 8192;

enum class ScaleFilter { bilinear, bicubic };

// The frame scaled to `size` as `format` (Format_RGB32 or Format_RGB888). Null when the frame
// holds no picture, its pixel format cannot be read, the size is empty or larger than
// maxScaledSide, or memory runs out.
QImage scaleFrame(const AVFrame* frame, QSize size, QImage::Format format, ScaleFilter filter);

} // namespace brc
