/*
 * Writes a profile's tags to this device's file on the shares by handing the work to a share
 * thread and waiting for its result. publish is publishWithin without a time limit. The work holds
 * copies and shared pointers, not the writer, because it can go on after the wait has ended.
 */
#include "ShareTagsWriter.h"

#include "ShareWork.h"
#include "library/TextFormat.h"

namespace brc {

ShareTagsWriter::ShareTagsWriter(std::shared_ptr<ShareMarks> marks, std::function<ShareVolumes()> volumes,
                                 StampsSource stamps,
                                 std::function<void(const QList<std::pair<QString, QString>>&)> leftOut)
    : m_marks(std::move(marks)), m_volumes(std::move(volumes)), m_stamps(std::move(stamps)),
      m_leftOut(std::move(leftOut))
{
}

std::optional<PublishResult> ShareTagsWriter::publishWithin(const PublishRequest& request, int timeoutMs)
{
    const QString slug = slugify(request.profile);
    const QString relativePath = share::shareTagsPath(request.profile, request.device);
    const QHash<QString, TagStore> byShare = request.byShare;
    // Taken before the work starts; the marks change below once the files are written.
    const QSet<QString> revisit = m_marks->holding(slug);
    const QString profile = request.profile;
    std::shared_ptr<ShareMarks> marks = m_marks;
    std::function<ShareVolumes()> volumes = m_volumes;
    std::shared_ptr<WrittenShareFiles> written = m_written;
    StampsSource stampsOf = m_stamps;
    std::function<void(const QList<std::pair<QString, QString>>&)> leftOut = m_leftOut;
    // One read of the atomic, so the limit applied and the limit told below agree even if it is
    // set anew meanwhile.
    const qsizetype maxEntries = m_maxEntries;
    return runShareWorkAndWait<PublishResult>(
        [=] {
            // Asked for when the work begins, and used for the stamps and the write alike.
            const ShareVolumes present = volumes();
            const ShareWrite write =
                writeShareTagsNow(byShare, relativePath, revisit, present, written.get(),
                                  stampsOf ? stampsOf(slug, present, relativePath) : StampedStore(), profile,
                                  maxEntries);
            // Set inside the work, so the marks follow the files even when the caller stopped
            // waiting and the result is dropped.
            for (auto it = write.holding.cbegin(); it != write.holding.cend(); ++it)
                marks->setHolding(slug, it.key(), it.value());
            if (leftOut && !write.leftOut.isEmpty()) {
                QList<std::pair<QString, QString>> told;
                for (const auto& [share, count] : write.leftOut)
                    told.append({share, leftOutOfShareText(share, count, maxEntries)});
                leftOut(told);
            }
            return write.result;
        },
        timeoutMs);
}

PublishResult ShareTagsWriter::publish(const PublishRequest& request)
{
    // With no time limit, none comes back only after stopWaitingForShares.
    if (std::optional<PublishResult> result = publishWithin(request, -1))
        return *result;
    PublishResult unfinished;
    for (const QString& share : share::sharesOf(request.tags))
        unfinished.notes.append({share, QStringLiteral("not written — Brindlecast was quitting")});
    return unfinished;
}

} // namespace brc
