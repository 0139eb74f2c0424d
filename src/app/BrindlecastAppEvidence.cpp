// The evidence side of the program: the journal follows the open profile, the transcript panel's
// types reach QML, and the transcriptions the panels ask for run in their controller, which tells
// their outcome in the app model's one-line status.

#include "BrindlecastApp.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/TranscriptsController.h"
#include "library/Notifications.h"
#include "ui/shared/AppModel.h"
#include "ui/transcript/TranscriptLineList.h"
#include "ui/transcript/TranscriptPanelModel.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace brc {

void registerEvidenceTypes(const char* uri)
{
    qmlRegisterType<TranscriptPanelModel>(uri, 1, 0, "TranscriptPanelModel");
    qmlRegisterUncreatableType<TranscriptLineList>(uri, 1, 0, "TranscriptLineList", "made by its panel");
    qmlRegisterUncreatableType<EvidenceJournal>(uri, 1, 0, "EvidenceJournal", "made by the app");
    qmlRegisterUncreatableType<TranscriptsController>(uri, 1, 0, "TranscriptsController", "made by the app");
}

void BrindlecastApp::connectEvidence()
{
    m_transcripts = std::make_unique<TranscriptsController>(
        *m_journal, [app = m_app.get()](const QString& text) { app->setJobNotice(text); });
    Notifications& centre = Notifications::instance();
    connect(&centre, &Notifications::profileChanged, m_journal.get(),
            [journal = m_journal.get()](const QString& slug) { journal->openProfile(slug); });
    TranscriptsController* transcripts = m_transcripts.get();
    connect(&centre, &Notifications::transcribeRequested, transcripts,
            &TranscriptsController::startTranscription);
    connect(&centre, &Notifications::transcribeCancelled, transcripts,
            &TranscriptsController::cancelTranscription);
    // Quitting stops a running transcription before anything else is saved.
    connect(qApp, &QCoreApplication::aboutToQuit, transcripts, &TranscriptsController::cancelTranscription);
}

} // namespace brc
