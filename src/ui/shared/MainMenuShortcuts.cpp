// How the menu shows the keys of its items, and which keys they are.

#include "MainMenu.h"

#include <QKeySequence>
#include <QVariant>

namespace brc {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Items are unique but keys are not: Esc belongs to both leaveFullScreen and closeTagPanel.
// An item has one key, which is why nextAlt and previousAlt are entries of their own. On macOS Qt
// reads "Ctrl" as the Command key.
const QList<MenuKeyBinding>& menuKeyBindings()
{
    static const QList<MenuKeyBinding> bindings{
        // File
        {QStringLiteral("newProfile"), QStringLiteral("Ctrl+N")},
        {QStringLiteral("openProfile"), QStringLiteral("Ctrl+O")},
        {QStringLiteral("openFolder"), QStringLiteral("Ctrl+Shift+O")},
        {QStringLiteral("toggleLibrary"), QStringLiteral("Ctrl+Shift+L")},
        {QStringLiteral("playFiveStars"), QStringLiteral("Ctrl+Shift+F")},
        {QStringLiteral("publish"), QStringLiteral("Ctrl+Shift+P")},
        // Edit
        {QStringLiteral("selectAll"), QStringLiteral("Ctrl+A")},
        {QStringLiteral("deselectAll"), QStringLiteral("Ctrl+Shift+A")},
        {QStringLiteral("getInfo"), QStringLiteral("Ctrl+I")},
        {QStringLiteral("reveal"), QStringLiteral("Ctrl+R")},
        {QStringLiteral("moveToTrash"), QStringLiteral("Ctrl+Backspace")},
        {QStringLiteral("hide"), QStringLiteral("Ctrl+Alt+H")},
        {QStringLiteral("preferences"), QStringLiteral("Ctrl+,")},
        // Playback
        {QStringLiteral("playPause"), QStringLiteral("Space")},
        {QStringLiteral("next"), QStringLiteral("Down")},
        {QStringLiteral("previous"), QStringLiteral("Up")},
        {QStringLiteral("nextAlt"), QStringLiteral("Ctrl+Right")},
        {QStringLiteral("previousAlt"), QStringLiteral("Ctrl+Left")},
        {QStringLiteral("skipForward"), QStringLiteral("Right")},
        {QStringLiteral("skipBack"), QStringLiteral("Left")},
        {QStringLiteral("stop"), QStringLiteral("Ctrl+.")},
        // View
        {QStringLiteral("fullScreen"), QStringLiteral("Ctrl+F")},
        {QStringLiteral("leaveFullScreen"), QStringLiteral("Esc")},
        {QStringLiteral("togglePlaylist"), QStringLiteral("Ctrl+L")},
        {QStringLiteral("asIcons"), QStringLiteral("Ctrl+1")},
        {QStringLiteral("asList"), QStringLiteral("Ctrl+2")},
        // Tags
        {QStringLiteral("tagPanel"), QStringLiteral("Ctrl+T")},
        {QStringLiteral("closeTagPanel"), QStringLiteral("Esc")},
        {QStringLiteral("rateFive"), QStringLiteral("Ctrl+Shift+D")},
    };
    return bindings;
}

// Looks an item up by its exact name. An unknown item gives an empty string, not an error.
QString menuKeys(const QString& item)
{
    for (const MenuKeyBinding& binding : menuKeyBindings())
        if (binding.item == item)
            return binding.keys;
    return {};
}

// Accepts a shortcut in the three forms it can take: portable text, a key sequence or the number
// of a standard key. Anything else leaves the sequence empty and gives empty text.
QString MainMenu::shortcutText(const QVariant& shortcut)
{
    QKeySequence keys;
    // The exact types are tested first because a QString can also be converted to int, and
    // "Ctrl+N" would then be read as a standard key's number.
    if (shortcut.typeId() == QMetaType::QString)
        keys = QKeySequence(shortcut.toString());
    else if (shortcut.typeId() == QMetaType::QKeySequence)
        keys = shortcut.value<QKeySequence>();
    else if (shortcut.canConvert<int>())
        keys = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    return keys.toString(QKeySequence::NativeText);
}

} // namespace brc
