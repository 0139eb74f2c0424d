/*
 * Turns a video into a short list of upright RGB stills. sampleFrames settles the duration,
 * takenTimes spreads the times over it, and one FrameReader decodes forward to each of them; a
 * frame then passes through turnedFrame, if the video carries a turn, and through scaleFrame. The
 * times must ascend for this to be cheap, since a time behind the reader costs a seek. FrameMemo
 * stands apart from that path: it holds the frames of one video at most and gives them out only
 * while path and revision match.
 */
#include "suggestions/FrameSampler.h"

#include "library/FileNameBytes.h"
#include "playback/FfmpegInput.h"
#include "playback/FrameScaling.h"

#include <QFileInfo>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace brc {

namespace {

// The ffmpeg filters that make the turn: the same the ffmpeg program inserts before its own
// filters; empty when the picture stands as it is.
QByteArray turnFilters(const QTransform& turn)
{
    // Entries are rounded to -1, 0 or 1, so the tiny remainder a computed 90° angle leaves in
    // place of 0 does no harm.
    const auto sign = [](double v) { return v > 0.5 ? 1 : v < -0.5 ? -1 : 0; };
    // With m11 at 0, x no longer feeds the new x: the picture is turned by a quarter, perhaps
    // mirrored too.
    if (sign(turn.m11()) == 0) {
        // (x, y) goes to (x·m11 + y·m21, x·m12 + y·m22).
        const int m12 = sign(turn.m12()), m21 = sign(turn.m21());
        // Here (1, 0) goes to (0, 1); as y points down, what pointed right now points down, a
        // clockwise turn.
        if (m12 == 1 && m21 == -1)
            return "transpose=clock";
        if (m12 == -1 && m21 == 1)
            return "transpose=cclock";
        if (m12 == 1 && m21 == 1)
            return "transpose=cclock_flip";
        return "transpose=clock_flip";
    }
    // A half turn has m11 and m22 both at -1 and gives "hflip,vflip"; an unturned picture gives an
    // empty list, which sampleFrames takes as nothing to do.
    QByteArrayList filters;
    if (sign(turn.m11()) < 0)
        filters.append("hflip");
    if (sign(turn.m22()) < 0)
        filters.append("vflip");
    return filters.join(',');
}

// The frame turned upright in its own pixel format, before any scaling: scaling a picture on its
// side and turning it afterwards gives other pixels than the ffmpeg program, which turns first.
// None when ffmpeg cannot run the filters.
FramePtr turnedFrame(const AVFrame* frame, const QByteArray& filters)
{
    // The graph owns the filter contexts created in it, so every early return below frees them
    // with it.
    std::unique_ptr<AVFilterGraph, void (*)(AVFilterGraph*)> graph(
        avfilter_graph_alloc(), [](AVFilterGraph* g) { avfilter_graph_free(&g); });
    if (!graph)
        return nullptr;
    // FFmpeg states an unknown aspect as a numerator of 0; square pixels are assumed then.
    const AVRational aspect =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    // The buffer source must know size and pixel format before the graph is configured. A single
    // frame passes through, so any valid time base will do.
    const QByteArray source = QByteArray("video_size=") + QByteArray::number(frame->width) + 'x' +
                              QByteArray::number(frame->height) +
                              ":pix_fmt=" + QByteArray::number(frame->format) +
                              ":time_base=1/1:pixel_aspect=" + QByteArray::number(aspect.num) + '/' +
                              QByteArray::number(aspect.den);
    AVFilterContext* in = nullptr;
    AVFilterContext* out = nullptr;
    if (avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", source.constData(), nullptr,
                                     graph.get()) < 0 ||
        avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph.get()) < 0)
        return nullptr;
    // `from` is the open end where the filter chain begins, fed by the buffer source; `to` is the
    // one where it ends, in the sink.
    AVFilterInOut* from = avfilter_inout_alloc();
    AVFilterInOut* to = avfilter_inout_alloc();
    if (from && to) {
        // The names are duplicated because avfilter_inout_free frees them.
        from->name = av_strdup("in");
        from->filter_ctx = in;
        to->name = av_strdup("out");
        to->filter_ctx = out;
    }
    const bool built = from && to &&
                       avfilter_graph_parse_ptr(graph.get(), filters.constData(), &to, &from, nullptr) >= 0 &&
                       avfilter_graph_config(graph.get(), nullptr) >= 0;
    // Parsing moves both pointers to whatever was left unlinked, so they are freed on success and
    // failure alike; a null list is accepted.
    avfilter_inout_free(&from);
    avfilter_inout_free(&to);
    if (!built)
        return nullptr;
    // KEEP_REF leaves the caller's frame intact, which matters because it is the reader's m_last
    // and may be asked for again. The null frame after it marks the end of input, so no filter
    // waits for more.
    FramePtr turned(av_frame_alloc());
    if (!turned ||
        av_buffersrc_add_frame_flags(in, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersrc_add_frame_flags(in, nullptr, 0) < 0 || av_buffersink_get_frame(out, turned.get()) < 0)
        return nullptr;
    return turned;
}

// One open video and its decoder, read forward; a seek only when the next time lies behind or
// far ahead of where the decoder stands.
class FrameReader {
public:
    // Must return true before any other method is called: they use the stream and codec without
    // checking them.
    bool open(const QString& path)
    {
        m_format = openInput(path);
        if (!m_format || avformat_find_stream_info(m_format.get(), nullptr) < 0)
            return false;
        m_index = pickVideoStream(m_format.get());
        if (m_index < 0)
            return false;
        m_stream = m_format->streams[m_index];
        const AVCodec* decoder = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (!decoder)
            return false;
        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar) < 0)
            return false;
        m_codec->pkt_timebase = m_stream->time_base;
        m_codec->thread_count = 2;
        if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
            return false;
        // Streams need not begin at 0. With a start of 126000 and ticks of 1/90000 s, stamp 216000
        // is 90000 ticks in, so 1.0 s.
        m_start = m_stream->start_time == AV_NOPTS_VALUE ? 0 : m_stream->start_time;
        m_unit = av_q2d(m_stream->time_base);
        m_turn = uprightTransform(displayMatrix(m_stream));
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        m_last.reset(av_frame_alloc());
        return m_packet && m_frame && m_last;
    }

    QTransform turn() const { return m_turn; }
    // The size before any turn; sampleFrames swaps the sides for a quarter turn.
    QSize codedSize() const { return {m_stream->codecpar->width, m_stream->codecpar->height}; }

    // The first frame at or after `seconds`; the last frame of the video when it ends first.
    const AVFrame* frameAt(double seconds)
    {
        // Reading on is chosen for gaps under 3 seconds, as a seek has to decode again from a key
        // frame. With the last frame at 10 s, a request for 12 reads on, while 14 or 9 seeks.
        const bool ahead = m_haveLast && m_lastTime <= seconds && seconds - m_lastTime < 3.0;
        if (m_haveLast && m_lastTime >= seconds && m_lastTime - seconds < 1e-9)
            return m_last.get();
        if (!ahead) {
            // Drops frames still buffered from the old position. It is also what lets a decoder
            // that was drained at the end of the file accept packets again, so m_ended is reset
            // with it.
            avcodec_flush_buffers(m_codec.get());
            // Seconds become stream ticks counted from the stream's start. BACKWARD asks for a key
            // frame at or before the target; the frames between are decoded and passed over by
            // `take`.
            av_seek_frame(m_format.get(), m_index, m_start + int64_t(seconds / m_unit), AVSEEK_FLAG_BACKWARD);
            m_haveLast = false;
            m_ended = false;
        }
        // Empties the decoder until a frame reaches the requested time. Each frame moves into
        // m_last even when it is too early, so the video's last frame is at hand if nothing later
        // comes.
        const auto take = [&]() {
            while (avcodec_receive_frame(m_codec.get(), m_frame.get()) == 0) {
                const int64_t stamp = m_frame->best_effort_timestamp;
                // av_frame_move_ref overwrites its target without releasing it, so the old picture
                // must be let go first.
                av_frame_unref(m_last.get());
                av_frame_move_ref(m_last.get(), m_frame.get());
                m_haveLast = true;
                // A frame without a timestamp counts as being at the requested time and is taken
                // at once.
                m_lastTime = stamp == AV_NOPTS_VALUE ? seconds : double(stamp - m_start) * m_unit;
                // The tolerance absorbs rounding: 3 × 0.2 is slightly above 0.6 in doubles, and a
                // frame at 0.6 would otherwise be missed.
                if (m_lastTime >= seconds - 1e-9)
                    return true;
            }
            return false;
        };
        // Packets sent for an earlier request may still have frames waiting, so these come before
        // any new packet.
        if (take())
            return m_last.get();
        while (!m_ended && av_read_frame(m_format.get(), m_packet.get()) >= 0) {
            if (m_packet->stream_index != m_index) {
                av_packet_unref(m_packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            // A packet the decoder rejects is passed over, so one damaged spot does not end the
            // reading.
            if (sent < 0 && sent != AVERROR(EAGAIN))
                continue;
            if (take())
                return m_last.get();
        }
        // With no packets left, the null packet makes the decoder hand out the frames it held back
        // for reordering. m_ended keeps this to one time until the next seek.
        if (!m_ended) {
            m_ended = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            if (take())
                return m_last.get();
        }
        // The frame stays the reader's own and holds only until the next call. Null means that
        // nothing was decoded since the last seek.
        return m_haveLast ? m_last.get() : nullptr;
    }

private:
    FormatPtr m_format;
    CodecPtr m_codec;
    PacketPtr m_packet;
    FramePtr m_frame;
    FramePtr m_last;
    AVStream* m_stream = nullptr;
    int m_index = -1;
    int64_t m_start = 0;
    double m_unit = 0;
    // Seconds from the stream's start; valid only while m_haveLast is set.
    double m_lastTime = 0;
    bool m_haveLast = false;
    bool m_ended = false;
    QTransform m_turn;
};

} // namespace

QString FrameSampler::SamplerError::text() const
{
    switch (kind) {
    case SamplerErrorKind::unreadable:
        return QStringLiteral("could not read video: ") + fileName;
    case SamplerErrorKind::noFrames:
        return QStringLiteral("no frames could be decoded: ") + fileName;
    case SamplerErrorKind::cancelled:
        break;
    }
    return QStringLiteral("the analysis was stopped");
}

double FrameSampler::sampleStep(double duration)
{
    // The step is 0.2 s for videos up to 0.8 s and 5 s from 20 s on; a video of 10 s gets 2.5 s.
    return std::min(std::max(0.2, duration * 0.25), 5.0);
}

std::vector<double> FrameSampler::sampleTimes(double duration, double step)
{
    std::vector<double> times;
    // The negated comparisons also refuse NaN, and an infinite duration would keep the loop from
    // ending.
    if (!(duration > 0) || !(step > 0) || !std::isfinite(duration))
        return times;
    for (long k = 0;; ++k) {
        // Multiplied rather than added up, so rounding errors do not gather. For 10 s and a step
        // of 2.5 the times are 0, 2.5, 5 and 7.5; the duration itself is left out.
        const double t = double(k) * step;
        if (!(t < duration))
            break;
        times.push_back(t);
    }
    return times;
}

std::vector<double> FrameSampler::thinTimes(const std::vector<double>& times, int limit)
{
    if (limit <= 0)
        return {};
    if (size_t(limit) >= times.size())
        return times;
    // Rounding up spreads the picks over the whole list but can leave fewer than the limit: 9
    // times with a limit of 4 give a stride of 3 and only indices 0, 3 and 6.
    const auto stride = size_t(std::ceil(double(times.size()) / double(limit)));
    std::vector<double> kept;
    for (size_t i = 0; i < times.size() && kept.size() < size_t(limit); i += stride)
        kept.push_back(times[i]);
    return kept;
}

std::vector<double> FrameSampler::takenTimes(double duration, int limit)
{
    if (!(duration > 0) || !std::isfinite(duration) || limit <= 0)
        return {};
    const double step = sampleStep(duration);
    // For up to about four weeks of video the whole list is cheap; far past that it fills the memory.
    if (duration / step <= 500000)
        return thinTimes(sampleTimes(duration, step), limit);
    // The same stride as in thinTimes, on a computed count. For 5,000,000 s the step is 5, the
    // count 1,000,000 and, with a limit of 8, the stride 125,000, so the times lie 625,000 s
    // apart.
    const double count = std::ceil(duration / step);
    const double stride = std::ceil(count / limit);
    std::vector<double> kept;
    for (int k = 0; k < limit && double(k) * stride < count; ++k)
        kept.push_back(double(k) * stride * step);
    return kept;
}

QSize FrameSampler::frameSize(QSize display)
{
    if (display.isEmpty())
        return {};
    // 1920 × 1080 has the ratios 0.2 and about 0.36; the smaller wins and gives 384 × 216. A very
    // flat picture such as 4000 × 4 would round to height 0, so each side is at least 1.
    const double scale =
        std::min({1.0, double(frameSide) / display.width(), double(frameSide) / display.height()});
    return {std::max(1, int(std::nearbyint(display.width() * scale))),
            std::max(1, int(std::nearbyint(display.height() * scale)))};
}

std::optional<double> FrameSampler::loadDuration(const QString& path)
{
    FormatPtr format = openInput(path);
    if (!format)
        return std::nullopt;
    // The opened container often states its length already; the slower stream probing runs only
    // when it does not. The second value is returned unchecked, so callers test it as sampleFrames
    // does.
    double duration = statedDuration(format.get());
    if (!(duration > 0)) {
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return std::nullopt;
        duration = statedDuration(format.get());
    }
    return duration;
}

std::expected<std::vector<FrameSampler::SampledFrame>, FrameSampler::SamplerError>
FrameSampler::sampleFrames(const QString& path, std::optional<double> duration, int maxCount,
                           const std::atomic_bool& cancel)
{
    const QString name = QFileInfo(path).fileName();
    const auto fail = [&](SamplerErrorKind kind) { return std::unexpected(SamplerError{kind, name}); };
    double d = 0;
    // A duration that is infinite or NaN fails at once, whereas a missing, zero or negative one is
    // looked up in the file.
    if (duration && !std::isfinite(*duration))
        return fail(SamplerErrorKind::unreadable);
    if (duration && *duration > 0) {
        d = *duration;
    } else {
        const auto loaded = loadDuration(path);
        if (!loaded || !std::isfinite(*loaded) || !(*loaded > 0))
            return fail(SamplerErrorKind::unreadable);
        d = *loaded;
    }
    const std::vector<double> times = takenTimes(d, maxCount);

    FrameReader reader;
    std::vector<SampledFrame> frames;
    // A video that cannot be opened here leaves the list empty and ends as noFrames; unreadable is
    // kept for the duration.
    if (reader.open(path)) {
        const QTransform turn = reader.turn();
        const bool sideways = std::abs(turn.m11()) < 0.5;
        QSize display = reader.codedSize();
        if (sideways)
            display.transpose();
        // Sized for the upright picture: coded 1920 × 1080 with a quarter turn becomes 1080 × 1920
        // and so 216 × 384. It is empty when the stream states no size; each frame's own size
        // decides then.
        const QSize target = frameSize(display);
        const QByteArray filters = turnFilters(turn);
        for (size_t i = 0; i < times.size(); ++i) {
            if (cancel.load())
                return fail(SamplerErrorKind::cancelled);
            const AVFrame* frame = reader.frameAt(times[i]);
            if (!frame)
                continue;
            // Declared outside the test below because `frame` may point into it until the image is
            // made. Null with filters present means the filters failed and the fallback applies.
            FramePtr turned = filters.isEmpty() ? nullptr : turnedFrame(frame, filters);
            if (turned)
                frame = turned.get();
            QSize upright = {frame->width, frame->height};
            // The frame is still on its side here, so its sides are swapped before a size is
            // worked out.
            if (!filters.isEmpty() && !turned && sideways)
                upright.transpose();
            const QSize size = target.isEmpty() ? frameSize(upright) : target;
            QImage image;
            if (filters.isEmpty() || turned) {
                image = scaleFrame(frame, size, QImage::Format_RGB888, ScaleFilter::bilinear);
            } else {
                // Without the filters, the picture is scaled on its side and turned afterwards.
                image = scaleFrame(frame, sideways ? size.transposed() : size, QImage::Format_RGB888,
                                   ScaleFilter::bilinear);
                // For a target of 216 × 384 the fallback has scaled to 384 × 216, and this turn
                // brings the sides back to the target.
                if (!image.isNull())
                    image = image.transformed(turn);
            }
            if (image.isNull())
                continue;
            // The index belongs to the time, not to this list, so a frame that failed leaves a gap
            // such as 0, 2.
            frames.push_back({int(i), times[i], std::move(image)});
        }
    }
    // Tested before the empty list so that a stop is not reported as a decoding failure. A stop
    // during the last frame also discards a full set.
    if (cancel.load())
        return fail(SamplerErrorKind::cancelled);
    if (frames.empty())
        return fail(SamplerErrorKind::noFrames);
    return frames;
}

std::optional<std::vector<FrameSampler::SampledFrame>> FrameMemo::lookup(const QString& path) const
{
    if (!m_entry || m_entry->path != path)
        return std::nullopt;
    // The file's present state is read only once the path matches; if it cannot be read, the
    // frames are not given out.
    const auto now = SourceRevision::current(path);
    if (!now || !now->matches(m_entry->revision))
        return std::nullopt;
    return m_entry->frames;
}

std::optional<std::vector<FrameSampler::SampledFrame>>
FrameMemo::lookupAt(const QString& path, const SourceRevision& revision) const
{
    if (!m_entry || m_entry->path != path || !revision.matches(m_entry->revision))
        return std::nullopt;
    return m_entry->frames;
}

void FrameMemo::remember(const QString& path, const SourceRevision& revision,
                         std::vector<FrameSampler::SampledFrame> frames)
{
    qint64 bytes = 0;
    // Counts the bitmaps with their line padding: one frame of 384 × 216 takes 1152 × 216 =
    // 248,832 bytes.
    for (const auto& frame : frames)
        bytes += qint64(frame.image.bytesPerLine()) * frame.image.height();
    if (bytes > m_budget) {
        m_entry.reset();
        return;
    }
    // Path, revision and frames are replaced together, so frames are never paired with another
    // video's revision.
    m_entry = Entry{path, revision, std::move(frames), bytes};
}

} // namespace brc
