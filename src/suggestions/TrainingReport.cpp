/*
 * Prepares the input of a training run and words its outcome. collectNsfwExamples and
 * skippedCounts work on labels and analysis records before the fit, and also count the videos that
 * cannot take part yet. Those counts and the fit results then go to tagHeadsNotice or
 * nsfwBoundaryNotice, which build their lines with heldOutText and shortestDecimal. The remaining
 * notices are fixed texts, apart from the description of a failure.
 */
#include "TrainingReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace brc {

// Both maps get the same keys, so each label has its frame hashes. The hash table's order is
// arbitrary, but the std::map results come out sorted by key.
NsfwExamples collectNsfwExamples(const QHash<QString, VideoAnalysis>& records)
{
    NsfwExamples examples;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (!it->userLabel)
            continue;
        QStringList hashes;
        for (const FrameScore& frame : it->frameScores)
            hashes << frame.hash;
        // A marked video without frames has nothing to learn from, so it is only counted, and
        // nsfwBoundaryNotice reports it.
        if (hashes.isEmpty()) {
            ++examples.unclassified;
            continue;
        }
        examples.labels[it.key()] = *it->userLabel == NsfwLabel::nsfw;
        examples.frameHashes[it.key()] = hashes;
    }
    return examples;
}

// `unanalysed` becomes a set first, so duplicates in it do no harm and each lookup stays cheap.
std::vector<std::pair<QString, int>> skippedCounts(const std::map<QString, std::map<QString, bool>>& labels,
                                                   const QStringList& unanalysed)
{
    const std::set<QString> missing(unanalysed.cbegin(), unanalysed.cend());
    std::vector<std::pair<QString, int>> counts;
    for (const auto& [tag, videos] : labels) {
        const auto n = std::count_if(videos.cbegin(), videos.cend(),
                                     [&](const auto& video) { return missing.contains(video.first); });
        if (n > 0)
            counts.emplace_back(tag, int(n));
    }
    // The map yields tags in order and the stable sort keeps that order among equals: a = 1, b =
    // 3, c = 1 becomes b, a, c.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

// std::to_chars ignores the locale, so the decimal sign is always a point. Infinity and NaN become
// a dash.
QString shortestDecimal(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("–");
    char buffer[64];
    // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot
    // run out of room.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    // 1 is printed as "1" and becomes "1.0"; a text with an exponent, such as "1e-05", is left
    // alone because ".0" after it would not be a number.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

namespace {

QString precisionText(const std::optional<double>& precision)
{
    return precision ? shortestDecimal(*precision) : QStringLiteral("–");
}

} // namespace

QString heldOutText(const HeadFitOutcome& outcome, const QString& noun)
{
    QString text = QStringLiteral("precision ") + precisionText(outcome.precision) +
                   QStringLiteral(" and recall ") + precisionText(outcome.recall);
    // Without a count the sentence starts with "held-out" instead of ending with the number of
    // examples.
    if (!outcome.heldOut)
        return QStringLiteral("held-out ") + text;
    // The arguments fill only the appended literal, since the calls bind tighter than the plus. A
    // count of 1 gives "on 1 held-out video", any other count takes the plural.
    return text + QStringLiteral(" on %1 held-out %2%3")
                      .arg(*outcome.heldOut)
                      .arg(noun, *outcome.heldOut == 1 ? QString() : QStringLiteral("s"));
}

// Fits come first in their given order, then the tags with videos still to analyse. A tag can
// appear in both parts.
TrainingNotice tagHeadsNotice(const std::vector<TrainedHeadFit>& fits,
                              const std::vector<std::pair<QString, int>>& skipped)
{
    QStringList lines;
    bool anyFitted = false;
    for (const TrainedHeadFit& fit : fits) {
        const HeadFitOutcome& o = fit.outcome;
        if (o.fitted) {
            anyFitted = true;
            lines << QStringLiteral("✓ %1: fitted on %2 videos, %3")
                         .arg(fit.tag)
                         .arg(o.videos.value_or(0))
                         .arg(heldOutText(o, QStringLiteral("video")));
        } else {
            lines << QStringLiteral("– %1: %2").arg(fit.tag, o.reason.value_or(QStringLiteral("skipped")));
        }
    }
    for (const auto& [tag, n] : skipped)
        lines << QStringLiteral("⏳ %1: %2 tagged video%3 need%4 Analyse first")
                     .arg(tag)
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s"))
                     .arg(n == 1 ? QStringLiteral("s") : QString());
    // One fitted head is enough for the title "Trained", even if the other tags were refused. The
    // fallback text appears only when both lists are empty.
    return {anyFitted ? QStringLiteral("Trained") : QStringLiteral("Nothing fitted"),
            lines.isEmpty() ? QStringLiteral("No tag had enough examples.") : lines.join(u'\n')};
}

// The line about unclassified videos is added to a success and to a refusal alike, because those
// marks were left out of the fit either way.
TrainingNotice nsfwBoundaryNotice(const NsfwCorrectionFit& fit, int unclassified)
{
    QString text;
    if (fit.fitted) {
        text = QStringLiteral("✓ fitted on %1 marks, %2")
                   .arg(fit.videos.value_or(0))
                   .arg(heldOutText(fit, QStringLiteral("mark")));
    } else {
        text = fit.reason.value_or(QStringLiteral("skipped"));
    }
    if (unclassified > 0)
        text += QStringLiteral("\n⏳ %1 marked video%2 not classified yet — run Classify, then Train again")
                    .arg(unclassified)
                    .arg(unclassified == 1 ? QString() : QStringLiteral("s"));
    return {fit.fitted ? QStringLiteral("Trained Safe/NSFW boundary") : QStringLiteral("Nothing fitted"),
            text};
}

// The 4 is written out in this text, in trainingThreshold and in the checks of the fitting
// functions, so a change must reach all of them.
TrainingNotice nothingToTrainTagsNotice()
{
    return {
        QStringLiteral("Nothing to train on yet"),
        QStringLiteral("Tag some videos first — typed tags, or accepted suggestions (Ctrl+T while a video "
                       "plays). A tag needs at least 4 accepted and 4 rejected videos before a head can "
                       "be fitted for it, so rejection clicks (Alt+click a wrong chip) matter too.")};
}

TrainingNotice nothingToTrainNsfwNotice()
{
    return {QStringLiteral("Nothing to train on"),
            QStringLiteral("Mark some videos Safe or NSFW first. A marked video must also have been "
                           "Analysed — its embeddings are what the head learns from.")};
}

TrainingNotice trainingFailedNotice(const QString& description)
{
    return {QStringLiteral("Training failed"), description};
}

} // namespace brc
