#pragma once
// One profile found on the shares (there called a person): where its folder holds tags files,
// how many, which videos they name and when the newest changed.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace brc {

struct SharePerson {
    QString name;         // the folder's name on the shares: the slug of the profile's name
    QStringList shares;   // the shares whose folder holds a tags file, by name
    int devices = 0;      // tags files over all those shares
    QSet<QString> videos; // every video key a file names, whatever its tags
    double changed = 0;   // newest modification time of the files (seconds since 1970); 0 = unknown
    bool operator==(const SharePerson&) const = default;
};

} // namespace brc
