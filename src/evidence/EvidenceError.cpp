/*
 * Builds the evidence errors that carry numbers and turns an error of whatever kind into the
 * sentence shown to the user. The factories only store raw values; message() later picks the
 * sentence by kind and formats the numbers into it. Times pass through evidenceNumberText, so they
 * read the same in each sentence. The payload fields are shared between kinds, so a field means
 * something only together with the kind that set it.
 */
#include "EvidenceError.h"

#include <charconv>
#include <cmath>

namespace brc {

QString evidenceNumberText(double value)
{
    // The special values leave first: their texts hold neither a point nor an "e", so the check at
    // the end would turn "nan" into "nan.0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // the error code of to_chars needs no check.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 12 comes out of to_chars as "12" and becomes "12.0"; "0.5" and "1e+30" stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

EvidenceError EvidenceError::timeNotFinite(double start, double end)
{
    // Both times are formatted here already, for example "(nan…4.0)", because message() places
    // only the text in this sentence.
    EvidenceError error(Kind::timeNotFinite, QStringLiteral("(") + evidenceNumberText(start) +
                                                 QStringLiteral("…") + evidenceNumberText(end) +
                                                 QStringLiteral(")"));
    error.m_first = start;
    error.m_second = end;
    return error;
}

EvidenceError EvidenceError::negativeStart(double start)
{
    EvidenceError error(Kind::negativeStart, {});
    error.m_first = start;
    return error;
}

EvidenceError EvidenceError::endBeforeStart(double start, double end)
{
    EvidenceError error(Kind::endBeforeStart, {});
    error.m_first = start;
    error.m_second = end;
    return error;
}

EvidenceError EvidenceError::newerSchema(qint64 found, qint64 supported)
{
    // The text stays empty; message() builds the sentence from the two numbers alone.
    EvidenceError error(Kind::newerSchema, {});
    error.m_number = found;
    error.m_supported = supported;
    return error;
}

EvidenceError EvidenceError::noSuchEvidence(qint64 id)
{
    EvidenceError error(Kind::noSuchEvidence, {});
    error.m_number = id;
    return error;
}

QString EvidenceError::message() const
{
    // There is no default label, so a compiler that checks enum switches can point out a new kind
    // that has no sentence yet.
    switch (m_kind) {
    case Kind::timeNotFinite:
        return QStringLiteral("Evidence needs a real time in the video, and %1 is not one.").arg(m_text);
    case Kind::negativeStart:
        return QStringLiteral("Evidence cannot start before the beginning of the video (%1s).")
            .arg(evidenceNumberText(m_first));
    case Kind::endBeforeStart:
        // The end is the first argument, against the order of the factory: start 5 and end 3 read
        // "ends (3.0s) before it starts (5.0s)".
        return QStringLiteral(
                   "Evidence that ends (%1s) before it starts (%2s) would seek to the wrong frame.")
            .arg(evidenceNumberText(m_second), evidenceNumberText(m_first));
    case Kind::storeUnreadable:
        return QStringLiteral("The analysis evidence store could not be opened: ") + m_text;
    case Kind::unrecognisedStore:
        return QStringLiteral("There is a database at ") + m_text +
               QStringLiteral(" that this app did not write. It has been left untouched.");
    case Kind::newerSchema:
        // Each arg call fills the lowest marker left, so the schema found must come before the one
        // supported.
        return QStringLiteral(
                   "The analysis evidence store was written by a newer version of this app (schema "
                   "%1; this build understands %2). It has been left untouched.")
            .arg(m_number)
            .arg(m_supported);
    case Kind::backupFailed:
        return QStringLiteral("The evidence store could not be backed up before a schema upgrade, so nothing "
                              "was changed: ") +
               m_text;
    case Kind::migrationFailed:
        return QStringLiteral("The analysis evidence store could not be upgraded: ") + m_text;
    case Kind::statementFailed:
        return QStringLiteral("The evidence store refused a query: ") + m_text;
    case Kind::proposalMustBePending:
        return QStringLiteral(
                   "A proposal is unanswered by definition, so a row already marked %1 is not one, "
                   "and nothing was replaced.")
            .arg(m_text);
    case Kind::noSuchEvidence:
        return QStringLiteral("There is no evidence %1 in this profile's store.").arg(m_number);
    case Kind::emptyPath:
        return QStringLiteral("Evidence without a video cannot be reviewed.");
    case Kind::emptyLabel:
        return QStringLiteral("Evidence with nothing to say is not evidence.");
    case Kind::emptyTranscriptLine:
        return QStringLiteral("An empty transcript line is not stored.");
    case Kind::confidenceNotFinite:
        return QStringLiteral("A confidence that is not a number cannot be compared with a threshold.");
    case Kind::invalidSourceRevision:
        return QStringLiteral("The file revision this evidence came from is not a real one.");
    case Kind::mixedProposalScope:
        return QStringLiteral("These proposals are about more than one video, capability, model or revision, "
                              "so nothing was replaced.");
    }
    // Reached only by a value outside the enumerators, as each kind returns above.
    return {};
}

} // namespace brc
