#include "TagLimits.h"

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

} // namespace brc
