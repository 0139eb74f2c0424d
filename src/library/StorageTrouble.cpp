/*
 * Turns a storage trouble into the title and detail the user reads. The kind picks the wording,
 * and the path, the reason and, for an unreadable file, the kept copy fill it in.
 */
#include "StorageTrouble.h"

#include <QFileInfo>

namespace brc {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

StorageTrouble StorageTrouble::restoredAfterKill(const QString& file)
{
    // For this kind detail() shows the reason alone, without the path, so the whole sentence
    // including the file goes in here.
    return {Kind::restored,
            file,
            QStringLiteral("A save of ") + file +
                QStringLiteral(
                    " was cut short when Brindlecast stopped; the file is back as it was before that save."),
            {}};
}

QString StorageTrouble::title() const
{
    // Only the last path component is shown: /a/tags.json gives “tags.json”, while a path ending
    // in a slash would give empty quotes.
    const QString name = quoted(QFileInfo(path).fileName());
    switch (kind) {
    case Kind::unreadable:
        return name + QStringLiteral(" could not be read in full");
    case Kind::notSaved:
        return name + QStringLiteral(" could not be saved");
    case Kind::restored:
        return QStringLiteral("Restored from ") + name;
    case Kind::leftAlone:
        return name + QStringLiteral(" was left as it is");
    }
    return {};
}

QString StorageTrouble::detail() const
{
    switch (kind) {
    case Kind::unreadable: {
        // A full stop is added after the reason, here and for notSaved, so it must come without
        // one; the other kinds show theirs untouched.
        QString text = path + QStringLiteral(": ") + reason + QStringLiteral(". ");
        if (!keptCopy.isEmpty())
            return text + QStringLiteral("The file as it was is kept as ") +
                   quoted(QFileInfo(keptCopy).fileName()) +
                   QStringLiteral(" in the same folder; what could be read is in use.");
        return text + QStringLiteral("It could not be copied aside, so Brindlecast leaves it as it is and "
                                     "saves no changes over it.");
    }
    case Kind::notSaved:
        return path + QStringLiteral(": ") + reason +
               QStringLiteral(". Your changes are kept while Brindlecast runs and saved again with the next "
                              "change.");
    case Kind::restored:
    case Kind::leftAlone:
        return reason;
    }
    return {};
}

} // namespace brc
