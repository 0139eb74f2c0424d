#include "TrashCan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <unistd.h>

namespace brc {

namespace {

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// Whether the volume of the path has a Trash the file can go to: the home Trash for the home
// volume, else the volume's own ".Trash/<uid>" or ".Trash-<uid>" at its top folder.
bool volumeHasTrash(const QString& path)
{
    const QStorageInfo volume(path);
    if (!volume.isValid())
        return false;
    if (volume == QStorageInfo(QDir::home()))
        return true;
    const QString top = volume.rootPath();
    const QString uid = QString::number(::getuid());
    return QFileInfo(top + QStringLiteral("/.Trash/") + uid).isDir() ||
           QFileInfo(top + QStringLiteral("/.Trash-") + uid).isDir();
}

} // namespace

TrashOutcome moveToTrash(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {TrashOutcome::Kind::failed, QStringLiteral("the file is not there any more")};
    // Without these folders Qt puts the file in "files" under the working folder and reports
    // success.
    const QString home = homeTrash();
    QDir().mkpath(home + QStringLiteral("/files"));
    QDir().mkpath(home + QStringLiteral("/info"));

    QFile file(path);
    if (file.moveToTrash()) {
        const QString landed = QFileInfo(file.fileName()).absolutePath();
        if (landed.endsWith(QStringLiteral("/files")) &&
            QFileInfo(landed).absolutePath().contains(QStringLiteral("Trash")))
            return {TrashOutcome::Kind::moved, {}};
        // It went somewhere that is not a Trash: put it back and say so.
        QFile::rename(file.fileName(), path);
        return {TrashOutcome::Kind::failed, QStringLiteral("the Trash could not be found")};
    }
    const QString reason = file.errorString();
    if (!volumeHasTrash(path))
        return {TrashOutcome::Kind::noTrash, reason};
    return {TrashOutcome::Kind::failed, reason};
}

} // namespace brc
