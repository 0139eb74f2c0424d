#pragma once
// The writer the library publishes through: this device's tags of the open profile, written to
// its tags file on every share (ShareFiles.h), with the shares whose file still names tagged
// videos remembered in the share marks.

#include "ShareFiles.h"
#include "ShareMarks.h"
#include "library/SharePublisher.h"

#include <atomic>
#include <functional>
#include <memory>

namespace brc {

class ShareTagsWriter final : public SharePublisher {
public:
    using StampsSource =
        std::function<StampedStore(const QString& slug, const ShareVolumes& volumes, const QString& relativePath)>;

    // `volumes` gives the volumes as they are at the moment of the call (any thread).
    // `stamps` gives a profile's stamps by its slug, for a write to the volumes given of this
    // device's file at the relative path given (any thread).
    // `leftOut` hears of every write that left videos out of a share's file, with what to tell
    // (share thread).
    ShareTagsWriter(std::shared_ptr<ShareMarks> marks, std::function<ShareVolumes()> volumes,
                    StampsSource stamps = {},
                    std::function<void(const QList<std::pair<QString, QString>>&)> leftOut = {});

    // Runs on a worker thread of the library. The file work runs on a share thread; when the
    // program quits before it ends, every share gets the note that it was not written.
    PublishResult publish(const PublishRequest& request) override;

    // The same work, at once and at most `timeoutMs`; none when it did not end in time.
    std::optional<PublishResult> publishWithin(const PublishRequest& request, int timeoutMs);

    // How many videos one share file may name (share::maxEntriesPerFile unless set).
    void setMaxEntriesPerFile(qsizetype count) { m_maxEntries = count; }

private:
    std::shared_ptr<ShareMarks> m_marks;
    std::function<ShareVolumes()> m_volumes;
    StampsSource m_stamps;
    std::function<void(const QList<std::pair<QString, QString>>&)> m_leftOut;
    std::shared_ptr<WrittenShareFiles> m_written = std::make_shared<WrittenShareFiles>();
    std::atomic<qsizetype> m_maxEntries = share::maxEntriesPerFile;
};

} // namespace brc
