// Add Face… of the tag panel: a person named from a face in the video being tagged, through the
// same add-person sheet as the People window.

#include "TagPanelModel.h"
#include "app/AppModel.h"
#include "library/Library.h"
#include "people/FaceStore.h"
#include "people/PeopleWindowModel.h"

namespace brc {

bool TagPanelModel::mayAddFace()
{
    return m_app && m_app->ensureFeatureReady(AICapability::Feature::faces);
}

QObject* TagPanelModel::addFaceModel()
{
    if (!m_faces || !m_library)
        return nullptr;
    if (!m_addFace) {
        m_addFace = new PeopleWindowModel(*m_faces, *m_library, this);
        // The panel has no alert of its own: a person that could not be added is the app's notice.
        PeopleWindowModel* sheet = m_addFace;
        connect(sheet, &PeopleWindowModel::alertChanged, this, [this, sheet] {
            if (sheet->alertText().isEmpty())
                return;
            if (m_app)
                m_app->showNotice(sheet->alertTitle(), sheet->alertText());
            sheet->dismissAlert();
        });
    }
    return m_addFace;
}

QUrl TagPanelModel::addFaceVideo() const
{
    const QStringList paths = targets();
    return paths.isEmpty() ? QUrl() : QUrl::fromLocalFile(paths.first());
}

} // namespace brc
