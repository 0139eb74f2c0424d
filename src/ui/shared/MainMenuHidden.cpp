// The hidden-video items of the main menu: "Show Hidden Videos…" in View, and the last Edit item,
// which hides the targets, or unhides them when every one of them is hidden already.

#include "AppModel.h"
#include "MainMenu.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/HiddenVideosController.h"

#include <algorithm>

namespace brc {

bool MainMenu::canShowHiddenVideos() const
{
    return !m_library.hidden().isEmpty();
}

QString MainMenu::showHiddenVideosTip() const
{
    return canShowHiddenVideos() ? QStringLiteral("Asks for the password, then plays only the hidden videos")
                                 : QStringLiteral("Nothing is hidden yet");
}

bool MainMenu::targetsAllHidden() const
{
    const QStringList targets = menuTargets();
    if (targets.isEmpty())
        return false;
    return std::all_of(targets.cbegin(), targets.cend(),
                       [this](const QString& path) { return m_library.hidden().contains(videoKey(path)); });
}

// The count forms count the selection, never the playing video, from one selected video up.
QString MainMenu::hideTitle() const
{
    const qsizetype selected = m_app.selection().size();
    return selected > 0 ? QStringLiteral("Hide %1 Videos").arg(selected) : QStringLiteral("Hide Video");
}

QString MainMenu::unhideTitle() const
{
    const qsizetype selected = m_app.selection().size();
    return selected > 0 ? QStringLiteral("Unhide %1 Videos").arg(selected) : QStringLiteral("Unhide Video");
}

QString MainMenu::hideTip() const
{
    return QStringLiteral("Keep this out of the app's sight. The file itself is untouched.");
}

void MainMenu::showHiddenVideos()
{
    if (m_hiddenVideos)
        m_hiddenVideos->show();
}

void MainMenu::hideTargets()
{
    if (m_hiddenVideos)
        m_hiddenVideos->hide(menuTargets());
}

void MainMenu::unhideTargets()
{
    if (m_hiddenVideos)
        m_hiddenVideos->unhide(menuTargets());
}

} // namespace brc
