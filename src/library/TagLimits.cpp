#include "TagLimits.h"

#include <QFileInfo>
#include <QLocale>

namespace brc {

QStringList withinTagLimits(const QStringList& tags, int& leftOut)
{
    QStringList kept;
    kept.reserve(std::min(tags.size(), maxTagsPerVideo));
    for (const QString& tag : tags) {
        if (tag.size() > maxTagLength || kept.size() >= maxTagsPerVideo)
            ++leftOut;
        else
            kept.append(tag);
    }
    return kept;
}

QString tagLimitsText(int leftOut)
{
    const QLocale english(QLocale::English);
    return (leftOut == 1 ? QStringLiteral("1 tag was")
                         : QString::number(leftOut) + QStringLiteral(" tags were")) +
           QStringLiteral(" longer than %1 characters or beyond %2 on one video and %3 left out")
               .arg(maxTagLength)
               .arg(english.toString(maxTagsPerVideo))
               .arg(leftOut == 1 ? QStringLiteral("was") : QStringLiteral("were"));
}

QString tagTooLongText(const QString& tag)
{
    return QStringLiteral("A tag can have at most %1 characters; this one has %2.")
        .arg(maxTagLength)
        .arg(tag.size());
}

QString videosFullText(const QString& tag, const QStringList& paths)
{
    const QString where =
        paths.size() == 1 ? QStringLiteral("“") + QFileInfo(paths.first()).fileName() + QStringLiteral("”")
                          : QString::number(paths.size()) + QStringLiteral(" videos");
    return QStringLiteral("A video can have at most %1 tags; “%2” was not added to %3.")
        .arg(QLocale(QLocale::English).toString(maxTagsPerVideo), tag, where);
}

} // namespace brc
