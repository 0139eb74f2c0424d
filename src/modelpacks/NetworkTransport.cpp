/*
 * Fetches documents into memory and downloads assets to disk, from file addresses or over the
 * network. A download is collected in "<destination>.download" and renamed over the destination
 * once the transfer has ended. If a network transfer breaks off, the partial body stays and a
 * small JSON record beside it lets a later call ask for the remaining bytes. Signal handlers run
 * inside a local event loop and leave their findings in local flags, which are examined after the
 * loop has ended and the reply is deleted.
 */
#include "modelpacks/NetworkTransport.h"

#include "library/JsonFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace brc {

namespace {

// One megabyte per read keeps memory use flat for large files and sets how often a local copy
// reports progress.
constexpr qint64 copyBlock = 1 << 20;

// What a broken-off download leaves so the next download to the same destination can continue:
// how many bytes of the temporary body are good, and the validator the server gave them.
struct ResumeData {
    // Trusted only while the body file has exactly this size; download compares the two before it
    // continues.
    std::int64_t bytes = 0;
    QByteArray validator; // ETag, else Last-Modified
    QString url;

    // None means there is nothing to continue and the download starts at byte 0. A missing
    // validator is tolerated and becomes an empty one, while the byte count and address are
    // required.
    static std::optional<ResumeData> read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Text that does not parse turns into an empty object here, which the test below then
        // rejects.
        const QJsonObject o = parseJSON(file.readAll()).value_or(QJsonValue()).toObject();
        if (!o.value("bytes").isDouble() || !o.value("url").isString())
            return std::nullopt;
        return ResumeData{o.value("bytes").toInteger(), o.value("validator").toString().toLatin1(),
                          o.value("url").toString()};
    }

    // Failure is not reported: without a usable record the next download merely starts over.
    void write(const QString& path) const
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(QJsonObject{{"bytes", qint64(bytes)},
                                                 {"validator", QString::fromLatin1(validator)},
                                                 {"url", url}})
                           .toJson(QJsonDocument::Compact));
    }
};

// Gives 0 when there is no HTTP status, for instance when the connection failed before a response
// arrived.
int statusOf(const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// A status of 0 is not a refusal, so callers go on to report the network error itself. 200 and 206
// pass; 304 and 404 are refused.
bool refused(int status)
{
    return status != 0 && (status < 200 || status >= 300);
}

// Whether the reply's error only reports the status of a reply that itself arrived whole (a 404
// page): the transfer finished and the page is the download.
bool isStatusOnlyError(QNetworkReply::NetworkError error)
{
    // Qt numbers its content errors and its server errors in two contiguous ranges. Connection
    // failures, timeouts and aborts lie outside both, so they count as broken transfers.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Moves the finished body over the destination.
PackResult<> putInPlace(const QString& body, const QString& destination)
{
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QFile::remove(destination);
    // The body lies beside the destination, so the rename stays within one folder and copies no
    // data.
    if (std::rename(QFile::encodeName(body).constData(), QFile::encodeName(destination).constData()) != 0)
        return std::unexpected(
            ModelInstallError::installFailed(destination, QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

} // namespace

NetworkTransport::NetworkTransport(QList<QSslCertificate> extraAuthorities)
    : m_authorities(std::move(extraAuthorities))
{
}

PackResult<QByteArray> NetworkTransport::fetch(const QUrl& url)
{
    if (url.isLocalFile()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(
                ModelInstallError::system(file.errorString() + QStringLiteral(": ") + file.fileName()));
        // Tested before reading, so an oversized file never reaches memory; exactly 16,777,216
        // bytes are still accepted.
        if (file.size() > documentLimit)
            return std::unexpected(
                ModelInstallError::transport(QStringLiteral("the document is larger than 16 MB")));
        return file.readAll();
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(idleTimeoutMs);
    if (!m_authorities.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(m_authorities);
        request.setSslConfiguration(config);
    }
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        // The flag is set before abort because aborting makes the reply finish, and the code after
        // the loop must know why.
        if (received > documentLimit && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not send the signal again, and the loop would then
    // wait for ever.
    if (!reply->isFinished())
        loop.exec();
    const int status = statusOf(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray body = reply->readAll();
    delete reply;
    // This test comes first: an abort also leaves a network error, and the status may well be 200.
    // The status follows, since Qt reports a 404 as an error too and the caller should get the
    // number.
    if (tooLarge)
        return std::unexpected(
            ModelInstallError::transport(QStringLiteral("the document is larger than 16 MB")));
    if (refused(status))
        return std::unexpected(ModelInstallError::http(url.toString(QUrl::FullyEncoded), status));
    if (error != QNetworkReply::NoError)
        return std::unexpected(ModelInstallError::system(errorText));
    return body;
}

PackResult<> NetworkTransport::copyLocalFile(const QString& source, const QString& destination,
                                             const Progress& progress, std::int64_t limit)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return std::unexpected(
            ModelInstallError::transport(in.errorString() + QStringLiteral(": ") + source));
    const QString body = destination + QStringLiteral(".download");
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QFile out(body);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(ModelInstallError::installFailed(destination, out.errorString()));
    const std::int64_t expected = in.size();
    QByteArray buffer(copyBlock, Qt::Uninitialized);
    std::int64_t received = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), copyBlock);
        if (got < 0)
            return std::unexpected(ModelInstallError::transport(in.errorString()));
        if (got == 0)
            break;
        received += got;
        // Checked before the write, so the copy never holds more than the limit; a file of exactly
        // that size passes.
        if (received > limit) {
            out.remove();
            return std::unexpected(ModelInstallError::oversizedAsset(destination, limit));
        }
        if (out.write(buffer.constData(), got) != got)
            return std::unexpected(ModelInstallError::installFailed(destination, out.errorString()));
        if (progress)
            progress(received, expected);
    }
    // Closing flushes buffered bytes to the file before it is renamed.
    out.close();
    if (auto placed = putInPlace(body, destination); !placed)
        return placed;
    // A record left by an earlier network transfer describes a body that this copy has
    // overwritten.
    QFile::remove(destination + QStringLiteral(".resume"));
    return {};
}

PackResult<> NetworkTransport::download(const QUrl& url, const QString& destination, const Progress& progress,
                                        std::int64_t limit)
{
    if (url.isLocalFile())
        return copyLocalFile(url.toLocalFile(), destination, progress, limit);

    const QString resumePath = destination + QStringLiteral(".resume");
    const QString bodyPath = destination + QStringLiteral(".download");
    std::int64_t offset = 0;
    QByteArray validator;
    // The record counts only if it names the same address and the body file has the recorded size.
    // Otherwise the offset stays 0 and the old bytes are dropped when the response starts.
    if (const auto resume = ResumeData::read(resumePath);
        resume && resume->url == url.toString() && QFileInfo(bodyPath).size() == resume->bytes) {
        offset = resume->bytes;
        validator = resume->validator;
    }

    QDir().mkpath(QFileInfo(destination).absolutePath());
    QFile body(bodyPath);
    // ReadWrite opens without truncating, which keeps the bytes to continue from. Without
    // buffering, a full disk shows up at the write itself, so the count of good bytes matches the
    // file.
    if (!body.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return std::unexpected(ModelInstallError::installFailed(destination, body.errorString()));

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(idleTimeoutMs);
    if (!m_authorities.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(m_authorities);
        request.setSslConfiguration(config);
    }
    if (offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(qlonglong(offset)) + "-");
        // If-Range makes the server send the remainder only if the content still matches the
        // validator. If it has changed, the whole body arrives with status 200 and the old bytes
        // are discarded.
        if (!validator.isEmpty())
            request.setRawHeader("If-Range", validator);
    }

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    std::int64_t received = 0; // good bytes in the body file
    std::int64_t expected = -1;
    bool started = false, oversized = false, writeFailed = false;
    std::vector<char> buffer(std::size_t(1) << 20);
    QString writeError;

    // Decides once, before the first write, where the incoming bytes belong. Either signal may
    // call it, and the flag makes later calls return at once.
    const auto start = [&] {
        if (started)
            return;
        started = true;
        const int status = statusOf(reply);
        // Only 206 confirms that the server honoured the range; after another status the body
        // begins at byte 0, and appending it would mix two copies.
        if (status == 206 && offset > 0) {
            received = offset; // the server continues where the last download broke off
            body.seek(offset);
        } else {
            received = 0;
            body.resize(0);
            body.seek(0);
        }
        body.resize(received);
        // The length covers this response alone: continuing at 4,096 with 1,000 bytes announced
        // gives an expected total of 5,096.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            expected = received + length.toLongLong();
        // A declared length beyond the limit is refused before a byte is stored.
        if (expected > limit) {
            oversized = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, start);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        start();
        if (oversized || writeFailed)
            return;
        // Through one reused buffer: a fresh block per arrival costs more than the copy.
        qint64 count = 0;
        while ((count = reply->read(buffer.data(), qint64(buffer.size()))) > 0) {
            if (received + count > limit) {
                oversized = true;
                reply->abort();
                return;
            }
            if (body.write(buffer.data(), count) != count) {
                writeFailed = true;
                writeError = body.errorString();
                reply->abort();
                return;
            }
            // Counts only blocks written in full, because this number may become the resume
            // record.
            received += count;
        }
        if (progress)
            progress(received, expected);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    const int status = statusOf(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // The headers and the final address must be taken before the reply is deleted.
    QByteArray newValidator = reply->rawHeader("ETag");
    if (newValidator.isEmpty())
        newValidator = reply->rawHeader("Last-Modified");
    const QString currentUrl =
        reply->url().isValid() ? reply->url().toString(QUrl::FullyEncoded) : destination;
    delete reply;
    body.close();

    // Tested before the network error, which the abort also causes. Both files go, so the next
    // attempt does not continue from a body that is already too large.
    if (oversized) {
        QFile::remove(bodyPath);
        QFile::remove(resumePath);
        return std::unexpected(ModelInstallError::oversizedAsset(destination, limit));
    }
    if (writeFailed)
        return std::unexpected(ModelInstallError::installFailed(destination, writeError));
    if (error != QNetworkReply::NoError && !isStatusOnlyError(error)) {
        // If the connection fails before a response, nothing was received and nothing was cut, so
        // an earlier record and its body remain usable. A transfer that continued from 4,096 and
        // broke after 500 more bytes records 4,596.
        if (received > 0)
            ResumeData{received, newValidator, url.toString()}.write(resumePath);
        if (refused(status))
            return std::unexpected(ModelInstallError::http(currentUrl, status));
        return std::unexpected(ModelInstallError::transport(errorText));
    }
    // Finished (also a whole error page, which the size and checksum tests then reject).
    if (auto placed = putInPlace(bodyPath, destination); !placed)
        return placed;
    QFile::remove(resumePath);
    return {};
}

} // namespace brc
