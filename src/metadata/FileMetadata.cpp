#include "FileMetadata.h"

#include <QFile>
#include <memory>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace brc {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The keys a QuickTime or MP4 file keeps these under: the QuickTime metadata keys a camera
// writes, and the user-data atoms (©mak, ©mod, ©xyz) that FFmpeg names make, model and location.
enum class Field { none, make, model, location };

Field fieldOf(const char* key)
{
    const QByteArray name(key);
    if (name == "make" || name == "com.apple.quicktime.make")
        return Field::make;
    if (name == "model" || name == "com.apple.quicktime.model")
        return Field::model;
    // ©xyz can carry a language ("location-eng").
    if (name == "location" || name.startsWith("location-") || name == "com.apple.quicktime.location.ISO6709")
        return Field::location;
    return Field::none;
}

// The first video stream that is a film, not cover art; -1 when there is none.
int firstVideoStream(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

double frameRateOf(const AVStream* stream)
{
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(rate);
    return 0;
}

} // namespace

FileMetadata readMetadata(const QString& path)
{
    FileMetadata metadata;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return metadata;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, encoded.constData(), nullptr, nullptr) < 0)
        return metadata;
    FormatPtr format(opened);

    // In the order the file lists them; a later value of the same field wins.
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!entry->value)
            continue;
        const QString value = QString::fromUtf8(entry->value);
        switch (fieldOf(entry->key)) {
        case Field::make:
            metadata.make = value;
            break;
        case Field::model:
            metadata.model = value;
            break;
        case Field::location:
            metadata.iso6709 = value;
            break;
        case Field::none:
            break;
        }
    }

    // Most containers state size and rate in their header; only the others are read further.
    int index = firstVideoStream(format.get());
    if (index < 0 || format->streams[index]->codecpar->height <= 0 ||
        frameRateOf(format->streams[index]) <= 0) {
        if (avformat_find_stream_info(format.get(), nullptr) >= 0)
            index = firstVideoStream(format.get());
    }
    if (index >= 0) {
        const AVStream* stream = format->streams[index];
        metadata.width = std::max(0, stream->codecpar->width);
        metadata.height = std::max(0, stream->codecpar->height);
        metadata.fps = frameRateOf(stream);
    }
    return metadata;
}

} // namespace brc
