// The app model's part in faces and people: the one people model of the run, following the open
// profile and speaking to the analysis engine on the Python route, and the rename question.

#include "AppModel.h"
#include "DialogRequests.h"
#include "library/Library.h"
#include "people/FaceStore.h"

#include <QPointer>

namespace brc {

void AppModel::makePeople()
{
    const auto slug = [this] { return m_library->profileOpen() ? m_library->person() : QString(); };
    m_peopleEngine = peopleEngineOf(m_analysisEngine);
    m_faceStore = new FaceStore(m_library->support(), slug(), this);
    m_faceStore->setEngine(m_peopleEngine.get());
    m_faceStore->setLibrary(m_library);
    // A damaged people file kept aside or a save that failed is told, never passed over.
    connect(m_faceStore, &FaceStore::notice, this, &AppModel::showNotice);
    const auto follow = [this, slug] {
        if (m_faceStore->profile() != slug())
            m_faceStore->openProfile(slug());
    };
    connect(m_library, &Library::personChanged, this, follow);
    connect(m_library, &Library::profileOpenChanged, this, follow);
}

void AppModel::renamePerson(const QString& name)
{
    if (!m_faceStore || !m_library)
        return;
    const int videos = m_library->tagCounts().value(name, 0);
    QPointer<AppModel> self(this);
    dialogs()->askForTextLine(
        QStringLiteral("Rename “%1”").arg(name),
        QStringLiteral("What should this person be called? It changes on %1 videos carrying their name.")
            .arg(videos),
        name, QStringLiteral("Rename"), [self, name](std::optional<QString> answer) {
            if (!self || !answer || answer->compare(name, Qt::CaseInsensitive) == 0)
                return;
            self->m_faceStore->renamePerson(name, *answer, [self, name](std::optional<QString> problem) {
                if (self && problem)
                    self->showNotice(QStringLiteral("Could not rename “%1”").arg(name), *problem);
            });
        });
}

} // namespace brc
