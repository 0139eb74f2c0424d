#pragma once
// Moving a file to the freedesktop Trash, telling a volume that has no Trash apart from a file
// the Trash refused for another reason. The entries are written so that every other Trash client
// (file managers, trash-cli, gio) lists and restores the file under its very own name.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace brc {

struct TrashOutcome {
    enum class Kind {
        moved,   // the file is in the Trash
        noTrash, // its volume has no Trash that takes it
        failed,  // the Trash is there but the move failed
    };
    Kind kind = Kind::failed;
    QString reason; // why it was not moved; empty when it was
};

// Moves the file at the full path (as decodeFileName gives it: the name's exact bytes) to the
// Trash of its volume: the home Trash for a file on the home Trash's volume, else the volume's
// own ".Trash/<uid>" (when ".Trash" is a sticky folder) or ".Trash-<uid>" at its top folder, made
// when missing. A symbolic link goes to the Trash itself, not what it points to.
TrashOutcome moveToTrash(const QString& path);

// The original path a Trash entry records: the file's absolute path for the home Trash, the path
// below the volume's top folder for a volume's own Trash (`volumeTop` not empty), so that the
// entry stays right wherever the volume is mounted next.
QByteArray trashEntryPath(QByteArrayView file, QByteArrayView volumeTop);

// The text of a Trash entry's ".trashinfo" file: the path as bytes, percent-encoded (so a "%", a
// line break or a byte that is not UTF-8 comes back as it was), and the local time of deletion.
QByteArray trashInfoText(QByteArrayView path, const QDateTime& deleted);

} // namespace brc
