#include "playback/PosterMaker.h"

#include "library/FileNameBytes.h"
#include "playback/FfmpegInput.h"
#include "playback/FrameScaling.h"
#include "playback/MediaCache.h"

#include <QFile>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace brc {

namespace {

QList<QImage> renderFrame(AVFormatContext* format, const AVStream* stream, AVFrame* frame,
                          const QList<QSize>& boxes)
{
    AVRational aspect = av_guess_sample_aspect_ratio(format, const_cast<AVStream*>(stream), frame);
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = {1, 1};
    const QTransform turn = uprightTransform(displayMatrix(stream, frame));
    const bool sideways = std::abs(turn.m11()) < 0.5; // a quarter turn swaps width and height
    const double shownWidth = frame->width * av_q2d(aspect);
    QSize display(std::max(1, int(std::lround(shownWidth))), frame->height);
    if (sideways)
        display.transpose();

    QList<QImage> images;
    for (const QSize& box : boxes) {
        QSize target = fitWithin(display, box);
        if (sideways)
            target.transpose();
        QImage image = scaleFrame(frame, target, QImage::Format_RGB32, ScaleFilter::bicubic);
        if (image.isNull())
            return {};
        if (!turn.isIdentity())
            image = image.transformed(turn);
        images.append(image);
    }
    return images;
}

// Decodes from the key frame before `seconds` (from the file's first byte when `fromStart`) to
// the first frame no earlier than the tolerance allows; the last frame decoded when the video
// ends first. False when nothing decodes.
bool decodeFrameNear(AVFormatContext* format, int index, AVCodecContext* codec, double seconds,
                     AVFrame* result, bool fromStart)
{
    AVStream* stream = format->streams[index];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const double unit = av_q2d(stream->time_base);
    const double earliest = seconds - posterTimeTolerance;
    const int64_t target = start + int64_t(seconds / unit);
    // A failed seek leaves the reader where it was, which is still a frame of the video.
    if (fromStart)
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE);
    else
        av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD);

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return false;
    bool haveAny = false;
    const auto takeFrames = [&]() {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            const int64_t stamp = frame->best_effort_timestamp;
            av_frame_unref(result);
            av_frame_move_ref(result, frame.get());
            haveAny = true;
            if (stamp == AV_NOPTS_VALUE || double(stamp - start) * unit >= earliest)
                return true;
        }
        return false;
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        // Pictures nothing refers to need not be decoded while still short of the moment.
        const bool early = packet->pts != AV_NOPTS_VALUE && double(packet->pts - start) * unit < earliest;
        codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            continue;
        if (takeFrames())
            return true;
    }
    codec->skip_frame = AVDISCARD_DEFAULT;
    avcodec_send_packet(codec, nullptr);
    takeFrames();
    return haveAny;
}

} // namespace

double posterFrameTime(double duration)
{
    return std::min(duration / 10, 30.0);
}

QSize fitWithin(QSize display, QSize box)
{
    if (display.isEmpty())
        return box;
    const double scale =
        std::min({1.0, double(box.width()) / display.width(), double(box.height()) / display.height()});
    return {std::max(1, int(std::lround(display.width() * scale))),
            std::max(1, int(std::lround(display.height() * scale)))};
}

std::optional<double> probeDuration(const QString& path)
{
    FormatPtr format = openInput(path);
    if (!format)
        return std::nullopt;
    // Most containers state the length in their header; only the others are read further.
    double duration = statedDuration(format.get());
    if (!(duration > 0)) {
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return std::nullopt;
        duration = statedDuration(format.get());
    }
    if (!(duration > 0) || !std::isfinite(duration))
        return std::nullopt;
    return duration;
}

std::optional<QList<QImage>> grabPosterFrames(const QString& path, const QList<QSize>& boxes)
{
    FormatPtr format = openInput(path);
    if (!format)
        return std::nullopt;
    int index = pickVideoStream(format.get());
    double duration = statedDuration(format.get());
    if (index < 0 || !(duration > 0)) {
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return std::nullopt;
        index = pickVideoStream(format.get());
        duration = statedDuration(format.get());
    }
    if (index < 0 || !(duration > 0) || !std::isfinite(duration))
        return std::nullopt;

    const AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return std::nullopt;
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
        return std::nullopt;
    codec->pkt_timebase = stream->time_base;
    // Posters are made a few at a time on their own workers; one decoding thread each keeps the
    // first picture quick and the machine free.
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return std::nullopt;

    FramePtr frame(av_frame_alloc());
    if (!frame)
        return std::nullopt;
    // A transport stream's seek may land between key frames, where nothing decodes until the
    // next one (a camera's stream may have a single one): then the stream is read from its start.
    if (!decodeFrameNear(format.get(), index, codec.get(), posterFrameTime(duration), frame.get(), false)) {
        avcodec_flush_buffers(codec.get());
        if (!decodeFrameNear(format.get(), index, codec.get(), posterFrameTime(duration), frame.get(), true))
            return std::nullopt;
    }
    QList<QImage> images = renderFrame(format.get(), stream, frame.get(), boxes);
    if (images.size() != boxes.size())
        return std::nullopt;
    return images;
}

} // namespace brc
