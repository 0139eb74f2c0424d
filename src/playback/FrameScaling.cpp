#include "playback/FrameScaling.h"

#include "playback/FfmpegInput.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace brc {

namespace {

// The frame's own colour matrix and range, read as FFmpeg's scale filter reads them; swscale by
// itself assumes BT.601 at limited range, which turns a BT.709 picture's colours visibly.
void applyColourDetails(SwsContext* scaler, const AVFrame* frame)
{
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceFull = 0;
    int targetFull = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inverse, &sourceFull, &table, &targetFull, &brightness, &contrast,
                                 &saturation) < 0)
        return; // an RGB source: there is no matrix to choose
    int space = frame->colorspace;
    if (space < AVCOL_SPC_BT709 || space > AVCOL_SPC_BT2020_CL || space == AVCOL_SPC_YCGCO)
        space = AVCOL_SPC_BT470BG;
    const int* coefficients = sws_getCoefficients(space);
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
        sourceFull = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(scaler, coefficients, sourceFull, coefficients, targetFull, brightness, contrast,
                             saturation);
}

} // namespace

QImage scaleFrame(const AVFrame* frame, QSize size, QImage::Format format, ScaleFilter filter)
{
    AVPixelFormat target = AV_PIX_FMT_NONE;
    int pixelBytes = 0;
    switch (format) {
    case QImage::Format_RGB32:
        target = AV_PIX_FMT_RGB32; // native-endian 0xffRRGGBB, as Qt holds it
        pixelBytes = 4;
        break;
    case QImage::Format_RGB888:
        target = AV_PIX_FMT_RGB24;
        pixelBytes = 3;
        break;
    default:
        return {};
    }
    if (!frame || !frame->data[0] || frame->width < 1 || frame->height < 1)
        return {};
    if (size.width() < 1 || size.height() < 1 || size.width() > maxScaledSide ||
        size.height() > maxScaledSide)
        return {};
    const auto source = AVPixelFormat(frame->format);
    if (!sws_isSupportedInput(source))
        return {};
    ScalePtr scaler(sws_getContext(frame->width, frame->height, source, size.width(), size.height(), target,
                                   filter == ScaleFilter::bicubic ? SWS_BICUBIC : SWS_BILINEAR, nullptr,
                                   nullptr, nullptr));
    if (!scaler)
        return {};
    applyColourDetails(scaler.get(), frame);

    // swscale writes whole SIMD blocks past the last pixel of a row and past the last row. A
    // frame buffer of FFmpeg's own has the aligned rows and the padding it may write into; a
    // QImage sized exactly to the picture has neither, so the rows are copied out afterwards.
    FramePtr scaled(av_frame_alloc());
    if (!scaled)
        return {};
    scaled->format = target;
    scaled->width = size.width();
    scaled->height = size.height();
    if (av_frame_get_buffer(scaled.get(), 0) < 0)
        return {};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data,
                  scaled->linesize) != size.height())
        return {};

    QImage image(size, format);
    if (image.isNull())
        return {};
    const auto rowBytes = size_t(size.width()) * size_t(pixelBytes);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(image.scanLine(y), scaled->data[0] + ptrdiff_t(y) * scaled->linesize[0], rowBytes);
    return image;
}

} // namespace brc
