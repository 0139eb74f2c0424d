#pragma once
// How the fingerprint index becomes duplicate groups, and the name a new duplicate scan gets.
// Pure functions that any thread may call.

#include "PrintEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace brc {

// The duplicate groups of the index: each group holds two or more video keys whose entries share
// a non-empty quick fingerprint. Where copies of one fingerprint carry different full hashes, the
// group splits by full hash, and its copies without a full hash (not known to match any of them)
// form a group of their own; copies without a full hash stay with the others while at most one
// full hash is known. With `verifiedOnly`, only copies that carry a full hash are grouped, by
// fingerprint and full hash, so every group left is made of verified copies.
// Keys within a group, and groups by their first key, are in code-point order.
QList<QStringList> duplicateGroups(const QHash<QString, PrintEntry>& index, bool verifiedOnly);

// "New Scan" for no folders; otherwise the last path component of the first folder, followed by
// " + " and the number of further folders when there is more than one ("Movies + 2").
QString defaultScanName(const QStringList& folders);

} // namespace brc
