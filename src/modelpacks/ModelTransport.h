#pragma once
// The model-pack system's door to the network: a small document fetched into memory (the
// catalogue) and one pack asset downloaded into a file. Both block the calling worker thread
// until they are done; neither is ever called on the GUI thread.

#include "modelpacks/ModelInstallError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace brc {

class ModelTransport {
public:
    virtual ~ModelTransport() = default;

    // (bytes received so far, bytes expected in all or -1 when not announced); any thread.
    using Progress = std::function<void(std::int64_t received, std::int64_t expected)>;

    // The body of the document at the address; `http` for a status outside 200–299 (file
    // addresses have no status).
    virtual PackResult<QByteArray> fetch(const QUrl& url) = 0;

    // Downloads the address into `destination`, replacing what was there; the body goes to a
    // temporary file beside it first. Stops as soon as more than `limit` bytes arrived and fails
    // with `oversizedAsset`. A download that breaks off keeps what arrived and its resume data in
    // "<destination>.resume", which the next download to the same destination continues from.
    virtual PackResult<> download(const QUrl& url, const QString& destination, const Progress& progress,
                                  std::int64_t limit) = 0;
};

} // namespace brc
