#pragma once
// Moving a file to the freedesktop Trash, telling a volume that has no Trash apart from a file
// the Trash refused for another reason.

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

// Moves the file at the full path to the Trash of its volume. The home Trash's folders are made
// first, so the file never lands beside the working folder.
TrashOutcome moveToTrash(const QString& path);

} // namespace brc
