/*
 * Turns the results of a file operation into a one-line summary and a capped list of details, and
 * writes a few file names as a phrase. The functions keep no state and depend only on their
 * arguments.
 */
#include "FileOutcome.h"

#include "FilePlacement.h"

#include <algorithm>

namespace brc {

namespace {

constexpr qsizetype detailLineCap = 12;

} // namespace

QString summarizeFileOutcome(const QStringList& done, const QList<FileProblem>& failed,
                             const QList<FileProblem>& skipped)
{
    QStringList parts;
    if (!done.isEmpty())
        parts.append(QString::number(done.size()) + QStringLiteral(" done"));
    if (!skipped.isEmpty())
        parts.append(QString::number(skipped.size()) + QStringLiteral(" skipped"));
    if (!failed.isEmpty())
        parts.append(QString::number(failed.size()) + QStringLiteral(" failed"));
    return parts.isEmpty() ? QStringLiteral("Nothing to do") : parts.join(QStringLiteral(" · "));
}

QString detailFileOutcome(const QList<FileProblem>& failed, const QList<FileProblem>& skipped)
{
    QStringList lines;
    for (const FileProblem& item : skipped)
        lines.append(QStringLiteral("– ") + item.name + QStringLiteral(": ") + item.reason);
    for (const FileProblem& item : failed)
        lines.append(QStringLiteral("✗ ") + item.name + QStringLiteral(": ") + item.reason);
    // The cap falls on the joined list, skipped items first: 10 skipped and 5 failed give 10 and 2
    // lines.
    return lines.mid(0, detailLineCap).join(u'\n');
}

QString namedFiles(const QStringList& paths, qsizetype named)
{
    QStringList names;
    // One file is named even when `named` is zero or negative.
    for (const QString& path : paths.mid(0, std::max<qsizetype>(named, 1)))
        names.append(QStringLiteral("“") + fileNameOf(path) + QStringLiteral("”"));
    // Five paths with `named` at 3 leave 2, giving three names and "and 2 more".
    const qsizetype more = paths.size() - names.size();
    if (more > 0)
        return names.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(more);
    // value(0) yields an empty string when there are no paths.
    if (names.size() <= 1)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace brc
