#include "AudioExtraction.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace brc {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFree {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;

AudioExtractionError unreadable(QString reason)
{
    return {AudioExtractionError::Kind::unreadable, std::move(reason)};
}

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

bool fileIsThere(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The container, opened and probed; the error text when it cannot be opened.
std::expected<FormatPtr, QString> openContainer(const QString& path)
{
    AVFormatContext* raw = nullptr;
    const int code = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (code < 0)
        return std::unexpected(errorText(code));
    FormatPtr context(raw);
    avformat_find_stream_info(context.get(), nullptr);
    return context;
}

// A long track's samples fill tens of megabytes that are first touched one page at a time, and
// on a virtual machine every page fault is dear; large pages make a few hundred of them out of
// ten thousand. Only the whole large pages inside the buffer are asked for: its edges share
// pages with other allocations.
void preferLargePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t largePage = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t end = (at + bytes) & ~(largePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only
}

int firstAudioStream(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    }
    return -1;
}

// Decoded frames handed from the thread that reads and decodes the track to the one that
// converts them, so the two halves of the work run side by side. Each side sleeps until the
// other has made room for, or filled, a batch of frames, so they do not wake each other for
// every frame; used frames go back to the reader to be filled again.
class FrameQueue {
public:
    // A frame to decode into: a returned one when there is one; null when out of memory. The
    // reader releases the returned frame's buffers itself, so that they go back to the decoder's
    // pool and the allocator on the thread that took them.
    FramePtr spare()
    {
        FramePtr frame;
        {
            std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                frame = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!frame)
            return FramePtr(av_frame_alloc());
        av_frame_unref(frame.get());
        return frame;
    }

    // Gives back a frame the converter is done with.
    void recycle(FramePtr frame)
    {
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(frame));
    }

    // Queues a decoded frame, waiting while the queue is full; false once the converter stopped.
    bool push(FramePtr frame)
    {
        std::unique_lock lock(m_mutex);
        if (m_frames.size() >= capacity) {
            m_readerWaits = true;
            m_room.wait(lock, [&] { return m_stopped || m_frames.size() <= capacity - batch; });
            m_readerWaits = false;
        }
        if (m_stopped)
            return false;
        m_frames.push_back(std::move(frame));
        if (m_converterWaits && m_frames.size() >= batch)
            m_filled.notify_one();
        return true;
    }

    // No frames follow.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_filled.notify_one();
    }

    // The next decoded frame, waiting for one; null once the reader finished and all are taken.
    FramePtr pop()
    {
        std::unique_lock lock(m_mutex);
        if (m_frames.empty()) {
            m_converterWaits = true;
            m_filled.wait(lock, [&] { return m_finished || m_frames.size() >= batch; });
            m_converterWaits = false;
            if (m_frames.empty())
                return nullptr;
        }
        FramePtr frame = std::move(m_frames.front());
        m_frames.pop_front();
        if (m_readerWaits && m_frames.size() <= capacity - batch)
            m_room.notify_one();
        return frame;
    }

    // The converter wants no more frames: the reader stops at its next one.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_room.notify_one();
    }

    bool stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    static constexpr std::size_t capacity = 32; // AAC: 32 frames are under a second of sound
    static constexpr std::size_t batch = 8;

    mutable std::mutex m_mutex;
    std::condition_variable m_room, m_filled;
    std::deque<FramePtr> m_frames;
    std::vector<FramePtr> m_spare;
    bool m_readerWaits = false, m_converterWaits = false;
    bool m_finished = false, m_stopped = false;
};

// Reads the track's packets, decodes them and queues the frames until the file ends, reading
// fails or the converter stops the queue; finishes the queue. The last code of av_read_frame.
int decodeTrack(AVFormatContext* format, AVCodecContext* decoder, int streamIndex, FrameQueue& queue)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        queue.finish();
        return AVERROR(ENOMEM);
    }
    int code = 0;
    // Queues every frame the decoder has ready; false when the frames are no longer wanted.
    const auto drain = [&]() {
        while (true) {
            FramePtr frame = queue.spare();
            if (!frame) {
                code = AVERROR(ENOMEM);
                return false;
            }
            if (avcodec_receive_frame(decoder, frame.get()) != 0) {
                queue.recycle(std::move(frame));
                return true;
            }
            if (!queue.push(std::move(frame)))
                return false;
        }
    };
    bool wanted = true;
    while (wanted && !queue.stopped()) {
        code = av_read_frame(format, packet.get());
        if (code < 0)
            break;
        // A damaged packet is skipped, as players do; the rest of the track still counts.
        if (packet->stream_index == streamIndex && avcodec_send_packet(decoder, packet.get()) == 0)
            wanted = drain();
        av_packet_unref(packet.get());
    }
    if (code == AVERROR_EOF && wanted) {
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    queue.finish();
    return code;
}

// Turns decoded frames into 16 kHz mono 16-bit samples, appended as floats, laid on the file's
// own clock: output sample k stands for the moment k / 16 kHz after the file's start, which is
// where the player shows that sound. A track that starts after the file does is preceded by
// silence and a hole in its timestamps is filled with silence; counting samples alone would move
// every later line by the hole. A timestamp is believed only within the file's length. Sound
// whose timestamps overlap what came before is kept and follows on: it was heard. With a range
// set, only the samples in [from, until) are kept.
class Resampler {
public:
    // Differences under this are the jitter of frame timestamps, not holes.
    static constexpr double tolerance = 0.1;

    Resampler(std::vector<float>& out, std::optional<double> from, std::optional<double> until,
              std::optional<double> fileLength)
        : m_out(out), m_from(from), m_until(until), m_fileLength(fileLength)
    {
    }
    ~Resampler() { av_channel_layout_uninit(&m_frameLayout); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Adds one decoded frame that starts at `time` seconds from the file's start (not a number
    // when the frame carries no timestamp); false when the converter fails.
    bool add(const AVFrame* frame, double time)
    {
        // The layout is compared as the frame carries it: one without a channel order must not
        // count as a new format at every frame, which would drain the converter each time.
        if (!m_swr || frame->format != m_format || frame->sample_rate != m_rate ||
            av_channel_layout_compare(&frame->ch_layout, &m_frameLayout) != 0) {
            if (!flush() || !start(frame))
                return false;
        }
        const bool timed = std::isfinite(time) && (!m_fileLength || time <= *m_fileLength + tolerance);
        const double at = timed ? time : 0;
        if (!m_started) {
            m_started = true;
            // Output starts at the file's start, or at the range's: silence up to a track that
            // starts later; a range's first frame may also lie before its start.
            const std::int64_t origin = std::llround(m_from.value_or(0) * speechSampleRate);
            const std::int64_t first = timed ? std::llround(at * speechSampleRate) : origin;
            if (first - origin > tolerance * speechSampleRate) {
                m_out.resize(m_out.size() + std::size_t(first - origin), 0.0f);
                m_next = first;
            } else {
                // Sound before a range's start is read and left out; the whole track starts at 0.
                m_next = m_from ? std::min(first, origin) : origin;
            }
        } else if (timed) {
            // Where this frame's first sample would land if it simply followed the one before.
            const std::int64_t lands = m_next + swr_get_delay(m_swr.get(), speechSampleRate);
            const std::int64_t hole = std::llround(at * speechSampleRate) - lands;
            if (hole > tolerance * speechSampleRate &&
                !addSilence(std::int64_t(double(hole) * m_rate / speechSampleRate), frame))
                return false;
        }
        return convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    // Drains the converter's delay.
    bool flush()
    {
        if (!m_swr)
            return true;
        while (true) {
            const std::int64_t before = m_next;
            if (!convert(nullptr, 0))
                return false;
            if (m_next == before)
                return true;
        }
    }

    // Whether every sample from here on lies past the end of the range.
    bool pastEnd() const { return m_until && m_started && m_next >= *m_until * speechSampleRate; }

private:
    // Converts `count` samples of silence in the frame's format, a block at a time (the
    // converter's own silence would hold a long hole in memory at once).
    bool addSilence(std::int64_t count, const AVFrame* frame)
    {
        constexpr int block = 4096;
        const int channels = frame->ch_layout.nb_channels;
        std::vector<uint8_t*> planes(std::size_t(std::max(channels, 1)), nullptr);
        if (av_samples_alloc(planes.data(), nullptr, channels, block, AVSampleFormat(frame->format), 0) < 0)
            return false;
        av_samples_set_silence(planes.data(), 0, block, channels, AVSampleFormat(frame->format));
        bool converted = true;
        for (std::int64_t left = count; left > 0 && converted; left -= block)
            converted =
                convert(const_cast<const uint8_t**>(planes.data()), int(std::min<std::int64_t>(left, block)));
        av_freep(&planes[0]);
        return converted;
    }

    bool start(const AVFrame* frame)
    {
        av_channel_layout_uninit(&m_frameLayout);
        if (av_channel_layout_copy(&m_frameLayout, &frame->ch_layout) < 0)
            return false;
        AVChannelLayout input{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&input, frame->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&input, &frame->ch_layout) < 0)
            return false;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, speechSampleRate, &input,
                                             AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        if (made < 0)
            return false;
        m_swr.reset(raw);
        if (swr_init(m_swr.get()) < 0)
            return false;
        m_format = frame->format;
        m_rate = frame->sample_rate;
        return true;
    }

    bool convert(const uint8_t** input, int count)
    {
        const int room = swr_get_out_samples(m_swr.get(), count) + 32;
        if (room <= 0)
            return room == 0 || count == 0;
        m_pcm.resize(std::size_t(room));
        auto* output = reinterpret_cast<uint8_t*>(m_pcm.data());
        const int made = swr_convert(m_swr.get(), &output, room, input, count);
        if (made < 0)
            return false;
        if (!m_from && !m_until) {
            const std::size_t at = m_out.size();
            m_out.resize(at + std::size_t(made));
            std::transform(m_pcm.begin(), m_pcm.begin() + made, m_out.begin() + std::ptrdiff_t(at),
                           pcm16ToFloat);
        } else {
            for (int i = 0; i < made; ++i) {
                const double t = double(m_next + i) / speechSampleRate;
                if ((m_from && t < *m_from) || (m_until && t >= *m_until))
                    continue;
                m_out.push_back(pcm16ToFloat(m_pcm[std::size_t(i)]));
            }
        }
        m_next += made;
        return true;
    }

    std::vector<float>& m_out;
    std::optional<double> m_from, m_until, m_fileLength;
    ResamplerPtr m_swr;
    AVChannelLayout m_frameLayout{}; // as the frames carry it
    int m_format = -1;
    int m_rate = 0;
    std::vector<std::int16_t> m_pcm;
    bool m_started = false;
    std::int64_t m_next = 0; // the output sample, counted from the file's start, written next
};

} // namespace

std::expected<AudioProbe, AudioExtractionError> probeAudio(const QString& path)
{
    if (!fileIsThere(path))
        return std::unexpected(unreadable(QStringLiteral("no such file")));
    AudioProbe probe;
    auto context = openContainer(path);
    if (!context)
        return probe; // nothing could be read of it: no track, no duration
    const AVFormatContext* format = context->get();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        probe.duration = double(format->duration) / AV_TIME_BASE;
    const int stream = firstAudioStream(format);
    if (stream >= 0) {
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        probe.hasAudio = true;
        probe.channels = parameters->ch_layout.nb_channels;
        probe.sampleRate = parameters->sample_rate;
    }
    return probe;
}

std::expected<std::vector<float>, AudioExtractionError>
readAudioSamples(const QString& path, std::optional<double> start, std::optional<double> end)
{
    if (!fileIsThere(path))
        return std::unexpected(unreadable(QStringLiteral("no such file")));
    // Probed, so that the file's start time is known as the player knows it, and the streams of
    // containers that only reveal them once probed.
    auto context = openContainer(path);
    if (!context)
        return std::unexpected(unreadable(context.error()));
    AVFormatContext* format = context->get();
    const int streamIndex = firstAudioStream(format);
    if (streamIndex < 0)
        return std::unexpected(AudioExtractionError{AudioExtractionError::Kind::noAudioTrack, {}});

    if (start.has_value() != end.has_value() ||
        (start && (!std::isfinite(*start) || !std::isfinite(*end) || *start < 0 || *start >= *end)))
        return std::unexpected(AudioExtractionError{AudioExtractionError::Kind::badRange, {}});

    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::unexpected(unreadable(QStringLiteral("reader refused the audio track")));
    if (const int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
        return std::unexpected(unreadable(errorText(code)));
    // Only the audio track is read.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    // Times are counted from the file's start, which the player shows as 0:00: the earliest
    // stream's, not the audio track's own.
    const double timeBase = av_q2d(stream->time_base);
    const double fileStart = format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE
                             : stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * timeBase
                                                                    : 0;
    const std::optional<double> fileLength = format->duration != AV_NOPTS_VALUE && format->duration > 0
                                                 ? std::optional(double(format->duration) / AV_TIME_BASE)
                                                 : std::nullopt;
    if (start && *start > 0) {
        const auto target = int64_t((*start + fileStart) / timeBase);
        av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    }

    std::vector<float> samples;
    if (fileLength) {
        const double seconds = start ? *end - *start : *fileLength;
        samples.reserve(std::size_t(std::min(seconds, 6.0 * 3600) * speechSampleRate) + speechSampleRate);
        preferLargePages(samples.data(), samples.capacity() * sizeof(float));
    }
    Resampler resampler(samples, start, end, fileLength);
    FrameQueue queue;
    int readCode = 0;
    bool converterFailed = false;
    {
        std::jthread reader;
        try {
            reader = std::jthread([&] { readCode = decodeTrack(format, decoder.get(), streamIndex, queue); });
        } catch (const std::system_error&) {
            return std::unexpected(unreadable(QStringLiteral("no thread could be started to read it")));
        }
        // However this scope is left, the reader is stopped before it is joined.
        struct StopOnExit {
            FrameQueue& queue;
            ~StopOnExit() { queue.stop(); }
        } stopReader{queue};
        while (FramePtr frame = queue.pop()) {
            const int64_t pts = frame->best_effort_timestamp;
            const double time = pts != AV_NOPTS_VALUE ? double(pts) * timeBase - fileStart : std::nan("");
            converterFailed = !resampler.add(frame.get(), time);
            queue.recycle(std::move(frame));
            if (converterFailed || resampler.pastEnd())
                break;
        }
    }
    // Past the range's end the rest of the file does not matter, readable or not.
    if (readCode < 0 && readCode != AVERROR_EOF && !resampler.pastEnd())
        return std::unexpected(unreadable(errorText(readCode)));
    if (converterFailed || !resampler.flush())
        return std::unexpected(unreadable(QStringLiteral("read failed")));
    if (samples.empty())
        return std::unexpected(AudioExtractionError{AudioExtractionError::Kind::emptyAudio, {}});
    return samples;
}

} // namespace brc
