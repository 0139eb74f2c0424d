// The tab of the settings window, the page of the help window and the empty stage's tour.

#include "AppModel.h"
#include "HelpPage.h"
#include "SettingsTab.h"

#include <QSettings>

namespace brc {

namespace {
constexpr auto tourTakenKey = "tourTaken";
}

void AppModel::setSettingsTab(const QString& tab)
{
    if (tab == m_settingsTab || !isSettingsTab(tab))
        return;
    m_settingsTab = tab;
    emit settingsTabChanged();
}

void AppModel::setHelpPage(const QString& page)
{
    if (page == m_helpPage || !helpPageNamed(page))
        return;
    m_helpPage = page;
    emit helpPageChanged();
}

bool AppModel::tourTaken() const
{
    return QSettings().value(QLatin1String(tourTakenKey), false).toBool();
}

void AppModel::takeTour()
{
    if (!tourTaken()) {
        QSettings().setValue(QLatin1String(tourTakenKey), true);
        emit tourTakenChanged();
    }
    setHelpPage(QStringLiteral("quickStart"));
}

} // namespace brc
