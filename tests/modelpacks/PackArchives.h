/*
 * Builds zip archives in memory and serves them to tests without a network. A list of entries is
 * written by libarchive to a scratch file and read back as bytes; assetFor then describes such
 * bytes as a catalogue asset with matching hash and size. MemoryTransport hands out the bytes
 * stored under a URL and can break off chosen downloads. The body stored and the bytes given to
 * assetFor have to be the same, or a checksum test downstream will fail.
 */
#pragma once
// Zip archives and catalogue entries made by the tests.

#include "TestSupport.h"
#include "library/PrintEntry.h"
#include "modelpacks/AIBundle.h"
#include "modelpacks/ModelTransport.h"

#include <QCryptographicHash>
#include <QHash>
#include <archive.h>
#include <archive_entry.h>
#include <functional>

namespace brc::test {

struct ZipEntry {
    enum class Type { file, folder, symlink, hardlink };
    // Not explicit, so entry lists can be written as nested braces; name and data alone make a
    // plain file.
    ZipEntry(QString name, QByteArray data = {}, Type type = Type::file, QString link = {})
        : name(std::move(name)), data(std::move(data)), type(type), link(std::move(link))
    {
    }
    QString name;
    QByteArray data;
    Type type = Type::file;
    // The target of a symlink or hardlink; ignored for files and folders.
    QString link;
};

// Has to return void, because ASSERT_EQ leaves the function with a plain return.
inline void writeZip(const QString& path, const std::vector<ZipEntry>& entries, bool compress = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Stored entries keep their bytes unchanged inside the archive, so their packed size equals
    // their real size.
    if (!compress)
        archive_write_set_options(a, "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const ZipEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        const QByteArray link = e.link.toUtf8();
        switch (e.type) {
        case ZipEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size belongs to the header, so it must be set before the header is written, and
            // the data may not exceed it.
            archive_entry_set_size(entry, e.data.size());
            break;
        case ZipEntry::Type::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ZipEntry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, link.constData());
            break;
        case ZipEntry::Type::hardlink:
            // libarchive has no file type for hard links: one is a regular entry that also names a
            // target.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, link.constData());
            break;
        }
        archive_write_header(a, entry);
        // Data given for a folder or a link is not written.
        if (e.type == ZipEntry::Type::file && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, without which the file cannot be read back as a
    // complete archive.
    archive_write_close(a);
    archive_write_free(a);
}

// A model package archive: one folder with the given files.
inline QByteArray zipBytes(const std::vector<ZipEntry>& entries, bool compress = true)
{
    // The folder is deleted on return, so the archive is read into memory before that.
    QTemporaryDir scratch;
    writeZip(scratch.filePath("archive.zip"), entries, compress);
    return readAll(scratch.filePath("archive.zip"));
}

inline QByteArray packageZip(const QString& folder, const std::vector<std::pair<QString, QByteArray>>& files)
{
    // The folder gets an entry of its own, ahead of the files in it.
    std::vector<ZipEntry> entries{{folder + "/", {}, ZipEntry::Type::folder}};
    for (const auto& [name, data] : files)
        entries.emplace_back(folder + "/" + name, data);
    return zipBytes(entries);
}

inline QString sha256Of(const QByteArray& bytes)
{
    return sha256Hex(bytes);
}

inline AIBundleAsset assetFor(const QString& url, const QByteArray& bytes, const QString& install,
                              AssetKind kind = AssetKind::file)
{
    return AIBundleAsset{url, sha256Of(bytes), bytes.size(), kind, install};
}

// A transport that serves bytes from memory, for the pipeline's own tests.
class MemoryTransport final : public ModelTransport {
public:
    QHash<QString, QByteArray> files;             // url → body
    std::function<bool(const QString& url)> fail; // true: the download breaks off

    PackResult<QByteArray> fetch(const QUrl& url) override
    {
        // An unknown URL fails here with 404, whereas download() below does not fail for one.
        if (!files.contains(url.toString()))
            return std::unexpected(ModelInstallError::http(url.toString(), 404));
        return files.value(url.toString());
    }

    PackResult<> download(const QUrl& url, const QString& destination, const Progress& progress,
                          std::int64_t limit) override
    {
        // Checked before anything is written, so a broken download leaves no partial file.
        if (fail && fail(url.toString()))
            return std::unexpected(ModelInstallError::transport("The remote host closed the connection"));
        // For an unknown URL the 8 bytes "not here" are delivered as a success, so the mistake
        // shows up when the content is checked.
        const QByteArray body = files.value(url.toString(), "not here");
        // A body of exactly the limit passes; one byte more is refused.
        if (body.size() > limit)
            return std::unexpected(ModelInstallError::oversizedAsset(destination, limit));
        writeAll(destination, body);
        // Progress is reported once, with the full size, after the file is written.
        if (progress)
            progress(body.size(), body.size());
        return {};
    }
};

} // namespace brc::test
