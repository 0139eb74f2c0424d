// The hidden set: hiding and unhiding videos, the count of hidden videos under a folder, and
// the resume offer that keeps hidden videos out of sight. The set holds video keys.

#include "Library.h"
#include "VolumeMap.h"

namespace brc {

int countHiddenUnder(const QString& folder, const QSet<QString>& hidden)
{
    if (hidden.isEmpty())
        return 0;
    const QString key = videoKey(folder);
    const QString prefix = key.isEmpty() || key.endsWith(u'/') ? key : key + u'/';
    int count = 0;
    for (const QString& member : hidden)
        if (member == key || (!prefix.isEmpty() && member.startsWith(prefix)))
            ++count;
    return count;
}

int Library::hideVideos(const QStringList& paths)
{
    ensureLoaded();
    QSet<QString> added;
    for (const QString& path : paths) {
        QString key = videoKey(path);
        if (!m_hidden.contains(key))
            added.insert(std::move(key));
    }
    if (added.isEmpty())
        return 0;
    m_hidden.unite(added);
    m_spellingCountsValid = false;
    emit hiddenChanged();
    // Hidden videos count for no tag and no reading.
    recountTags();
    recountReadings();
    saveState();
    return int(added.size());
}

int Library::unhideVideos(const QStringList& paths)
{
    ensureLoaded();
    QSet<QString> gone;
    for (const QString& path : paths) {
        QString key = videoKey(path);
        if (m_hidden.contains(key))
            gone.insert(std::move(key));
    }
    if (gone.isEmpty())
        return 0;
    m_hidden.subtract(gone);
    m_spellingCountsValid = false;
    emit hiddenChanged();
    recountTags();
    recountReadings();
    saveState();
    return int(gone.size());
}

std::optional<QString> Library::getResumePath(const std::optional<Session>& session) const
{
    if (!session || session->path.isEmpty() || session->mode == rawText(PlayMode::hidden) ||
        m_hidden.contains(videoKey(session->path)))
        return std::nullopt;
    return session->path;
}

} // namespace brc
