/*
 * Reads a video's duration, picture size and codec through FFmpeg and formats such facts as one
 * line of text. readMediaFacts packs the codec as four characters with the first in the highest
 * byte, the order codecDisplayName unpacks. Facts that can't be read stay unset, and factsLine
 * then falls back to a shorter line.
 */
#include "PreviewFacts.h"

#include "library/TextFormat.h"

#include <QFile>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace brc {

QString codecDisplayName(std::uint32_t code)
{
    // 0x61766331 unpacks to "avc1", which is shown as "H.264".
    const char bytes[4] = {char((code >> 24) & 0xff), char((code >> 16) & 0xff), char((code >> 8) & 0xff),
                           char(code & 0xff)};
    const QString text = QString::fromLatin1(bytes, 4);
    static const QHash<QString, QString> names{
        {"ap4h", "ProRes 4444"}, {"apcn", "ProRes 422"}, {"avc1", "H.264"}, {"hvc1", "HEVC"},
        {"jpeg", "Motion JPEG"}, {"mp2v", "MPEG-2"},     {"mp4v", "MPEG-4"}};
    if (const auto it = names.constFind(text); it != names.cend())
        return *it;
    // An unlisted code is shown as it stands only if it is plain ASCII. The cast matters where
    // char is signed, since high bytes would be negative there.
    for (char byte : bytes)
        if (static_cast<unsigned char>(byte) >= 128)
            return QStringLiteral("video");
    return text;
}

QString factsLine(const std::optional<MediaFacts>& facts, std::int64_t fileSize)
{
    const QString size = formatBinaryByteSize(fileSize);
    if (!facts || !facts->duration || !std::isfinite(*facts->duration))
        return size;
    const double rounded = std::round(*facts->duration);
    // The bound keeps the conversion to qint64 in range; 90.4 gives "90s", a huge value "?s".
    const QString time = (std::abs(rounded) < 1e15 ? QString::number(qint64(rounded)) : QStringLiteral("?")) +
                         QStringLiteral("s · ") + size;
    if (!facts->hasVideo)
        return time;
    if (!std::isfinite(facts->width) || !std::isfinite(facts->height))
        return size;
    const QString codec = facts->codec ? codecDisplayName(*facts->codec) : QStringLiteral("video");
    return QString::number(qint64(facts->width)) + QStringLiteral("×") +
           QString::number(qint64(facts->height)) + QStringLiteral(" · ") + codec + QStringLiteral(" · ") +
           time;
}

std::optional<MediaFacts> readMediaFacts(const QString& path)
{
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so this return needs no close.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return std::nullopt;
    MediaFacts facts;
    // Duration counts in units of AV_TIME_BASE: 90400000 / 1000000 gives 90.4 seconds.
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration != AV_NOPTS_VALUE)
        facts.duration = double(format->duration) / AV_TIME_BASE;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters* codec = format->streams[index]->codecpar;
        facts.hasVideo = true;
        facts.width = codec->width;
        facts.height = codec->height;
        std::uint32_t tag = codec->codec_tag;
        // Containers other than QuickTime's carry no such code: take the one QuickTime would write.
        if (tag == 0) {
            // The table list must end with a null pointer. A codec without an entry leaves the tag
            // 0, so factsLine writes "video".
            const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
            tag = av_codec_get_tag(tables, codec->codec_id);
        }
        if (tag != 0) // FFmpeg keeps the first character in the lowest byte
            facts.codec =
                (tag & 0xff) << 24 | ((tag >> 8) & 0xff) << 16 | ((tag >> 16) & 0xff) << 8 | (tag >> 24);
    }
    // The codec parameters belong to the context, so closing must follow their last use.
    avformat_close_input(&format);
    return facts;
}

} // namespace brc
