/*
 * Builds one people model on the library's support folder, keeps it on the open profile and passes
 * its notices on. The library has to be attached first, since the engine and the sightings both go
 * to the model made there.
 */
#include "PeopleController.h"

#include "FaceStore.h"
#include "library/Library.h"

namespace brc {

PeopleController::PeopleController(NoticeSink tellNotice, QObject* parent)
    : QObject(parent), m_tellNotice(std::move(tellNotice))
{
}

PeopleController::~PeopleController() = default;

void PeopleController::attachLibrary(Library& library)
{
    if (m_faceStore)
        return;
    m_library = &library;
    // With no profile open this gives an empty text, which the store counts as having no profile.
    const auto slug = [this] { return m_library->profileOpen() ? m_library->person() : QString(); };
    m_faceStore = new FaceStore(m_library->support(), slug(), this);
    m_faceStore->setLibrary(m_library);
    // A damaged people file kept aside or a save that failed is told, never passed over.
    connect(m_faceStore, &FaceStore::notice, this,
            [this](const QString& title, const QString& detail) { m_tellNotice(title, detail); });
    // Both library signals lead here, so the comparison keeps a profile the store already has from
    // being opened again.
    const auto follow = [this, slug] {
        if (m_faceStore->profile() != slug())
            m_faceStore->openProfile(slug());
    };
    connect(m_library, &Library::personChanged, this, follow);
    connect(m_library, &Library::profileOpenChanged, this, follow);
    emit faceStoreChanged();
}

void PeopleController::attachEngine(AnalysisEngine* engine)
{
    // An engine offered before the library is dropped, not remembered.
    if (!m_faceStore || m_peopleEngine)
        return;
    m_peopleEngine = peopleEngineOf(engine);
    m_faceStore->setEngine(m_peopleEngine.get());
}

void PeopleController::notePeopleSeen(const QStringList& names, const QString& video)
{
    if (m_faceStore)
        m_faceStore->recordPeopleSeen(names, video);
}

} // namespace brc

#include "moc_PeopleController.cpp"
