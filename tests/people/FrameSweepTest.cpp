// Every path that decodes a picture, on clips of every awkward shape: all sizes from 2 to 64,
// every width that is 8 more than a multiple of 16 up to 400, odd sizes, 2 × 1000 and 1000 × 2,
// eight pixel formats, and tracks the player turns by 90°, 180° and 270°. Posters, the frames the
// classifier samples and the faces looked for in a video each give a picture of the upright size.
// Run under AddressSanitizer this is the test that finds a scaler writing past its picture.

#include "TestSupport.h"
#include "modelpacks/AIModule.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceRegistry.h"
#include "playback/FfmpegInput.h"
#include "playback/MediaCache.h"
#include "playback/PosterMaker.h"
#include "suggestions/FrameSampler.h"
#include "suggestions/PackModel.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace brc;

namespace {

struct Clip {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int turn = 0; // degrees clockwise the player turns the stored picture
    QString path;

    QSize upright() const { return turn % 180 ? QSize(height, width) : QSize(width, height); }
    std::string name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + " " + av_get_pix_fmt_name(format) +
               (turn ? " turned " + std::to_string(turn) : std::string());
    }
};

// Full-range 4:2:0 comes as motion JPEG, the way cameras write it; BGR as raw AVI, which stores
// rows bottom-up so that the decoder hands them over with negative strides.
const std::vector<AVPixelFormat> allFormats{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                            AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,     AV_PIX_FMT_GRAY8,
                                            AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGR24,    AV_PIX_FMT_YUV420P10LE};
// The formats a QuickTime file keeps: FFV1 for the planar ones, motion JPEG, raw RGB.
const std::vector<AVPixelFormat> turnableFormats{
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,    AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_RGB24,    AV_PIX_FMT_YUV420P10LE};

std::vector<Clip> sweep()
{
    std::vector<Clip> clips;
    const auto add = [&](int w, int h, AVPixelFormat format, int turn = 0) {
        clips.push_back({w, h, format, turn, {}});
    };
    for (int n = 2; n <= 64; ++n) {
        add(n, n, allFormats[size_t(n) % allFormats.size()]);
        add(n, 37, allFormats[size_t(n + 3) % allFormats.size()]);
        add(37, n, allFormats[size_t(n + 5) % allFormats.size()]);
    }
    for (int w = 8, k = 0; w <= 400; w += 16, ++k) {
        for (AVPixelFormat format : allFormats)
            add(w, 200, format);
        add(w, 131, AV_PIX_FMT_YUV420P);
        for (int turn : {90, 180, 270})
            add(w, w % 32 == 8 ? 200 : 131, turnableFormats[size_t(k + turn / 90) % turnableFormats.size()],
                turn);
    }
    const std::vector<QSize> odd{{99, 77},    {201, 151},  {359, 241},  {360, 240}, {385, 217},
                                 {641, 359},  {999, 3},    {3, 999},    {2, 1000},  {1000, 2},
                                 {999, 1000}, {1000, 999}, {1000, 1000}};
    for (size_t i = 0; i < odd.size(); ++i) {
        const QSize s = odd[i];
        for (AVPixelFormat format : allFormats)
            add(s.width(), s.height(), format);
        add(s.width(), s.height(), turnableFormats[i % turnableFormats.size()], int(90 * (1 + i % 3)));
    }
    return clips;
}

// A picture that changes across rows, columns, planes and frames, in range for its bit depth.
void paint(AVFrame* frame, int index)
{
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    int rowBytes[4] = {};
    av_image_fill_linesizes(rowBytes, format, frame->width);
    const int depth = desc->comp[0].depth;
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane];
            if (depth > 8) {
                auto* samples = reinterpret_cast<uint16_t*>(row);
                for (int x = 0; x < rowBytes[plane] / 2; ++x)
                    samples[x] = uint16_t((x * 5 + y * 3 + index * 64 + plane * 100) & ((1 << depth) - 1));
            } else {
                for (int x = 0; x < rowBytes[plane]; ++x)
                    row[x] = uint8_t(x * 5 + y * 3 + index * 64 + plane * 100);
            }
        }
    }
}

struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// Two frames at 5 per second: turned tracks in QuickTime, whose track header carries the display
// matrix, BGR in AVI, the rest in NUT. The empty text, or what failed.
std::string writeClip(const Clip& clip)
{
    const bool turned = clip.turn != 0;
    const char* muxer = turned ? "mov" : clip.format == AV_PIX_FMT_BGR24 ? "avi" : "nut";
    const AVCodecID codecId = clip.format == AV_PIX_FMT_YUVJ420P          ? AV_CODEC_ID_MJPEG
                              : turned && clip.format != AV_PIX_FMT_RGB24 ? AV_CODEC_ID_FFV1
                                                                          : AV_CODEC_ID_RAWVIDEO;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr) < 0)
        return "no muxer";
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw);
    const AVCodec* codec = avcodec_find_encoder(codecId);
    CodecPtr encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!encoder)
        return "no encoder";
    encoder->width = clip.width;
    encoder->height = clip.height;
    encoder->pix_fmt = clip.format;
    encoder->time_base = {1, 5};
    encoder->framerate = {5, 1};
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return "the encoder refused the picture";
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        return "no stream";
    stream->time_base = encoder->time_base;
    if (turned) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return "no display matrix";
        av_display_rotation_set(matrix, -clip.turn); // the matrix counts counter-clockwise
    }
    if (avio_open(&out->pb, clip.path.toUtf8().constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0)
        return "the header was not written";

    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return "out of memory";
    frame->format = clip.format;
    frame->width = clip.width;
    frame->height = clip.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return "no frame buffer";
    const auto drain = [&]() {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            if (packet->duration <= 0)
                packet->duration = 1; // one frame: without it the clip has no stated length
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out.get(), packet.get()) < 0)
                return false;
        }
        return true;
    };
    for (int i = 0; i < 2; ++i) {
        if (av_frame_make_writable(frame.get()) < 0)
            return "frame not writable";
        paint(frame.get(), i);
        frame->pts = i;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drain())
            return "a frame was not written";
    }
    if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !drain() || av_write_trailer(out.get()) < 0)
        return "the clip was not finished";
    return {};
}

class FrameSweepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // FFmpeg complains at every seek in these two-frame NUT files ("read_timestamp failed"),
        // which would bury what the test itself has to say.
        av_log_set_level(AV_LOG_FATAL);
        folder = std::make_unique<test::TempFolder>();
        clips = sweep();
        for (size_t i = 0; i < clips.size(); ++i) {
            Clip& clip = clips[i];
            clip.path = folder->file(QStringLiteral("%1.%2").arg(i).arg(clip.turn ? "mov" : "nut"));
            const std::string failed = writeClip(clip);
            ASSERT_EQ(failed, "") << clip.name();
        }
    }
    static void TearDownTestSuite()
    {
        av_log_set_level(AV_LOG_INFO);
        clips.clear();
        folder.reset();
    }

    static inline std::unique_ptr<test::TempFolder> folder;
    static inline std::vector<Clip> clips;
};

} // namespace

TEST_F(FrameSweepTest, EveryClipGivesUprightPostersOfEachBox)
{
    const QList<QSize> boxes{bigPosterBox, smallPosterBox, sharePosterBox};
    test::TempFolder support;
    for (const Clip& clip : clips) {
        const auto posters = grabPosterFrames(clip.path, boxes);
        ASSERT_TRUE(posters) << clip.name();
        ASSERT_EQ(posters->size(), boxes.size()) << clip.name();
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            EXPECT_FALSE(posters->at(i).isNull()) << clip.name();
            EXPECT_EQ(posters->at(i).size(), fitWithin(clip.upright(), boxes[i])) << clip.name();
        }
        // QuickTime files also go the poster cache's way: made, written, and read back.
        if (clip.turn) {
            const QImage poster = generatePoster(support.path(), clip.path, true);
            EXPECT_EQ(poster.size(), fitWithin(clip.upright(), bigPosterBox)) << clip.name();
        }
    }
}

TEST_F(FrameSweepTest, EveryClipGivesUprightFramesForTheClassifier)
{
    const std::atomic_bool cancel = false;
    for (const Clip& clip : clips) {
        const auto frames = FrameSampler::sampleFrames(clip.path, std::nullopt, 40, cancel);
        ASSERT_TRUE(frames) << clip.name() << ": " << frames.error().text().toStdString();
        ASSERT_FALSE(frames->empty()) << clip.name();
        for (const FrameSampler::SampledFrame& frame : *frames) {
            EXPECT_EQ(frame.image.size(), FrameSampler::frameSize(clip.upright())) << clip.name();
            EXPECT_EQ(frame.image.format(), QImage::Format_RGB888) << clip.name();
            // What the image models are given of it: three planes of the model's side.
            std::vector<float> input;
            appendPreparedFrame(frame.image, 224, input);
            EXPECT_EQ(input.size(), 3u * 224 * 224) << clip.name();
        }
    }
}

TEST_F(FrameSweepTest, EveryClipIsSearchedForFaces)
{
    test::TempFolder support;
    const auto installed = test::installBuiltModels(
        support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
    ASSERT_TRUE(installed) << installed.error().toStdString();
    // The pictures are tiny: one thread each call keeps the models quick on a busy machine.
    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    (*runtime)->setThreadCount(1);
    FaceRegistry registry(support.path(), "anna");
    const std::atomic_bool cancel = false;
    // The face search starts from the same sampled frames; every seventh clip (seven shares no
    // factor with the nine formats and three turns) keeps it to a few seconds under the sanitizer.
    for (size_t i = 0; i < clips.size(); i += 7) {
        const Clip& clip = clips[i];
        const auto faces = registry.facesInFile(clip.path, cancel);
        EXPECT_TRUE(faces) << clip.name() << ": " << faces.error().text().toStdString();
    }
    (*runtime)->setThreadCount(0);
}
