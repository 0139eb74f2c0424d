#include "playback/ShareStreams.h"

#include "library/FileNameBytes.h"
#include "library/VolumeMap.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mpv/stream_cb.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brc {

namespace {

Q_LOGGING_CATEGORY(lcShareStreams, "brc.playback.sharestreams")

using Clock = std::chrono::steady_clock;

// The most one call reads; mpv reads again for the rest.
constexpr std::size_t largestRead = 1 << 20;

// One file opened by mpv. mpv's thread asks one question at a time; the reader thread answers it.
struct Stream {
    enum class Ask { read, size };

    QByteArray path;
    std::mutex mutex;
    std::condition_variable changed;
    bool givenUp = false; // by mpv or the engine: every call fails from now on
    bool closed = false;  // mpv let go of it: the reader closes the file and ends
    // The question in the reader's hands: asked and answered count questions, so an answer is
    // known for the question it answers.
    Ask ask = Ask::read;
    std::int64_t offset = 0;
    std::size_t length = 0;
    std::uint64_t asked = 0;
    std::uint64_t answered = 0;
    std::int64_t answer = -1;
    std::vector<char> data;
    // Since when the reader has been waiting on the file, while it is.
    std::optional<Clock::time_point> busySince;
    // Where mpv reads next; mpv's thread alone uses it.
    std::int64_t position = 0;
};

using StreamPtr = std::shared_ptr<Stream>;

// The reader: opens the file at the first question and answers each in turn. It holds the file
// until mpv closes the stream, and whatever it waits on in the kernel holds only itself.
void answerQuestions(const StreamPtr& stream)
{
    int fd = -1;
    bool unreadable = false;
    std::unique_lock lock(stream->mutex);
    for (;;) {
        stream->changed.wait(lock, [&] { return stream->closed || stream->asked != stream->answered; });
        if (stream->closed)
            break;
        const std::uint64_t question = stream->asked;
        const Stream::Ask ask = stream->ask;
        const std::int64_t offset = stream->offset;
        const std::size_t length = stream->length;
        stream->busySince = Clock::now();
        lock.unlock();

        if (fd < 0 && !unreadable) {
            // A share may hold a named pipe under a video's name: opened without waiting for a
            // writer, and read only when it is a regular file.
            fd = ::open(stream->path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            struct stat info {};
            if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
                ::close(fd);
                fd = -1;
            }
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            unreadable = fd < 0;
        }
        std::int64_t answer = -1;
        std::vector<char> data;
        if (fd >= 0 && ask == Stream::Ask::size) {
            struct stat info {};
            if (::fstat(fd, &info) == 0)
                answer = info.st_size;
        } else if (fd >= 0) {
            data.resize(length);
            ssize_t got = -1;
            do
                got = ::pread(fd, data.data(), length, offset);
            while (got < 0 && errno == EINTR);
            answer = got;
            data.resize(got > 0 ? std::size_t(got) : 0);
        }

        lock.lock();
        stream->busySince.reset();
        stream->answer = answer;
        stream->data = std::move(data);
        stream->answered = question;
        stream->changed.notify_all();
    }
    lock.unlock();
    // Closing a file on a share that stopped answering waits too; only this thread does.
    if (fd >= 0)
        ::close(fd);
}

// Asks the reader and waits for its answer, unless the stream is or gets given up (none then).
// Copies what was read into `into`.
std::optional<std::int64_t> askReader(Stream& stream, Stream::Ask ask, char* into = nullptr,
                                      std::size_t length = 0)
{
    std::unique_lock lock(stream.mutex);
    if (stream.givenUp)
        return std::nullopt;
    stream.ask = ask;
    stream.offset = stream.position;
    stream.length = length;
    const std::uint64_t question = ++stream.asked;
    stream.changed.notify_all();
    stream.changed.wait(lock, [&] { return stream.givenUp || stream.answered == question; });
    if (stream.answered != question)
        return std::nullopt; // the reader answers later, to no one
    if (into && !stream.data.empty())
        std::memcpy(into, stream.data.data(), stream.data.size());
    return stream.answer;
}

void giveUp(Stream& stream)
{
    std::lock_guard lock(stream.mutex);
    stream.givenUp = true;
    stream.changed.notify_all();
}

// ---- mpv's side of a stream: the cookie is a StreamPtr of the stream's own

Stream& streamOf(void* cookie)
{
    return **static_cast<StreamPtr*>(cookie);
}

int64_t readStream(void* cookie, char* into, uint64_t wanted)
{
    Stream& stream = streamOf(cookie);
    const std::size_t length = std::size_t(std::min<uint64_t>(wanted, largestRead));
    const std::optional<std::int64_t> got = askReader(stream, Stream::Ask::read, into, length);
    if (!got || *got < 0)
        return -1;
    stream.position += *got;
    return *got;
}

int64_t seekStream(void* cookie, int64_t offset)
{
    // Only where the next read begins: mpv seeks at once after opening, before it can give the
    // stream up, so nothing here waits on the file.
    Stream& stream = streamOf(cookie);
    {
        std::lock_guard lock(stream.mutex);
        if (stream.givenUp)
            return MPV_ERROR_GENERIC;
    }
    if (offset < 0)
        return MPV_ERROR_GENERIC;
    stream.position = offset;
    return offset;
}

int64_t sizeOfStream(void* cookie)
{
    const std::optional<std::int64_t> size = askReader(streamOf(cookie), Stream::Ask::size);
    return size && *size >= 0 ? *size : std::int64_t(MPV_ERROR_UNSUPPORTED);
}

void cancelStream(void* cookie)
{
    giveUp(streamOf(cookie));
}

void closeStream(void* cookie)
{
    auto* held = static_cast<StreamPtr*>(cookie);
    {
        Stream& stream = **held;
        std::lock_guard lock(stream.mutex);
        stream.givenUp = true;
        stream.closed = true;
        stream.changed.notify_all();
    }
    delete held;
}

} // namespace

struct ShareStreams::Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Stream>> streams;
};

namespace {

int openStream(void* registryPointer, char* address, mpv_stream_cb_info* info)
{
    auto* registry = static_cast<ShareStreams::Registry*>(registryPointer);
    const QByteArray prefix = QByteArray(ShareStreams::protocol) + "://";
    const QByteArray whole(address);
    if (!whole.startsWith(prefix) || whole.size() == prefix.size())
        return MPV_ERROR_LOADING_FAILED;
    auto stream = std::make_shared<Stream>();
    stream->path = whole.sliced(prefix.size());
    try {
        std::thread(answerQuestions, stream).detach();
    } catch (const std::system_error& error) {
        qCWarning(lcShareStreams) << "no thread to read" << stream->path << ":" << error.what();
        return MPV_ERROR_LOADING_FAILED;
    }
    {
        std::lock_guard lock(registry->mutex);
        std::erase_if(registry->streams, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        registry->streams.push_back(stream);
    }
    info->cookie = new StreamPtr(std::move(stream));
    info->read_fn = readStream;
    info->seek_fn = seekStream;
    info->size_fn = sizeOfStream;
    info->close_fn = closeStream;
    info->cancel_fn = cancelStream;
    return 0;
}

} // namespace

ShareStreams::ShareStreams() : m_registry(std::make_shared<Registry>()) {}

ShareStreams::~ShareStreams()
{
    giveUpAll();
}

bool ShareStreams::addTo(mpv_handle* mpv)
{
    const int rc = mpv_stream_cb_add_ro(mpv, protocol, m_registry.get(), openStream);
    if (rc < 0)
        qCWarning(lcShareStreams) << "mpv refused the share streams:" << mpv_error_string(rc);
    return rc >= 0;
}

QByteArray ShareStreams::addressOf(const QString& path)
{
    const QByteArray name = encodeFileName(path);
    if (!networkVolumeOf(path))
        return name;
    return QByteArray(protocol) + "://" + name;
}

bool ShareStreams::giveUpAll()
{
    std::vector<std::weak_ptr<Stream>> streams;
    {
        std::lock_guard lock(m_registry->mutex);
        streams.swap(m_registry->streams);
    }
    bool unanswered = false;
    const Clock::time_point now = Clock::now();
    for (const std::weak_ptr<Stream>& weak : streams) {
        const StreamPtr stream = weak.lock();
        if (!stream)
            continue;
        std::lock_guard lock(stream->mutex);
        if (stream->busySince && now - *stream->busySince >= unansweredAfter)
            unanswered = true;
        stream->givenUp = true;
        stream->changed.notify_all();
    }
    return unanswered;
}

} // namespace brc
