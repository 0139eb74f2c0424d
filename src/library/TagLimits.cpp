/*
 * Cuts tag lists down to the limits and words the messages about tags that did not fit. The
 * messages take their numbers from the same constants as the cutting, so the two cannot drift
 * apart. The tag count is formatted in English, like the sentences around it, whatever the user's
 * locale.
 */
#include "TagLimits.h"

#include <QFileInfo>
#include <QLocale>

namespace brc {

QStringList withinTagLimits(const QStringList& tags, int& leftOut)
{
    QStringList kept;
    kept.reserve(std::min(tags.size(), maxTagsPerVideo));
    for (const QString& tag : tags) {
        // A tag that is too long takes up no place: of 1,001 tags with one too long, 1,000 stay.
        // size() counts UTF-16 units, so a character outside the basic plane counts as two.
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
    return videosFullText(QStringList{tag}, paths);
}

QString videosFullText(const QStringList& tags, const QStringList& paths)
{
    const QString where =
        paths.size() == 1 ? QStringLiteral("“") + QFileInfo(paths.first()).fileName() + QStringLiteral("”")
                          : QString::number(paths.size()) + QStringLiteral(" videos");
    QString what;
    if (tags.size() == 1) {
        what = QStringLiteral("“") + tags.first() + QStringLiteral("” was");
    } else {
        // A few names are enough to recognise them; the count says how many there were.
        constexpr qsizetype named = 3;
        QStringList shown;
        for (qsizetype i = 0; i < tags.size() && i < named; ++i)
            shown.append(QStringLiteral("“") + tags.at(i) + QStringLiteral("”"));
        // Five tags read as: 5 tags (“a”, “b”, “c”, …) were.
        what = QString::number(tags.size()) + QStringLiteral(" tags (") + shown.join(QStringLiteral(", ")) +
               (tags.size() > named ? QStringLiteral(", …") : QString()) + QStringLiteral(") were");
    }
    // The three texts go into one arg call, which fills all places at once. In chained calls, a
    // "%2" inside a tag or file name would be taken for a place to fill.
    return QStringLiteral("A video can have at most %1 tags; %2 not added to %3.")
        .arg(QLocale(QLocale::English).toString(maxTagsPerVideo), what, where);
}

} // namespace brc
