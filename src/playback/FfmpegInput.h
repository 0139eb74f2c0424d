#pragma once
// Opening a video with FFmpeg, shared by the poster maker and the frame sampler: owning handles
// for FFmpeg's objects, the stated length, the stream that shows the film, and the turn that
// stands its picture upright.

#include <QString>
#include <QTransform>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace brc {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFreer>;

// The file opened for reading (its name given to FFmpeg as the bytes on disk); null when it
// does not open.
FormatPtr openInput(const QString& path);
// The length the container states, or else the longest stream's; 0 when neither is known.
double statedDuration(const AVFormatContext* format);
// The video stream that shows the film: cover art attached as a one-picture stream is not one.
int pickVideoStream(AVFormatContext* format);
// How to turn the decoded picture so that it stands as the video is meant to be watched; the
// same reading of the display matrix as the ffmpeg program's automatic rotation.
QTransform uprightTransform(const int32_t* matrix);
// The display matrix of the stream, else of the frame (none given: the stream's alone).
const int32_t* displayMatrix(const AVStream* stream, const AVFrame* frame = nullptr);

} // namespace brc
