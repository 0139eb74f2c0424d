// The reference side of the Tag from Metadata benchmark: one process that walks a folder with its
// subfolders and reads, from every file, what the tagger reads (the make, model and position the
// container's metadata holds, the first film stream's picture size and frame rate, the stream
// information read only when the header lacks them) and the file's birth and modification times
// (which date it), six files at a time as the tagger reads them. Loads only libavformat, as a lean
// tool would.
//   metadata_probe_tool FOLDER
// Prints how many files it read and how many held a position.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

struct Reading {
    std::string make, model, location;
    int width = 0, height = 0;
    double fps = 0;
    long long born = 0, modified = 0; // seconds since the epoch
};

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

double frameRate(const AVStream* stream)
{
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(rate);
    return 0;
}

bool read(const std::string& path, Reading& reading)
{
    struct statx times {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &times) == 0) {
        reading.born = times.stx_btime.tv_sec;
        reading.modified = times.stx_mtime.tv_sec;
    }
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!entry->value)
            continue;
        const char* key = entry->key;
        if (!std::strcmp(key, "make") || !std::strcmp(key, "com.apple.quicktime.make"))
            reading.make = entry->value;
        else if (!std::strcmp(key, "model") || !std::strcmp(key, "com.apple.quicktime.model"))
            reading.model = entry->value;
        else if (!std::strcmp(key, "location") || !std::strncmp(key, "location-", 9) ||
                 !std::strcmp(key, "com.apple.quicktime.location.ISO6709"))
            reading.location = entry->value;
    }
    int index = firstVideoStream(format);
    if (index < 0 || format->streams[index]->codecpar->height <= 0 || frameRate(format->streams[index]) <= 0)
        if (avformat_find_stream_info(format, nullptr) >= 0)
            index = firstVideoStream(format);
    if (index >= 0) {
        reading.width = format->streams[index]->codecpar->width;
        reading.height = format->streams[index]->codecpar->height;
        reading.fps = frameRate(format->streams[index]);
    }
    avformat_close_input(&format);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: metadata_probe_tool FOLDER\n");
        return 2;
    }
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error))
            paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    std::atomic<size_t> next = 0;
    std::atomic<int> readCount = 0, placed = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < paths.size(); i = next++) {
                Reading reading;
                if (read(paths[i], reading)) {
                    ++readCount;
                    if (!reading.location.empty())
                        ++placed;
                }
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    std::printf("%d files read, %d with a position\n", readCount.load(), placed.load());
    return 0;
}
