#pragma once
// The one error of every evidence and transcript operation, with the sentence the user reads.

#include <QString>
#include <QtGlobal>

namespace brc {

// Seconds as the error texts write them: the shortest decimal that reads back as the same
// value, ".0" on whole numbers, "nan", "inf" and "-inf" for the special values.
QString evidenceNumberText(double value);

class EvidenceError {
public:
    enum class Kind {
        timeNotFinite,
        negativeStart,
        endBeforeStart,
        storeUnreadable,
        unrecognisedStore,
        newerSchema,
        backupFailed,
        migrationFailed,
        statementFailed,
        proposalMustBePending,
        noSuchEvidence,
        emptyPath,
        emptyLabel,
        emptyTranscriptLine,
        confidenceNotFinite,
        invalidSourceRevision,
        mixedProposalScope
    };

    static EvidenceError timeNotFinite(double start, double end);
    static EvidenceError negativeStart(double start);
    static EvidenceError endBeforeStart(double start, double end);
    static EvidenceError storeUnreadable(QString reason)
    {
        return {Kind::storeUnreadable, std::move(reason)};
    }
    static EvidenceError unrecognisedStore(QString path)
    {
        return {Kind::unrecognisedStore, std::move(path)};
    }
    static EvidenceError newerSchema(qint64 found, qint64 supported);
    static EvidenceError backupFailed(QString reason) { return {Kind::backupFailed, std::move(reason)}; }
    static EvidenceError migrationFailed(QString reason)
    {
        return {Kind::migrationFailed, std::move(reason)};
    }
    static EvidenceError statementFailed(QString message)
    {
        return {Kind::statementFailed, std::move(message)};
    }
    // `decisionName` is the stored name of the decision the row already had.
    static EvidenceError proposalMustBePending(QString decisionName)
    {
        return {Kind::proposalMustBePending, std::move(decisionName)};
    }
    static EvidenceError noSuchEvidence(qint64 id);
    static EvidenceError of(Kind kind) { return {kind, {}}; }

    Kind kind() const { return m_kind; }
    // The text payload (reason, path, message, decision name, or the times of timeNotFinite).
    const QString& text() const { return m_text; }
    // The sentence the user reads.
    QString message() const;

    bool operator==(const EvidenceError&) const = default;

private:
    EvidenceError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
    double m_first = 0;  // negativeStart, endBeforeStart: the start
    double m_second = 0; // endBeforeStart: the end
    qint64 m_number = 0; // newerSchema: found; noSuchEvidence: the id
    qint64 m_supported = 0;
};

} // namespace brc
