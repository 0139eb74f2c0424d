#pragma once
// Every JSON file of the program is written by writeJSONAtomically and read by readJSON /
// readJSONOrDefault. A write never leaves a half-written file: it writes a temporary sibling,
// flushes it to disk and renames it over the target.

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

namespace brc {

// Who may read a file that a write creates. A file that exists keeps its own mode.
enum class NewFileAccess {
    everyone,  // 0644, less what the process's file-creation mask takes away
    ownerOnly, // 0600: files that say what the user keeps out of sight
};

// Writes `bytes` as the whole content of the file at `path`, creating its folder. Returns none
// when the file now holds the bytes, otherwise the reason it does not. A target that another
// device holds open is retried after 50, 200 and 500 ms and then overwritten in place, with a
// complete copy of the old content beside it until the new one has landed; the target is never
// removed before the new content is in it, and keeps its old content when the new one does not
// fully land.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           NewFileAccess access = NewFileAccess::everyone);

// Encodes a JSON value: pretty (indented, object keys sorted) or compact. Fails with a reason
// when the value holds a number that JSON cannot hold (not a number, infinite).
std::expected<QByteArray, QString> encodeJSON(const QJsonValue& value, bool pretty);

// Writes what `produce` hands to its sink, for content too large to build in memory first. The
// producer may be run twice (the second time to overwrite a busy target in place) and returns
// false when it failed.
using ByteSink = std::function<bool(const char* data, size_t size)>;
using ByteProducer = std::function<bool(const ByteSink& sink)>;
std::optional<QString> writeFileAtomically(const QString& path, const ByteProducer& produce,
                                           NewFileAccess access = NewFileAccess::everyone);

// writeFileAtomically in two steps, for files that must land in a given order though the one to
// land last is made first: stage() writes the new content beside the file under a temporary name
// (the disk takes it meanwhile), and commit() waits until it is on the disk and puts it in place as
// writeFileAtomically does (none on success, else why not; the file then keeps its old content).
// Dropped without commit, the staged content is removed and the file stays as it was.
class StagedFileWrite {
public:
    static std::expected<StagedFileWrite, QString> stage(const QString& path, const ByteProducer& produce,
                                                         NewFileAccess access = NewFileAccess::everyone);
    StagedFileWrite(StagedFileWrite&& other) noexcept;
    StagedFileWrite& operator=(StagedFileWrite&&) = delete;
    ~StagedFileWrite();

    // Waits until the staged content is on the disk, so that commit need only put it in place
    // (and may run on another thread than this); none on success, else why not.
    std::optional<QString> flush();
    std::optional<QString> commit();
    // The file the content is for.
    const QString& path() const { return m_path; }

private:
    StagedFileWrite(QString path, QByteArray temp, int fd);

    QString m_path;
    QByteArray m_temp;      // the staged content's file; empty once committed
    int m_fd = -1;          // open on it until then
    bool m_flushed = false; // its content is on the disk
};

// encodeJSON, then writeFileAtomically.
std::optional<QString> writeJSONAtomically(const QString& path, const QJsonValue& value, bool pretty,
                                           NewFileAccess access = NewFileAccess::everyone);

// What tells one version of a file from another without reading it: a rewrite by rename gives a
// new inode, one in place a new modification time or size.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStampOf(const QString& path);

// Replaces `to` with the bytes of `from` as writeFileAtomically does; none on success, else why
// not (`to` is then as it was).
std::optional<QString> copyFileAtomically(const QString& from, const QString& to,
                                          NewFileAccess access = NewFileAccess::everyone);

// Copies a file to `to`, which must not exist yet, with its bytes and mode, and flushes the copy
// and its folder to the disk before returning; none on success, else why not (nothing is left
// at `to` then).
std::optional<QString> copyFileDurably(const QString& from, const QString& to);

// What writes that were killed left in `folder`, for files of processes that are gone: their
// temporary siblings are removed, and a file whose overwrite in place was cut short gets its old
// content back from the copy beside it. Returns the files put back.
QStringList recoverInterruptedWrites(const QString& folder);

enum class ReadProblem {
    missing,     // there is no file at the path
    unreadable,  // it exists but cannot be read (permissions, a folder)
    undecodable, // it was read but does not decode as the record
};

// The whole file, or why not.
std::expected<QByteArray, ReadProblem> readFileBytes(const QString& path);

// Parses JSON text strictly as JsonText describes it (RFC 8259, nesting up to JsonText::maxDepth;
// an integer wider than 64 bits or a number past a double's range is refused); none when it is
// not a JSON text. Of an object's members with the same key, the last one stands.
std::optional<QJsonValue> parseJSON(const QByteArray& bytes);

// parseJSON, with the reason the text is not JSON.
std::expected<QJsonValue, QString> parseJSONExplained(const QByteArray& bytes);

// Reads and decodes a record with `decode`, which returns none when the JSON is not of the
// record's shape.
template <class T>
std::expected<T, ReadProblem> readJSON(const QString& path,
                                       const std::function<std::optional<T>(const QJsonValue&)>& decode)
{
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto json = parseJSON(*bytes);
    if (!json)
        return std::unexpected(ReadProblem::undecodable);
    auto value = decode(*json);
    if (!value)
        return std::unexpected(ReadProblem::undecodable);
    return std::move(*value);
}

// The decoded file, or `fallback` when the file is missing or does not decode.
template <class T>
T readJSONOrDefault(const QString& path, const std::function<std::optional<T>(const QJsonValue&)>& decode,
                    T fallback)
{
    auto value = readJSON<T>(path, decode);
    return value ? std::move(*value) : std::move(fallback);
}

// Keeps a file that could not be decoded beside itself as "<name>.unreadable-yyyyMMddHHmm"
// (with "-2", "-3" … when taken), so that a save that replaces it loses nothing. When the newest
// such copy already holds the same bytes, that copy is the one, and `keptBefore` (when given) is
// set: this damage was found, kept and told at an earlier start. Returns the copy's path, or none
// when nothing was copied.
std::optional<QString> keepUnreadableAside(const QString& path, bool* keptBefore = nullptr);

// Tests only: the step that copies a damaged file aside (a full disk, a read-only folder made to
// order); an empty step puts the real one back. Same contract as copyFileDurably.
using KeepAsideCopyStep = std::function<std::optional<QString>(const QString& from, const QString& to)>;
void setKeepAsideCopyStep(KeepAsideCopyStep step);

// The copies keepUnreadableAside made of the file, newest first (full paths).
QStringList keptAsideCopies(const QString& path);

} // namespace brc
