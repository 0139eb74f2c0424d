// What the library could not read or save reaches the user as a notice. The library collects
// its troubles; this shows them, after the notice of the action that caused them, so that a
// "done" never hides that it was not saved.

#include "AppModel.h"
#include "library/Library.h"
#include "playback/MediaCache.h"

namespace brc {

void AppModel::watchStorageTroubles(MediaCache& media)
{
    connect(m_library, &Library::troubleReported, this, &AppModel::showStorageTroubles, Qt::QueuedConnection);
    // A tag the library would not add is told after the notice of the action that tried it.
    connect(m_library, &Library::tagRefused, this, &AppModel::showNotice, Qt::QueuedConnection);
    // The files other parts keep (video lengths here; the AI controller relays the Safe/NSFW
    // records and marks) are told through the library's troubles: once each, and in the same
    // notices.
    const auto relay = [this](auto* store) {
        using Store = std::remove_pointer_t<decltype(store)>;
        const auto pass = [library = m_library, store] {
            for (StorageTrouble& trouble : store->takeTroubles())
                library->reportTrouble(std::move(trouble));
        };
        connect(store, &Store::troubleReported, this, pass);
        pass();
    };
    relay(&media);
    // What went wrong while the library loaded.
    QMetaObject::invokeMethod(this, &AppModel::showStorageTroubles, Qt::QueuedConnection);
}

void AppModel::showStorageTroubles()
{
    if (!m_library)
        return;
    const QList<StorageTrouble> troubles = m_library->takeTroubles();
    if (troubles.isEmpty())
        return;
    if (troubles.size() == 1) {
        showNotice(troubles.first().title(), troubles.first().detail());
        return;
    }
    QStringList details;
    for (const StorageTrouble& trouble : troubles)
        details.append(trouble.title() + QStringLiteral(" — ") + trouble.detail());
    showNotice(troubles.first().title() + QStringLiteral(" (and %1 more)").arg(troubles.size() - 1),
               details.join(QStringLiteral("\n\n")));
}

} // namespace brc
