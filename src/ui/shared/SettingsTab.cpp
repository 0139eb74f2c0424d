/*
 * Keeps the fixed table of settings tabs and checks names against that same table, so a tab added
 * to it is known to both functions at once.
 */
#include "SettingsTab.h"

namespace brc {

const QList<SettingsTab>& settingsTabs()
{
    static const QList<SettingsTab> tabs{
        {QStringLiteral("general"), QStringLiteral("General"), QStringLiteral("cog-outline.svg")},
        {QStringLiteral("appearance"), QStringLiteral("Appearance"), QStringLiteral("brush.svg")},
        {QStringLiteral("ai"), QStringLiteral("AI"), QStringLiteral("creation.svg")},
        {QStringLiteral("privacy"), QStringLiteral("Privacy"), QStringLiteral("hand-back-right-outline.svg")},
        {QStringLiteral("library"), QStringLiteral("Library"), QStringLiteral("bookshelf.svg")},
        {QStringLiteral("advanced"), QStringLiteral("Advanced"), QStringLiteral("wrench-outline.svg")},
    };
    return tabs;
}

// Compares the identity exactly: "general" is a tab, while the title "General" is not.
bool isSettingsTab(const QString& name)
{
    for (const SettingsTab& tab : settingsTabs())
        if (tab.name == name)
            return true;
    return false;
}

} // namespace brc
