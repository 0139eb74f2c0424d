#include "FileOutcome.h"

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
    return lines.mid(0, detailLineCap).join(u'\n');
}

} // namespace brc
