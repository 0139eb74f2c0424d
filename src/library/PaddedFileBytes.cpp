/*
 * Reads a whole file into an anonymous memory mapping that ends in zeroed padding. read() maps the
 * size the file reports plus the padding, fills it in a loop and enlarges it if the file turns out
 * longer. The object owns the mapping: moving hands it over, and the destructor unmaps it, also on
 * the error returns inside read().
 */
#include "PaddedFileBytes.h"

#include "HugePages.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace brc {

namespace {

// A fresh anonymous mapping of `size` bytes (zeroed by the system), or null.
char* mapZeroed(size_t size)
{
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return nullptr;
    adviseHugePages(data, size);
    return static_cast<char*>(data);
}

} // namespace

std::expected<PaddedFileBytes, ReadProblem> PaddedFileBytes::read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    // A path whose parent is not a folder (ENOTDIR) counts as missing, just like a name that does
    // not exist.
    if (fd < 0)
        return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadProblem::missing
                                                                   : ReadProblem::unreadable);
    struct stat status {};
    // A folder opens without error for reading, so it is refused here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadProblem::unreadable);
    }
    PaddedFileBytes file;
    // Sized by what the file holds now; a file that grows meanwhile gets a larger mapping.
    size_t capacity = size_t(status.st_size);
    file.m_mapped = capacity + padding;
    file.m_data = mapZeroed(file.m_mapped);
    if (file.m_data == nullptr) {
        file.m_mapped = 0;
        ::close(fd);
        return std::unexpected(ReadProblem::unreadable);
    }
    for (;;) {
        // An empty file comes here at once, with a capacity of 0 and just the padding mapped.
        if (file.m_size == capacity) {
            // Full: one byte more tells whether the file ends here.
            char probe = 0;
            const ssize_t more = ::read(fd, &probe, 1);
            if (more < 0 && errno == EINTR)
                continue;
            if (more <= 0) {
                ::close(fd);
                if (more < 0)
                    return std::unexpected(ReadProblem::unreadable);
                return file;
            }
            // The added 4096 lets a file that reports size 0 grow too: 0 becomes 4096, and 10000
            // becomes 24096.
            const size_t grown = capacity * 2 + 4096;
            void* moved = ::mremap(file.m_data, file.m_mapped, grown + padding, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) {
                ::close(fd);
                // A failed mremap leaves the old mapping in place, and the destructor of `file`
                // releases it.
                return std::unexpected(ReadProblem::unreadable);
            }
            file.m_data = static_cast<char*>(moved);
            file.m_mapped = grown + padding;
            adviseHugePages(file.m_data, file.m_mapped);
            capacity = grown;
            // The probe has already taken this byte from the descriptor, so it must be stored or
            // the contents would miss it.
            file.m_data[file.m_size++] = probe;
            continue;
        }
        // The length is never 0 here, so a result of 0 means the end of the file. Stopping at
        // `capacity` keeps the padding zeroed.
        const ssize_t got = ::read(fd, file.m_data + file.m_size, capacity - file.m_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::unexpected(ReadProblem::unreadable);
        }
        if (got == 0)
            break; // the file ended before its stated size: it shrank meanwhile
        file.m_size += size_t(got);
    }
    ::close(fd);
    return file;
}

PaddedFileBytes::PaddedFileBytes(PaddedFileBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

PaddedFileBytes& PaddedFileBytes::operator=(PaddedFileBytes&& other) noexcept
{
    // Without this test, a self-move would unmap the very pages it is about to keep.
    if (this != &other) {
        if (m_data != nullptr)
            ::munmap(m_data, m_mapped);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

PaddedFileBytes::~PaddedFileBytes()
{
    // The length covers the padding as well, not just the file's bytes.
    if (m_data != nullptr)
        ::munmap(m_data, m_mapped);
}

} // namespace brc
