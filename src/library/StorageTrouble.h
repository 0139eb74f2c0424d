#pragma once
// Trouble with one of the library's own files that the user must hear about: a file that could
// not be read in full (and where the copy of it lies), or a save that did not reach the disk.
// The library collects them; the app shows each as a notice.

#include <QString>

namespace brc {

struct StorageTrouble {
    enum class Kind {
        unreadable, // the file could not be read in full; what could be read is in use
        notSaved,   // a save failed; the model in memory stays and the next save tries again
        restored,   // something lost from a file was put back from a kept-aside copy
        leftAlone,  // a profile's folder from an earlier version may not be its own: left as it is
    };

    Kind kind = Kind::notSaved;
    QString path;     // the file concerned
    QString reason;   // why, as the user reads it
    QString keptCopy; // unreadable: where the file as it was now lies; empty when not copied

    // A file put back as it was before a save that a kill cut short (recoverInterruptedWrites).
    static StorageTrouble restoredAfterKill(const QString& file);

    QString title() const;
    QString detail() const;
    bool operator==(const StorageTrouble&) const = default;
};

} // namespace brc
