// The evidence side of the program: the journal follows the open profile, the transcript panel's
// types reach QML, and the transcription notifications reach the app model.

#include "AppModel.h"
#include "BrindlecastApp.h"
#include "evidence/EvidenceJournal.h"
#include "library/Notifications.h"
#include "ui/transcript/TranscriptLineList.h"
#include "ui/transcript/TranscriptPanelModel.h"

#include <QQmlEngine>

namespace brc {

void registerEvidenceTypes(const char* uri)
{
    qmlRegisterType<TranscriptPanelModel>(uri, 1, 0, "TranscriptPanelModel");
    qmlRegisterUncreatableType<TranscriptLineList>(uri, 1, 0, "TranscriptLineList", "made by its panel");
    qmlRegisterUncreatableType<EvidenceJournal>(uri, 1, 0, "EvidenceJournal", "made by the app");
}

void BrindlecastApp::connectEvidence()
{
    m_app->attachJournal(*m_journal);
    Notifications& centre = Notifications::instance();
    connect(&centre, &Notifications::profileChanged, m_journal.get(),
            [journal = m_journal.get()](const QString& slug) { journal->openProfile(slug); });
    connect(&centre, &Notifications::transcribeRequested, m_app.get(), &AppModel::startTranscription);
    connect(&centre, &Notifications::transcribeCancelled, m_app.get(), &AppModel::cancelTranscription);
}

} // namespace brc
