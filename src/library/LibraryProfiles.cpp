// What the profile operations need of the library beyond its everyday calls.

#include "JsonFile.h"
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
    ensureLoaded();
    waitForSaves(); // a save handed over earlier never lands after this one
    if (!m_profileOpen)
        return;
    const QString tagsPath = bundleTagsPath();
    if (saveFile(tagsPath, [&] { return writeTagTable(tagsPath, m_tags); }))
        m_tagsFileStamp = fileStampOf(tagsPath);
    const QString readingsPath = bundle() + QLatin1Char('/') + QLatin1String(MetadataFacts::fileName);
    saveFile(readingsPath, [&] { return writeJSONAtomically(readingsPath, m_facts.toJson(), true); });
}

} // namespace brc
