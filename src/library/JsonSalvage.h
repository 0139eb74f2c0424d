#pragma once
// Reading what can be read of a damaged JSON file: a file cut short by a full disk, a stray byte
// written by hand, a byte-order mark. The records' own lenient decoders then keep every
// well-formed entry and leave out the rest.

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

struct SalvagedJson {
    // The document as far as it is whole: containers that were cut short are closed after their
    // last complete member, and the member that was cut is left out.
    QJsonValue value;
    // Something had to be left out (a cut, a syntax error, text after the document).
    bool damaged = false;
    // What had to be left out is the end: the text stops before the document does (a file cut
    // short), rather than holding something that is not JSON (a flaw).
    bool endsEarly = false;
    // What broke off was nesting deeper than the strict reader reads (JsonText::maxDepth), not
    // a flaw of the text.
    bool tooDeep = false;
};

// A leading UTF-8 byte-order mark is skipped and is no damage. None when not even the outermost
// object or array could be begun.
std::optional<SalvagedJson> salvageJSON(const QByteArray& bytes);

// The value of the member `key` that a damaged file's object begins with, salvaged on its own: a
// cut inside a map held one level down takes that whole member out of what salvageJSON keeps, while
// this keeps the map's entries before the cut. None when the text does not begin with that member.
std::optional<SalvagedJson> salvageLeadingMember(const QByteArray& bytes, const QByteArray& key);

// The bytes without a leading UTF-8 byte-order mark.
QByteArray withoutByteOrderMark(const QByteArray& bytes);

// What a lenient read had to leave out of a file.
struct Damage {
    bool unreadable = false; // the file exists but could not be read (permissions, a folder)
    bool notJson = false;    // nothing of it reads as the record
    bool cut = false;        // it ends early: what should follow is missing
    bool flawed = false;     // part-way it holds what is not JSON (NaN): what follows is left out
    int entries = 0;         // entries (or values in them) of the wrong form, left out
    QStringList fields;      // named fields of the wrong form, which took their defaults
    int beyondLimits = 0;    // tags beyond what one video may hold (TagLimits.h), left out
    bool tooDeep = false;    // nested deeper than the reader reads: what lies deeper is left out

    bool any() const
    {
        return unreadable || notJson || cut || flawed || entries > 0 || !fields.isEmpty() ||
               beyondLimits > 0 || tooDeep;
    }
    // Notes what a salvage had to leave out: a cut, a flaw, or nesting too deep.
    void noteSalvage(const SalvagedJson& salvaged);
    // Why the file could not be read in full, as the user reads it.
    QString describe() const;
};

// The JSON of the file at `path`, read leniently: none when there is no file (damage untouched),
// when it cannot be read or when nothing of it is JSON (both noted in `damage`); otherwise what
// could be read, with a cut noted in `damage`.
std::optional<QJsonValue> readJsonLeniently(const QString& path, Damage& damage);

} // namespace brc
