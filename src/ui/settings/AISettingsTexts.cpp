/*
 * Turns the downloader's state, the catalogue's packs and the job ledger's entries into the
 * wording and controls of the AI page. The functions keep no state between calls, so the caller
 * has to ask again whenever one of those sources changes. A feature row centres on
 * decidePackControl, which reduces the downloader's state and the row's bundle to a single control
 * and takes the bar's value from downloadFraction. For the history, newestJobs orders and cuts the
 * list, jobTitle words a row through jobStateWord, and unfinishedPaths picks out what a retry
 * still has to cover.
 */
#include "AISettingsTexts.h"

#include "library/TextFormat.h"
#include "modelpacks/AICapability.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace brc {

AIFeatureTexts aiFeatureTexts(AICapability::Feature feature)
{
    switch (feature) {
    case AICapability::Feature::classify:
        return {QStringLiteral("Safe / NSFW classification"), QStringLiteral("shield-check-outline.svg"),
                QStringLiteral("Sorts a library into Safe and NSFW, and learns from your corrections.")};
    case AICapability::Feature::tags:
        // No image–text model runs here: ideas come from the user's own tags, never from a
        // description of the picture.
        return {QStringLiteral("Tag suggestions and look-alikes"), QStringLiteral("tag-outline.svg"),
                QStringLiteral("Offers your own tags for videos that look like ones you tagged, and finds "
                               "videos that look alike.")};
    case AICapability::Feature::faces:
        return {QStringLiteral("Face recognition"), QStringLiteral("account-circle-outline.svg"),
                QStringLiteral("Puts a name to a face once, then finds that person everywhere.")};
    case AICapability::Feature::speech:
        return {QStringLiteral("Speech transcription"), QStringLiteral("waveform.svg"),
                QStringLiteral("Writes down what is said in English, so you can find a video by its words. "
                               "A small offline recogniser: expect rough transcripts.")};
    }
    // Reached only for a value that has no case above; the row then gets three empty strings.
    return {};
}

QStringList installedModelTitles(const QStringList& fileNames)
{
    // Keys are bare file names without their folders, so the names passed in must be bare too: a
    // file given with its folder finds no title and is shown as it stands.
    const auto nameOf = [](const char* relative) { return QFileInfo(QLatin1String(relative)).fileName(); };
    // Both parts of the prompt table carry the same title on purpose; the duplicate check below
    // folds them into one entry.
    const QHash<QString, QString> titles{
        {nameOf(modelpaths::visionModel), QStringLiteral("image embedder")},
        {nameOf(modelpaths::promptTableJson), QStringLiteral("tag prompt table")},
        {nameOf(modelpaths::promptTableMatrix), QStringLiteral("tag prompt table")},
        {nameOf(modelpaths::nsfwModel), QStringLiteral("Safe/NSFW classifier")},
        {nameOf(modelpaths::faceDetector), QStringLiteral("face detector")},
        {nameOf(modelpaths::faceEmbedder), QStringLiteral("face embedder")},
        {nameOf(modelpaths::speechFolder), QStringLiteral("English speech model")},
    };
    QStringList named;
    for (const QString& file : fileNames) {
        const QString title = titles.value(file, file);
        // A search through the list rather than a set keeps the titles in the order of the files,
        // with the first occurrence deciding the place.
        if (!named.contains(title))
            named.append(title);
    }
    return named;
}

QString aiIntroText(bool anyReady)
{
    return anyReady
               ? QStringLiteral("These run entirely on this computer. Nothing is uploaded and no account "
                                "is needed.")
               : QStringLiteral("The player, tags, stars and the duplicate finder all work without these. "
                                "Add only what you want.");
}

QString modelsFootprintText(std::int64_t bytes)
{
    // Zero and negative sizes both read as no models.
    return bytes < 1 ? QStringLiteral("No models downloaded.")
                     : QStringLiteral("Models are using ") + formatByteSize(bytes) + u'.';
}

QString engineModeName(bool usesBuiltIn)
{
    return usesBuiltIn ? QStringLiteral("built-in") : QStringLiteral("python");
}

// With a pack, the label is built from its model, revision and licence, for example "m · revision
// 0123456789ab · MIT (installed)"; without one, the bundle's title stands in.
QString packLabel(const AIBundle& bundle, bool installed, const std::optional<QString>& problem)
{
    QString label;
    if (bundle.pack) {
        label = bundle.pack->modelID;
        // An empty revision drops the whole part, so no separator is left dangling. A revision
        // shorter than 12 characters is shown whole.
        if (!bundle.pack->revision.isEmpty())
            label += QStringLiteral(" · revision ") + bundle.pack->revision.left(12);
        label += QStringLiteral(" · ") + bundle.pack->license;
    } else {
        label = bundle.title;
    }
    if (installed)
        label += QStringLiteral(" (installed)");
    // The problem counts only for a bundle with a pack, the same condition under which
    // decidePackControl answers "Not compatible".
    if (bundle.pack && problem)
        label += QStringLiteral(" — ") + *problem;
    return label;
}

QString keptCopyLabel(const StoredVersion& version, bool inUse)
{
    return version.label() + QStringLiteral(" · ") + formatByteSize(version.bytes) +
           (inUse ? QStringLiteral(" · in use") : QString());
}

// The strings are written out by hand, so renaming an enumerator does not change what a reader of
// the name compares against. A new kind needs its own case here, or it comes out as a null string.
QString packControlKindName(PackControl::Kind kind)
{
    switch (kind) {
    case PackControl::Kind::none:
        return QStringLiteral("none");
    case PackControl::Kind::switching:
        return QStringLiteral("switching");
    case PackControl::Kind::removing:
        return QStringLiteral("removing");
    case PackControl::Kind::progress:
        return QStringLiteral("progress");
    case PackControl::Kind::needsList:
        return QStringLiteral("needsList");
    case PackControl::Kind::notAvailable:
        return QStringLiteral("notAvailable");
    case PackControl::Kind::incompatible:
        return QStringLiteral("incompatible");
    case PackControl::Kind::install:
        return QStringLiteral("install");
    case PackControl::Kind::remove:
        return QStringLiteral("remove");
    case PackControl::Kind::reinstall:
        return QStringLiteral("reinstall");
    }
    return {};
}

double downloadFraction(const ModelDownloader::Progress& progress)
{
    // Before the total is known, 0 / 0 would give NaN, which std::clamp passes through; an empty
    // bar is returned instead.
    if (progress.total < 1)
        return 0;
    // Dividing as doubles keeps the fraction: 30 of 120 gives 0.25. The clamp holds the bar at 1
    // when more arrives than was announced, such as 130 of 120.
    return std::clamp(double(progress.received) / double(progress.total), 0.0, 1.0);
}

namespace {

// Leaves value and bytesText at their defaults; only the progress control fills them in
// afterwards.
PackControl control(PackControl::Kind kind, const QString& text, const QString& help = {})
{
    PackControl made;
    made.kind = kind;
    made.text = text;
    made.help = help;
    return made;
}

} // namespace

// The first matching rule wins, so the order of the tests matters: an operation on this very
// bundle, then no bundle at all, then damaged, installed, incompatible, and last a plain install.
PackControl decidePackControl(const ModelDownloader::State& state, const std::optional<ShownBundle>& shown,
                              bool hasBlockers)
{
    using Kind = ModelDownloader::State::Kind;
    // A busy state that names another bundle is no busy state for this row.
    if (shown && state.bundle == shown->bundle.id) {
        if (state.kind == Kind::switching)
            return control(PackControl::Kind::switching, QStringLiteral("Switching…"));
        if (state.kind == Kind::installing)
            return control(PackControl::Kind::removing, QStringLiteral("Removing…"));
        if (state.kind == Kind::downloading) {
            // The text stays empty because the bar's value and the byte counts carry the message.
            PackControl progress = control(PackControl::Kind::progress, {});
            progress.value = downloadFraction(state.progress);
            progress.bytesText = formatByteSize(state.progress.received) + QStringLiteral(" of ") +
                                 formatByteSize(state.progress.total);
            return progress;
        }
    }
    if (!shown) {
        // With no bundle and nothing blocking the feature there is nothing to offer, so the
        // default control of kind none is returned.
        if (!hasBlockers)
            return {};
        // An unreadable list is told apart from a list that has no entry for this feature, since
        // only the first can be cured by reading the list again.
        if (state.kind == Kind::unavailable)
            return control(PackControl::Kind::needsList, QStringLiteral("Needs the download list"),
                           QStringLiteral("The list of downloads could not be read — see the line above."));
        return control(PackControl::Kind::notAvailable, QStringLiteral("Not available yet"),
                       QStringLiteral("This feature has no download yet."));
    }
    // A damaged pack is never offered as installed or new: the one way on is to put it in again.
    if (shown->damaged)
        return control(PackControl::Kind::reinstall, QStringLiteral("Reinstall"),
                       QStringLiteral("Downloads the pack again in place of the damaged one."));
    // Tested before compatibility, so a pack that is installed but does not suit this computer can
    // still be removed.
    if (shown->installed)
        return control(PackControl::Kind::remove, QStringLiteral("Remove"));
    if (shown->bundle.pack && shown->problem)
        return control(PackControl::Kind::incompatible, QStringLiteral("Not compatible"));
    return control(PackControl::Kind::install,
                   QStringLiteral("Install (") + formatByteSize(shown->bundle.totalBytes()) + u')');
}

QString jobStateWord(JobLedger::Phase phase)
{
    QString word = JobLedger::phaseRawValue(phase);
    // Indexing the first character of an empty string is out of range, hence the check.
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

std::vector<JobLedger::Job> newestJobs(const QHash<QString, JobLedger::Job>& jobs, std::size_t limit)
{
    // The hash has no defined order, so its values are copied out and sorted.
    std::vector<JobLedger::Job> list(jobs.cbegin(), jobs.cend());
    std::sort(list.begin(), list.end(), [](const JobLedger::Job& a, const JobLedger::Job& b) {
        // The id settles equal times. Without it, jobs created at the same moment could change
        // places between calls, or drop in and out at the limit.
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
    });
    // The check matters because resize also grows: three jobs with a limit of ten would otherwise
    // gain seven blank ones.
    if (list.size() > limit)
        list.resize(limit);
    return list;
}

QString jobTitle(const JobLedger::Job& job)
{
    return QString::number(job.paths.size()) + QStringLiteral(" videos · ") + jobStateWord(job.phase);
}

QStringList unfinishedPaths(const JobLedger::Job& job)
{
    QStringList unfinished;
    // A path with no recorded outcome yields an empty string here and so counts as unfinished,
    // just like one whose outcome is anything other than "done".
    for (const QString& path : job.paths)
        if (job.outcomes.value(path) != QLatin1String("done"))
            unfinished << path;
    return unfinished;
}

bool canRetryJobs(const AnalysisEngine* engine)
{
    // A null engine counts as free. The answer holds only for the moment of the call and reserves
    // nothing.
    return !engine || !engine->isBusy();
}

} // namespace brc
