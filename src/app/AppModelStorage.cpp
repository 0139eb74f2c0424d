// What the library could not read or save reaches the user as a notice. The library collects
// its troubles; this shows them, after the notice of the action that caused them, so that a
// "done" never hides that it was not saved.

#include "AppModel.h"
#include "library/Library.h"

namespace brc {

void AppModel::watchStorageTroubles()
{
    connect(m_library, &Library::troubleReported, this, &AppModel::showStorageTroubles, Qt::QueuedConnection);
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
