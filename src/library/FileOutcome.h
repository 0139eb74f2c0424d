#pragma once
// What a file operation (move, rename, delete, gather) did, the two texts of the notice that
// reports it, and how a question about several files names them.

#include <QList>
#include <QString>
#include <QStringList>

namespace brc {

// An item that was not handled: the file's last path component (for a gather, the tag) and why.
struct FileProblem {
    QString name;
    QString reason;
    bool operator==(const FileProblem&) const = default;
};

struct FileOutcome {
    // The path of each file after the operation.
    QStringList done;
    // Items that could not be handled.
    QList<FileProblem> failed;
    // Items passed over because there was nothing to do or a rule refused them.
    QList<FileProblem> skipped;

    bool isEmpty() const { return done.isEmpty() && failed.isEmpty() && skipped.isEmpty(); }
    bool operator==(const FileOutcome&) const = default;
};

// "3 done · 1 skipped · 2 failed", leaving out zero counts; "Nothing to do" when all are empty.
QString summarizeFileOutcome(const QStringList& done, const QList<FileProblem>& failed,
                             const QList<FileProblem>& skipped);

// One line per skipped item ("– name: reason"), then one per failed item ("✗ name: reason"),
// at most 12 lines, joined with line feeds; empty when both lists are.
QString detailFileOutcome(const QList<FileProblem>& failed, const QList<FileProblem>& skipped);

// The files a question is about, by name: "“a.mp4”, “b.mp4” and “c.mp4”" for up to
// `named` files, else the first `named` and "and 3 more"; empty for none.
QString namedFiles(const QStringList& paths, qsizetype named = 3);

} // namespace brc
