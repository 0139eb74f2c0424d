// How the menu shows the keys of its items.

#include "MainMenu.h"

#include <QKeySequence>
#include <QVariant>

namespace brc {

QString MainMenu::shortcutText(const QVariant& shortcut)
{
    QKeySequence keys;
    if (shortcut.typeId() == QMetaType::QString)
        keys = QKeySequence(shortcut.toString());
    else if (shortcut.typeId() == QMetaType::QKeySequence)
        keys = shortcut.value<QKeySequence>();
    else if (shortcut.canConvert<int>())
        keys = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    return keys.toString(QKeySequence::NativeText);
}

} // namespace brc
