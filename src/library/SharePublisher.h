#pragma once
// The library's side of share publishing: what it hands to the writer of the share tag files and
// what comes back. The writer itself (the form of the share files, which shares get one) belongs
// to the profiles subsystem, which installs it with Library::setSharePublisher.

#include "TagStore.h"
#include "TagTable.h"

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

namespace brc {

// This device's tags of the open profile, as they stood when the publish began.
struct PublishRequest {
    QString profile; // the open profile's name
    QString device;  // this device's name, which the share file names carry
    TagStore tags;   // the entries of the tag store on shares (see shareEntriesOf), by video key
    // The entries of `tags` whose key names a share, grouped by share (the key's first
    // component); keys are kept whole.
    QHash<QString, TagStore> byShare;
};

// What a publish did: per share the number of entries written, and per share why nothing (or
// not everything) was written. Either list may be empty.
struct PublishResult {
    QList<std::pair<QString, int>> written;
    QList<std::pair<QString, QString>> notes;
    bool operator==(const PublishResult&) const = default;
};

// The writer. publish() runs on a worker thread, one call at a time per library; it must not
// touch the library.
class SharePublisher {
public:
    virtual ~SharePublisher() = default;
    virtual PublishResult publish(const PublishRequest& request) = 0;
};

// The share-keyed entries of a tag store grouped by share; keys that begin with "/" (local
// files) are left out.
QHash<QString, TagStore> groupByShare(const TagStore& tags);

// The entries of `table` whose keys name a share, as a store: what a publish writes. Local
// videos never reach a share, so a library of them is not copied for a publish.
TagStore shareEntriesOf(const TagTable& table);

} // namespace brc
