// The Duplicates menu.

#include "MainMenu.h"
#include "duplicates/DuplicatesController.h"
#include "library/Library.h"

namespace brc {

// Counts sets, not files: two sets of three copies each read "(2 found)".
QString MainMenu::findDuplicatesTitle() const
{
    const int found = m_library.countDupeGroups();
    return found == 0 ? QStringLiteral("Find Duplicates…")
                      : QStringLiteral("Find Duplicates… (%1 found)").arg(found);
}

QString MainMenu::putBackTitle() const
{
    const qsizetype spared = m_library.sparedDupes().size();
    return spared == 0 ? QStringLiteral("Put Removed Copies Back")
                       : QStringLiteral("Put Removed Copies Back (%1)").arg(spared);
}

// Reads the same collection as putBackTitle, so the item is enabled exactly when its title carries
// a count.
bool MainMenu::canPutBack() const
{
    return !m_library.sparedDupes().isEmpty();
}

void MainMenu::putRemovedCopiesBack()
{
    // Null until setDuplicates has been called.
    if (m_duplicates)
        m_duplicates->putRemovedCopiesBack();
}

} // namespace brc
