#pragma once
// The tabs of the settings window, in the order the tab bar shows them. A tab's name is its
// identity (AppModel::settingsTab).

#include <QString>
#include <QStringList>

namespace brc {

struct SettingsTab {
    QString name;
    QString title;
    QString icon; // a file of the icon set
};

// Every tab the window knows, in order.
const QList<SettingsTab>& settingsTabs();
// Whether `name` names one of them.
bool isSettingsTab(const QString& name);

} // namespace brc
