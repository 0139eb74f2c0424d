#include "ShareTagsWriter.h"

#include "ShareWork.h"
#include "library/TextFormat.h"

namespace brc {

ShareTagsWriter::ShareTagsWriter(std::shared_ptr<ShareMarks> marks, std::function<ShareVolumes()> volumes,
                                 std::function<StampedStore(const QString&)> stamps)
    : m_marks(std::move(marks)), m_volumes(std::move(volumes)), m_stamps(std::move(stamps))
{
}

std::optional<PublishResult> ShareTagsWriter::publishWithin(const PublishRequest& request, int timeoutMs)
{
    const QString slug = slugify(request.profile);
    const QString relativePath = share::shareTagsPath(request.profile, request.device);
    const QHash<QString, TagStore> byShare = request.byShare;
    const QSet<QString> revisit = m_marks->holding(slug);
    const QString profile = request.profile;
    std::shared_ptr<ShareMarks> marks = m_marks;
    std::function<ShareVolumes()> volumes = m_volumes;
    std::shared_ptr<WrittenShareFiles> written = m_written;
    std::function<StampedStore(const QString&)> stampsOf = m_stamps;
    return runShareWorkAndWait<PublishResult>(
        [=] {
            const ShareWrite write =
                writeShareTagsNow(byShare, relativePath, revisit, volumes(), written.get(),
                                  stampsOf ? stampsOf(slug) : StampedStore(), profile);
            for (auto it = write.holding.cbegin(); it != write.holding.cend(); ++it)
                marks->setHolding(slug, it.key(), it.value());
            return write.result;
        },
        timeoutMs);
}

PublishResult ShareTagsWriter::publish(const PublishRequest& request)
{
    if (std::optional<PublishResult> result = publishWithin(request, -1))
        return *result;
    PublishResult unfinished;
    for (const QString& share : share::sharesOf(request.tags))
        unfinished.notes.append({share, QStringLiteral("not written — Brindlecast was quitting")});
    return unfinished;
}

} // namespace brc
