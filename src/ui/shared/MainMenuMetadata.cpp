// The Tags menu's "Tag from Metadata…": the sheet on the folder that plays.

#include "AppModel.h"
#include "MainMenu.h"
#include "library/PersistedState.h"
#include "playback/PlaybackController.h"

namespace brc {

QString MainMenu::autoTagFolder() const
{
    if (!guard() || m_app.player()->mode() != PlayMode::folder)
        return {};
    return m_app.player()->root().value_or(QString());
}

void MainMenu::tagFromMetadata()
{
    const QString folder = autoTagFolder();
    if (!folder.isEmpty())
        m_app.openAutoTag(folder);
}

} // namespace brc
