// What the profile operations need of the library beyond its everyday calls.

#include "Library.h"

namespace brc {

void Library::dropUndo()
{
    m_undoable.reset();
    emit undoableChanged();
    deleteUndoFiles(); // a file that will not go is left; the next snapshot replaces it
}

void Library::writeProfileFiles()
{
    if (!m_profileOpen)
        return;
    const QString path = bundleTagsPath();
    keepAsideBeforeReplacing(path);
    if (!m_unreadable.contains(path))
        writeTagStore(path, m_tags);
    writeReadings(bundle(), m_facts);
}

} // namespace brc
