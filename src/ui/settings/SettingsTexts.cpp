/*
 * Words the labels, summaries and status lines of the settings window from values the caller
 * passes in. Most functions only assemble text, but installLine and engineLogText look at the disk
 * on every call, so their answers can change while the arguments stay the same. engineDetail
 * chooses one line out of several sources and falls back to installLine, while engineCheckResult
 * words the outcome of an engine check with the help of phaseWord.
 */
#include "SettingsTexts.h"

#include "analysis/EngineLog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace brc {

namespace {

QString wholePixels(double width)
{
    // NaN and infinity have no whole-number value, and converting them to an integer is undefined,
    // so a dash is shown instead.
    if (!std::isfinite(width))
        return QStringLiteral("—");
    // Cuts the fraction off rather than rounding: 249.9 reads 249.
    return QString::number(static_cast<qint64>(std::trunc(width)));
}

QString videos(int count)
{
    return count == 1 ? QStringLiteral("video") : QStringLiteral("videos");
}

} // namespace

QString skipStepLabel(int seconds)
{
    return QString::number(seconds) + QLatin1Char('s');
}

QString defaultViewDetail(const QString& listKeys, const QString& postersKeys)
{
    // The keys in the order of the picker's segments, each with what it shows: the window binds
    // the poster frames to the first key.
    return listKeys + QStringLiteral(" (list) and ") + postersKeys +
           QStringLiteral(" (poster frames) switch it while you work; this is what a new session opens with");
}

QString panelWidthText(std::optional<double> librarySidebarWidth, double playlistWidth)
{
    // A sidebar width that was never given is shown as 250. With no library width and a playlist
    // of 300.7 the line starts "Library 250 px · Playlist 300 px".
    return QStringLiteral("Library ") + wholePixels(librarySidebarWidth.value_or(250)) +
           QStringLiteral(" px · Playlist ") + wholePixels(playlistWidth) +
           QStringLiteral(" px — drag either edge to change them");
}

QString hiddenSummary(int hiddenCount)
{
    // Noun and verb change together: 1 gives "1 video is hidden from the app.", 3 gives "3 videos
    // are hidden from the app."
    const QString first = hiddenCount == 0
                              ? QStringLiteral("Nothing is hidden.")
                              : QString::number(hiddenCount) + QStringLiteral(" video") +
                                    (hiddenCount == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
                                    QStringLiteral(" hidden from the app.");
    // Added in both cases, so the reminder that files stay in place also shows while nothing is
    // hidden.
    return first + QStringLiteral(" This keeps videos out of the app's sight only — the files stay ") +
           QStringLiteral("where they are, and the file manager can still open them.");
}

QString passwordSetStatus(int hiddenCount)
{
    return QStringLiteral("Password set. The ") + QString::number(hiddenCount) + QStringLiteral(" hidden ") +
           videos(hiddenCount) + QStringLiteral(" stay hidden until it is given.");
}

QString removePasswordText(int hiddenCount)
{
    return QStringLiteral("The ") + QString::number(hiddenCount) + QStringLiteral(" hidden ") +
           videos(hiddenCount) +
           QStringLiteral(" stay hidden and can be brought back from the menu. Nothing on disk is touched.") +
           QStringLiteral("\n\nAnyone using this computer can then reveal the list without a password.");
}

QString recentListText(int recentCount)
{
    // A negative count is treated like an empty list.
    if (recentCount <= 0)
        return QStringLiteral("Nothing yet — open a folder and it will appear here");
    return QString::number(recentCount) + QStringLiteral(" folder") +
           (recentCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" remembered");
}

QString tagCountText(int tagCount, int videoCount)
{
    return QString::number(tagCount) + QStringLiteral(" tags across ") + QString::number(videoCount) +
           QStringLiteral(" videos");
}

QString savedCopyStatus(int tagCount, const QString& fileName)
{
    return QStringLiteral("Saved ") + QString::number(tagCount) + QStringLiteral(" tags to ") + fileName +
           QLatin1Char('.');
}

QString phaseWord(AnalysisEngine::Phase::Kind kind)
{
    using Kind = AnalysisEngine::Phase::Kind;
    // engineCheckResult puts these words in lower case in the middle of a sentence, as in "Engine
    // is classifying right now", so a changed word has to read well there too.
    switch (kind) {
    case Kind::idle:
        return QStringLiteral("Idle");
    case Kind::starting:
        return QStringLiteral("Starting the engine");
    case Kind::preparing:
        return QStringLiteral("Loading the model");
    case Kind::working:
        return QStringLiteral("Classifying");
    case Kind::stopping:
        return QStringLiteral("Stopping");
    case Kind::broken:
        return QStringLiteral("Engine stopped");
    }
    return {};
}

QString installLine(const QString& supportFolder)
{
    const QDir support(supportFolder);
    const QString engine = QFileInfo::exists(support.filePath(QStringLiteral("engine/engine.py")))
                               ? QStringLiteral("engine installed")
                               : QStringLiteral("engine not installed yet");
    // A missing models folder lists nothing and counts as zero. Leaving out "." and ".." matters,
    // because they would make an empty folder count as two.
    const qsizetype models =
        QDir(support.filePath(QStringLiteral("models")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .size();
    const QString modelPart = models > 0 ? QString::number(models) + QStringLiteral(" model folders")
                                         : QStringLiteral("no models downloaded");
    return engine + QStringLiteral(" · ") + modelPart;
}

QString engineDetail(const AnalysisEngine::Phase& phase, const QString& modelText, const QString& statusText,
                     const QString& currentName, const QString& supportFolder)
{
    // The order is the priority: a broken engine's own message hides everything else, then come
    // the model text, the status text and the current item.
    if (phase.kind == AnalysisEngine::Phase::Kind::broken)
        return phase.text;
    if (!modelText.isEmpty())
        return modelText;
    if (!statusText.isEmpty())
        return statusText;
    // Both conditions are needed: a name left over from earlier work is not shown once the engine
    // is no longer busy.
    if (phase.isBusy() && !currentName.isEmpty())
        return QStringLiteral("Working on ") + currentName;
    // The disk is looked at only when nothing above had something to say.
    return installLine(supportFolder);
}

QString engineLogText(const QString& supportFolder)
{
    const QFileInfo log(EngineLog::logPath(supportFolder));
    // A folder at the log's path also counts as nothing written, since its size would say nothing
    // about a log.
    if (!log.exists() || !log.isFile())
        return QStringLiteral("Nothing written yet");
    // SI units step by 1000 and no decimals are shown, so 3,000,000 bytes read as 3 MB in an
    // English locale. An existing but empty log still reports its size.
    return QLocale().formattedDataSize(log.size(), 0, QLocale::DataSizeSIFormat) + QStringLiteral(" so far");
}

QString engineCheckResult(const AnalysisEngine::Phase& phase, const QString& modelText)
{
    // Tested first because a busy engine has neither passed nor failed the check; the user is
    // asked to try again.
    if (phase.isBusy())
        return QStringLiteral("Engine is ") + phaseWord(phase.kind).toLower() +
               QStringLiteral(" right now; try again when it is idle.");
    // An idle engine counts as ready, and an empty model text is replaced by "model loaded" so the
    // sentence does not end at the dash.
    if (phase.kind == AnalysisEngine::Phase::Kind::idle)
        return QStringLiteral("Engine ready — ") +
               (modelText.isEmpty() ? QStringLiteral("model loaded") : modelText);
    // Whatever is neither busy nor idle is reported as a failed start, with the phase's own text
    // as the reason.
    return QStringLiteral("The engine could not start: ") + phase.text;
}

} // namespace brc
