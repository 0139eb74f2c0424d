/*
 * Takes a downloaded asset to the item that gets installed, reporting failures as returned errors.
 * A plain file passes straight through prepareAsset; any other kind is unpacked by unwrapArchive
 * into a fresh folder and then handed to compileModelPackage. unwrapArchive works out the size
 * limits and leaves the copying to extractArchive, which streams entries from a libarchive reader
 * to a libarchive disk writer. Each entry's name passes safeEntryName before any of it is written,
 * and size and time are checked as the data flows.
 */
#include "modelpacks/ArchiveUnpacking.h"

#include "modelpacks/ModelCompiler.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <limits>
#include <memory>

namespace brc {

namespace detail {
// The formats the reader takes. Tests hand it one that can hold hard links (a zip cannot), to
// reach the check that refuses them.
int (*supportArchiveFormats)(struct archive*) = archive_read_support_format_zip;
} // namespace detail

namespace {

constexpr auto expandsText =
    "the archive expands beyond what it declared it could \u2014 extraction stopped before the "
    "disk filled";

QString archiveText(struct archive* a)
{
    const char* text = archive_error_string(a);
    // libarchive gives null when no error text was set, so a general sentence stands in for it.
    return text ? QString::fromUtf8(text) : QStringLiteral("the archive could not be read");
}

} // namespace

std::optional<QString> safeEntryName(const QString& raw)
{
    if (raw.isEmpty() || raw.startsWith(QLatin1Char('/')) || raw.contains(QLatin1Char('\\')))
        return std::nullopt;
    QStringList parts;
    // Whole components are compared, so "a..b" is an ordinary name while "a/../b" is refused.
    // "./a//b/" comes out as "a/b".
    for (const QString& part : raw.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

std::int64_t unpackLimit(std::int64_t archiveBytes)
{
    // The first test keeps the multiplication from overflowing. An archive of 100,000,000 bytes
    // may grow to 800,000,000; from 500,000,000 bytes on, the fixed ceiling applies.
    if (archiveBytes <= std::numeric_limits<std::int64_t>::max() / 8 && archiveBytes * 8 < unpackCeiling)
        return std::max<std::int64_t>(0, archiveBytes * 8);
    return unpackCeiling;
}

PackResult<> extractArchive(const QString& archive, const QString& destination, std::int64_t limit,
                            std::int64_t capacity, std::chrono::milliseconds timeLimit)
{
    const QString name = QFileInfo(archive).fileName();
    const auto fail = [&](const QString& reason) {
        return std::unexpected(ModelInstallError::installFailed(name, reason));
    };
    // The canonical path is empty when the folder does not exist, so the caller must create it
    // first. Links in it are resolved because the writer below refuses to go through symbolic
    // links, and it is given full paths.
    const QString base = QFileInfo(destination).canonicalFilePath();
    if (base.isEmpty())
        return fail(QStringLiteral("the folder to unpack into is missing"));
    const std::int64_t ceiling = std::min(limit, capacity);
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    const auto timeText =
        QStringLiteral("unpacking the archive took longer than %1 seconds \u2014 extraction stopped")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count());

    // Both libarchive handles are owned by smart pointers, so the many early returns below release
    // them.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                         &archive_read_free);
    detail::supportArchiveFormats(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archive).constData(), 1 << 20) !=
        ARCHIVE_OK)
        return fail(archiveText(reader.get()));
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_disk_new(),
                                                                          &archive_write_free);
    // A second guard behind safeEntryName: the writer itself refuses ".." and will not write
    // through a symbolic link.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    std::int64_t written = 0;
    for (;;) {
        // Checked for each entry as well as for each block, since an archive of countless empty
        // entries would never reach the check in the data loop.
        if (std::chrono::steady_clock::now() > deadline)
            return fail(timeText);
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Error codes are negative and grow more severe downwards, so anything below ARCHIVE_WARN
        // is a failure and a mere warning lets the work go on. This holds for the other calls
        // compared with it too.
        if (status < ARCHIVE_WARN)
            return fail(archiveText(reader.get()));
        // The UTF-8 form is null when the name cannot be converted; its raw bytes are then read in
        // the local encoding.
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const QString raw =
            utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const auto relative = safeEntryName(raw);
        const mode_t type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so it needs a test of its own;
        // symbolic links and devices fail the type test. One refused entry ends the whole
        // extraction.
        if (!relative || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return fail(QStringLiteral("the archive holds an entry this app does not unpack: ") + raw);
        const QByteArray target = QFile::encodeName(base + QLatin1Char('/') + *relative);
        archive_entry_set_pathname(entry, target.constData());
        // The archive's own modes are dropped: folders stay open to their owner for the entries
        // that follow, and files arrive without execute or set-user bits.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        // The file grows by what is written, not by the size its header claims.
        archive_entry_unset_size(entry);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return fail(archiveText(writer.get()));
        if (type == AE_IFREG) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int got = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (got == ARCHIVE_EOF)
                    break;
                if (got < ARCHIVE_WARN)
                    return fail(archiveText(reader.get()));
                // Tested before the write and summed over all entries, so the data written never
                // passes the ceiling. With a ceiling of 800 and 700 written, a block of 100 still
                // fits and one of 101 stops the extraction.
                if (written + std::int64_t(size) > ceiling)
                    return fail(QString::fromUtf8(expandsText));
                if (std::chrono::steady_clock::now() > deadline)
                    return fail(timeText);
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    return fail(archiveText(writer.get()));
                written += std::int64_t(size);
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(archiveText(writer.get()));
    }
    // Closing finishes work the writer put off, so an error here counts as a failed extraction
    // too.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return fail(archiveText(writer.get()));
    return {};
}

PackResult<QString> unwrapArchive(const QString& archive, std::chrono::milliseconds timeLimit)
{
    if (QFileInfo(archive).isDir())
        return archive;
    // The new UUID keeps an earlier attempt's files from mixing with this one's and upsetting the
    // count of items below.
    const QString folder = QFileInfo(archive).absolutePath() + QStringLiteral("/unwrapped-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        return std::unexpected(ModelInstallError::system(QStringLiteral("could not create ") + folder));
    const std::int64_t size = std::max<qint64>(0, QFileInfo(archive).size());
    const QStorageInfo volume(folder);
    // When the free space cannot be told, capacity is set to the largest number, which leaves
    // unpackLimit as the bound that counts.
    const std::int64_t capacity = volume.isValid() && volume.bytesAvailable() >= 0
                                      ? volume.bytesAvailable()
                                      : std::numeric_limits<std::int64_t>::max();
    if (auto extracted = extractArchive(archive, folder, unpackLimit(size), capacity, timeLimit); !extracted)
        return std::unexpected(extracted.error());
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return n.startsWith(QLatin1Char('.')); }),
                names.end());
    // A folder "Model" beside a ".hidden" file passes as one item; two visible items, or none, are
    // refused with their number in the message.
    if (names.size() != 1)
        return std::unexpected(ModelInstallError::installFailed(
            QFileInfo(archive).fileName(),
            QStringLiteral("the archive holds %1 items, expected one").arg(names.size())));
    return folder + QLatin1Char('/') + names.first();
}

PackResult<QString> prepareAsset(const QString& downloaded, const AIBundleAsset& asset)
{
    if (asset.kind == AssetKind::file)
        return downloaded;
    auto folder = unwrapArchive(downloaded);
    if (!folder)
        return folder;
    return compileModelPackage(*folder, asset.install);
}

} // namespace brc
