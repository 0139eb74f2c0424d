// Opening and closing the "Tag from Metadata" sheet; the sheet itself and its tagger live in
// the metadata subsystem.

#include "AppModel.h"
#include "library/Library.h"

namespace brc {

void AppModel::openAutoTag(const QString& folder)
{
    if (!m_library || !m_library->profileOpen()) {
        showNotice(QStringLiteral("No profile is open"),
                   QStringLiteral("Choose File → Open Profile before tagging from metadata."));
        return;
    }
    m_autoTagRoot = folder;
    m_showAutoTag = true;
    emit autoTagChanged();
}

void AppModel::closeAutoTag()
{
    m_showAutoTag = false;
    m_autoTagRoot.reset();
    emit autoTagChanged();
}

} // namespace brc
