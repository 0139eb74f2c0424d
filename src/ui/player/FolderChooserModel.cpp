/*
 * Checks a name for a new folder and makes the folder, answering each failure with a sentence for
 * the user instead of a bare error. makeFolder() runs the name rule first, so the disk is touched
 * only for a name that passed, and it keeps no state between calls.
 */
#include "ui/player/FolderChooserModel.h"

#include <QDir>
#include <QFileInfo>

namespace brc {

QString newFolderNameProblem(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Type a name for the new folder.");
    if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QChar(0)))
        return QStringLiteral("A folder's name cannot hold “/”.");
    if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return QStringLiteral("“") + trimmed + QStringLiteral("” cannot name a folder.");
    // File systems commonly limit a name in bytes, not characters: 255 "a" pass, while 128 "é"
    // take 256 bytes in UTF-8 and are refused.
    if (trimmed.toUtf8().size() > 255)
        return QStringLiteral("That name is too long for a folder.");
    return {};
}

QVariantMap FolderChooserModel::makeFolder(const QUrl& in, const QString& name) const
{
    const auto refused = [](const QString& why) { return QVariantMap{{QStringLiteral("error"), why}}; };
    if (const QString problem = newFolderNameProblem(name); !problem.isEmpty())
        return refused(problem);
    if (!in.isLocalFile() || !QFileInfo(in.toLocalFile()).isDir())
        return refused(QStringLiteral("The folder to make it in is no longer there."));
    // The rule above judged the trimmed name, so the path must be built from the trimmed one too.
    const QString trimmed = name.trimmed();
    const QString path = QDir(in.toLocalFile()).filePath(trimmed);
    if (QFileInfo::exists(path))
        return refused(QStringLiteral("“") + trimmed + QStringLiteral("” is there already."));
    // mkdir() makes one level only, which is enough because the parent was just found to be a
    // folder.
    if (!QDir().mkdir(path))
        return refused(QStringLiteral("Could not make “") + trimmed +
                       QStringLiteral("” here: the folder may not be writable."));
    return {{QStringLiteral("folder"), QUrl::fromLocalFile(path)}};
}

QUrl FolderChooserModel::home() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

} // namespace brc
