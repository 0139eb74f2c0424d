// The Edit items of the main menu: selection, Get Info, and the file commands that act on the
// selected videos, or on the playing one when nothing is selected.

#include "AppModel.h"
#include "FileManager.h"
#include "MainMenu.h"
#include "library/Library.h"
#include "playback/PlaybackController.h"

namespace brc {

QStringList MainMenu::menuTargets() const
{
    // Never a path the playlist on show does not hold, whatever the selection still says.
    if (!m_app.selection().isEmpty())
        return m_app.selectionInPlaylist();
    if (guard())
        if (const std::optional<QString> path = m_app.player()->currentPath())
            return {*path};
    return {};
}

bool MainMenu::hasSelection() const
{
    return !m_app.selection().isEmpty();
}

bool MainMenu::canGetInfo() const
{
    return m_app.infoPath().has_value();
}

QString MainMenu::getInfoTip() const
{
    return m_app.selection().size() >= 2 ? QStringLiteral("Pick one video to see its details")
                                         : QStringLiteral("Everything known about this video");
}

// The count forms count the selection, never the playing video, from one selected video up.
QString MainMenu::revealTitle() const
{
    const qsizetype selected = m_app.selection().size();
    return selected > 0 ? QStringLiteral("Reveal %1 in the file manager").arg(selected)
                        : QStringLiteral("Reveal in the file manager");
}

QString MainMenu::moveToTrashTitle() const
{
    const qsizetype selected = m_app.selection().size();
    return selected > 0 ? QStringLiteral("Move %1 to Trash…").arg(selected)
                        : QStringLiteral("Move to Trash…");
}

void MainMenu::deselectAll()
{
    m_app.clearSelection();
}

void MainMenu::revealTargets()
{
    revealInFileManager(menuTargets());
}

void MainMenu::moveTargetsToTrash()
{
    m_app.moveToTrash(menuTargets());
}

} // namespace brc
