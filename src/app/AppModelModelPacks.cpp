// The app model's part in model packs: it owns the one downloader and publishes which AI feature
// can run, assessing that again after every finished pack operation.

#include "AppModel.h"
#include "library/Library.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/ModelDownloader.h"
#include "modelpacks/NetworkTransport.h"

#include <QPointer>

namespace brc {

void AppModel::makeModelDownloader()
{
    const QString root = m_library->support();
    m_ai = AICapability::assess(root);
    m_downloads = new ModelDownloader(root, std::make_shared<NetworkTransport>(), prepareAsset,
                                      ModelDownloader::catalogueAddress(), this);
    QPointer<AppModel> self(this);
    m_downloads->onArtifactsChanged = [self] {
        if (self)
            self->assessAI();
    };
}

void AppModel::assessAI()
{
    if (!m_library)
        return;
    AICapability next = AICapability::assess(m_library->support());
    if (next == m_ai)
        return;
    m_ai = std::move(next);
    emit aiChanged();
}

} // namespace brc
