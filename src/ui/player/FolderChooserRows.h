#pragma once
// The subfolders the folder chooser shows, listed off the window's thread. A folder that holds a
// share's mount point, or lies on a share, can take minutes to list when the share stops
// answering: the listing waits on a worker of its own and the window goes on. A hidden chooser
// lists nothing. A listing replaced by the next folder's is dropped when it comes.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace brc {

// The names of the folders directly inside `path` that the chooser shows: not hidden, not "." or
// "..", in the order of their names whatever their case. Empty when `path` is not a folder.
QStringList listChooserFolders(const QString& path);

class FolderChooserRows : public QAbstractListModel {
    Q_OBJECT
    // The folder whose subfolders are listed; an empty address lists nothing.
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Status { Null, Loading, Ready, Missing };
    Q_ENUM(Status)
    enum Role { FileNameRole = Qt::UserRole + 1, FileUrlRole };

    using QAbstractListModel::QAbstractListModel;

    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl& folder);
    Status status() const { return m_status; }
    int count() const { return int(m_names.size()); }

    // The row's "fileName" or "fileUrl"; nothing for another name or a row that is not there.
    Q_INVOKABLE QVariant get(int row, const QString& role) const;
    // Lists the folder again, as after a folder was made in it.
    Q_INVOKABLE void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void folderChanged();
    void statusChanged();
    void countChanged();

private:
    void listed(quint64 generation, bool exists, QStringList names);
    void setStatus(Status status);

    QUrl m_folder;
    QStringList m_names;
    Status m_status = Status::Null;
    quint64 m_generation = 0;
};

} // namespace brc
