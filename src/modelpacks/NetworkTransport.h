#pragma once
// The download transport over Qt Network (HTTPS) and plain files (a catalogue read from a local
// folder). Each call makes its own network access manager on the calling worker thread and runs
// an event loop there until the transfer ends. A transfer that makes no progress for a minute is
// given up.

#include "modelpacks/ModelTransport.h"

#include <QList>
#include <QSslCertificate>

namespace brc {

class NetworkTransport final : public ModelTransport {
public:
    // `extraAuthorities`: certificates trusted for these transfers on top of the system's (a test
    // server's own authority).
    explicit NetworkTransport(QList<QSslCertificate> extraAuthorities = {});

    PackResult<QByteArray> fetch(const QUrl& url) override;
    PackResult<> download(const QUrl& url, const QString& destination, const Progress& progress,
                          std::int64_t limit) override;

    static constexpr int idleTimeoutMs = 60000;
    // A catalogue is a small document; anything larger is refused before it fills memory.
    static constexpr std::int64_t documentLimit = 16 << 20;

private:
    PackResult<> copyLocalFile(const QString& source, const QString& destination, const Progress& progress,
                               std::int64_t limit);
    QList<QSslCertificate> m_authorities;
};

} // namespace brc
