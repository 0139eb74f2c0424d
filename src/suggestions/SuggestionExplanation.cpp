/*
 * Builds the English text for one suggestion record by branching on its source. Any source other
 * than library, trained or face, an empty one included, falls through to the frame-count wording
 * at the end.
 */
#include "SuggestionExplanation.h"

namespace brc {

namespace {

// Tags are the user's own text: joined, never passed through arg(), so a "%1" in one stays.
QString quoted(const QString& text)
{
    return QStringLiteral("\u201c") + text + QStringLiteral("\u201d");
}

} // namespace

QString SuggestionExplanation::sentences() const
{
    if (source == QLatin1String("library")) {
        if (learnedFrom.isEmpty())
            return QStringLiteral("Looks like your other videos for this tag.");
        // Only the length of the list is shown: three entries and the tag Beach give "Learned from
        // 3 of your videos tagged “Beach”."
        return QStringLiteral("Learned from ") + QString::number(learnedFrom.size()) +
               QStringLiteral(" of your videos tagged ") + quoted(tag) + QStringLiteral(".");
    }
    if (source == QLatin1String("trained")) {
        // The test is for presence, not value, so a head that agreed on no frame still reads "0 of
        // 12 frames".
        if (headAgreed)
            return QStringLiteral("Your own trained head for ") + quoted(tag) + QStringLiteral(": ") +
                   QString::number(*headAgreed) + QStringLiteral(" of ") + QString::number(framesSeen) +
                   QStringLiteral(" frames.");
        return QStringLiteral("From the head you trained for ") + quoted(tag) + QStringLiteral(".");
    }
    if (source == QLatin1String("face")) {
        if (person)
            return QStringLiteral("The face you named ") + quoted(*person) + QStringLiteral(" appears in this video.");
        return QStringLiteral("A face you named appears in this video.");
    }
    QString text = QString::number(framesAgreed) + QStringLiteral(" of ") + QString::number(framesSeen) +
                   QStringLiteral(" frames cleared the bar for ") + quoted(tag) +
                   QStringLiteral(" \u2014 a wording match, not a detection.");
    if (vocabulary) {
        // A count of 1 or less reads as the only tag; cleared 3 of total 40 adds "3 of 40 tags
        // cleared the same bar here."
        if (vocabulary->cleared > 1)
            text += QStringLiteral(" ") + QString::number(vocabulary->cleared) + QStringLiteral(" of ") +
                    QString::number(vocabulary->total) + QStringLiteral(" tags cleared the same bar here.");
        else
            text += QStringLiteral(" It was the only tag above the bar here.");
    }
    return text;
}

} // namespace brc
