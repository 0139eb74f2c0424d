#pragma once
// What the folder chooser cannot do in QML: make a new folder where the user is, and say where
// the user starts when nobody gave a folder. The rule for a new folder's name is a pure function.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace brc {

// Why `name` cannot name a new folder, empty when it can: the name is trimmed first, and may
// hold neither "/" nor NUL, be "." or "..", or take more than 255 bytes.
QString newFolderNameProblem(const QString& name);

class FolderChooserModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Makes the folder `name` (trimmed) inside `in`: {"folder": its address} when it was made,
    // {"error": why not} otherwise. An existing folder or file of that name is left alone.
    Q_INVOKABLE QVariantMap makeFolder(const QUrl& in, const QString& name) const;
    // The user's home folder, where a chooser opens that was given no folder.
    Q_INVOKABLE QUrl home() const;
};

} // namespace brc
