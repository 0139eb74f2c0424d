// The AI side of the program: the AI controller's types reach QML, and the controller is handed
// where its outcomes go: the notice and the one-line status of the app model, the faces and people
// seen to the people controller, and what the frames of a suggestion run showed to the evidence
// journal.

#include "BrindlecastApp.h"
#include "evidence/EvidenceJournal.h"
#include "library/Library.h"
#include "modelpacks/ModelSpace.h"
#include "people/ClassifierFaces.h"
#include "people/PeopleController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"

#include <QPointer>
#include <QQmlEngine>

namespace brc {

namespace {

// Files what the frames showed of each suggested tag as evidence of the tags capability, under
// the installed image model's space; nothing without a readable space.
void recordSightings(EvidenceJournal& journal, const QString& support, const QString& path,
                     const SuggestionSightings& sightings)
{
    const auto space = readModelSpaceMarker(support);
    if (!space)
        return;
    QList<double> times(sightings.times.cbegin(), sightings.times.cend());
    QHash<QString, EvidenceProposal::TagSighting> tags;
    for (const auto& [tag, seen] : sightings.tags) {
        EvidenceProposal::TagSighting sighting{seen.bar, {}};
        for (const auto& [at, margin] : seen.hits)
            sighting.hits.append({at, margin});
        tags.insert(tag, sighting);
    }
    journal.recordEvidence(path, TimedEvidence::Capability::tags,
                           space->adapter + QLatin1Char('@') + space->digest.left(12), space->shortLabel(),
                           times, tags);
}

} // namespace

void registerAITypes(const char* uri)
{
    qmlRegisterUncreatableType<AIController>(uri, 1, 0, "AIController", "made by the app");
}

void BrindlecastApp::makeAI()
{
    AppModel* app = m_app.get();
    m_ai = std::make_unique<AIController>(
        [app](const QString& title, const QString& detail) { app->showNotice(title, detail); },
        [app](const std::optional<QString>& text) { app->setJobNotice(text); });
    m_ai->setFaceFinder([seen = facesSeenByPeople(m_people.get())](const QString& supportFolder) {
        return tellingFacesSeen(classifierFaceFinder(supportFolder), seen);
    });
    m_ai->setPeopleSeen([people = m_people.get()](const QStringList& names, const QString& video) {
        people->notePeopleSeen(names, video);
    });
    m_ai->setSuggestionsSeen(
        [journal = QPointer<EvidenceJournal>(m_journal.get()),
         support = m_library->support()](const QString& path, const QStringList& tags,
                                         const std::optional<SuggestionSightings>& sightings) {
            if (!journal)
                return;
            if (sightings)
                recordSightings(*journal, support, path, *sightings);
            journal->recordMentions(path, tags);
        });
    // The passes follow the video that plays from the start: the controller attaches before the
    // saved session resumes.
    m_app->setPlayerMade(
        [ai = m_ai.get()](Library& library, PlaybackController& player) { ai->attach(library, player); });
}

} // namespace brc
