#include "playback/FfmpegInput.h"

#include "library/FileNameBytes.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace brc {

FormatPtr openInput(const QString& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, encodeFileName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    return FormatPtr(context);
}

// The length the container states, or else the longest stream's; 0 when neither is known.
double statedDuration(const AVFormatContext* format)
{
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
    }
    return longest;
}

// The video stream that shows the film: cover art attached as a one-picture stream is not one.
int pickVideoStream(AVFormatContext* format)
{
    const auto usable = [&](int index) {
        const AVStream* stream = format->streams[index];
        return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
               stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
               !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
    };
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && usable(best))
        return best;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (usable(int(i)))
            return int(i);
    }
    return -1;
}

// How to turn the decoded picture so that it stands as the video is meant to be watched; the
// same reading of the display matrix as the ffmpeg program's automatic rotation.
QTransform uprightTransform(const int32_t* matrix)
{
    QTransform turn;
    if (!matrix)
        return turn;
    double theta = -av_display_rotation_get(matrix);
    if (std::isnan(theta))
        return turn;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    const auto near = [&](double degrees) { return std::abs(theta - degrees) < 1.0; };
    if (near(90)) {
        turn.rotate(90);
        if (matrix[3] > 0) // counter-clockwise and flipped
            turn = QTransform().rotate(-90) * QTransform::fromScale(1, -1);
    } else if (near(180)) {
        turn.scale(matrix[0] < 0 ? -1 : 1, matrix[4] < 0 ? -1 : 1);
    } else if (near(270)) {
        turn.rotate(-90);
        if (matrix[3] < 0) // clockwise and flipped
            turn = QTransform().rotate(90) * QTransform::fromScale(1, -1);
    }
    return turn;
}

const int32_t* displayMatrix(const AVStream* stream, const AVFrame* frame)
{
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t))
        return reinterpret_cast<const int32_t*>(data);
    if (!frame)
        return nullptr;
    if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
        side && side->size >= 9 * sizeof(int32_t))
        return reinterpret_cast<const int32_t*>(side->data);
    return nullptr;
}

} // namespace brc
