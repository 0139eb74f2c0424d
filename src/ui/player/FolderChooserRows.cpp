/*
 * Lists the subfolders of one folder as rows for a view, doing the disk reading in a work function
 * apart from the model. setFolder() and refresh() empty the rows, set the status to Loading and
 * start a listing; its answer comes back through listed(), which fills the rows and settles the
 * status. A generation number ties each answer to the request that started it, so only the latest
 * request can fill the rows.
 */
#include "ui/player/FolderChooserRows.h"

#include "library/BackgroundWork.h"
#include "library/DiskWork.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

namespace brc {

QStringList listChooserFolders(const QString& path)
{
    // Without QDir::Hidden, hidden folders are left out. NoSort avoids sorting twice, since the
    // order is made below.
    QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        // Names that differ only in case compare equal in the collator, so the plain comparison
        // settles them: "Music" comes before "music" on every listing.
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

void FolderChooserRows::setFolder(const QUrl& folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
    refresh();
}

void FolderChooserRows::refresh()
{
    // Raised before anything can return, so that even a change to an empty address outdates a
    // listing still under way.
    const quint64 generation = ++m_generation;
    // The old rows go at once: get() joins a row's name to m_folder, and old names under a new
    // folder would give addresses that do not exist.
    if (!m_names.isEmpty()) {
        beginResetModel();
        m_names.clear();
        endResetModel();
        emit countChanged();
    }
    if (!m_folder.isLocalFile() || m_folder.toLocalFile().isEmpty()) {
        setStatus(Status::Null);
        return;
    }
    setStatus(Status::Loading);
    const QString path = m_folder.toLocalFile();
    // The work gets its own copy of the path and only passes the guarded pointer on; the model
    // itself is touched in the function given to postToGui.
    runDiskWork(DiskWork::folderChooser, path, [self = QPointer<FolderChooserRows>(this), generation, path] {
        // An empty list alone could not tell a folder without subfolders (Ready) from one that is
        // gone (Missing).
        const bool exists = QFileInfo(path).isDir();
        QStringList names = exists ? listChooserFolders(path) : QStringList{};
        postToGui(self, [generation, exists, names = std::move(names)](FolderChooserRows& rows) mutable {
            rows.listed(generation, exists, std::move(names));
        });
    });
}

void FolderChooserRows::listed(quint64 generation, bool exists, QStringList names)
{
    // If folder A was asked for as generation 1 and B as 2, A's late answer carries 1 and is
    // dropped.
    if (generation != m_generation)
        return;
    beginResetModel();
    m_names = std::move(names);
    endResetModel();
    emit countChanged();
    // Set after the rows, so whoever reacts to Ready finds them in place.
    setStatus(exists ? Status::Ready : Status::Missing);
}

void FolderChooserRows::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

QVariant FolderChooserRows::get(int row, const QString& role) const
{
    if (row < 0 || row >= m_names.size())
        return {};
    if (role == QLatin1String("fileName"))
        return m_names[row];
    if (role == QLatin1String("fileUrl"))
        return QUrl::fromLocalFile(QDir(m_folder.toLocalFile()).filePath(m_names[row]));
    return {};
}

int FolderChooserRows::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant FolderChooserRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case FileNameRole:
        return get(index.row(), QStringLiteral("fileName"));
    case FileUrlRole:
        return get(index.row(), QStringLiteral("fileUrl"));
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderChooserRows::roleNames() const
{
    return {{FileNameRole, "fileName"}, {FileUrlRole, "fileUrl"}};
}

} // namespace brc
