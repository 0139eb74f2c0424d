// The open profile's readings (readings.json), their counts and sections, and the one-time
// separation of metadata-like tags into readings.

#include "JsonFile.h"
#include "Library.h"
#include "ProfileBundle.h"
#include "ReadingsText.h"
#include "Support.h"
#include "TagCounts.h"
#include "TagKinds.h"
#include "TextFormat.h"
#include "TextOrder.h"
#include "VolumeMap.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <algorithm>

namespace brc {

namespace {

QString readingsPathIn(const QString& bundleFolder)
{
    return bundleFolder + QLatin1Char('/') + QLatin1String(MetadataFacts::fileName);
}

// Adds each video's moved values to its readings, without repeats ignoring case.
void mergeInto(MetadataFacts& facts, const MetadataSplit::Readings& moved)
{
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        facts.set(mergeTagsCaseInsensitive(facts.byKey.value(it.key()), it.value()), it.key());
}

} // namespace

void Library::setFacts(MetadataFacts value)
{
    ensureLoaded();
    m_renderedFacts.reset();
    m_facts = std::move(value);
    emit factsChanged();
}

void Library::setFacts(RenderedReadings value)
{
    ensureLoaded();
    m_facts = value.facts;
    m_renderedFacts = std::move(value);
    emit factsChanged();
}

void Library::saveReadings()
{
    ensureLoaded();
    if (!m_profileOpen)
        return;
    if (m_batchDepth > 0) {
        m_batchSavesReadings = true;
        return;
    }
    recountReadings();
    // A failure is reported; the readings in memory stay.
    const QString path = readingsPathIn(bundle());
    // Text made with the readings serves while the readings are still those.
    std::optional<RenderedReadings> rendered = std::exchange(m_renderedFacts, std::nullopt);
    const bool current = rendered && rendered->facts.byKey == m_facts.byKey;
    if (current && rendered->staged && rendered->staged->path() == path) {
        saveFile(path, [&] { return rendered->staged->commit(); });
        return;
    }
    const QByteArray text = current && !rendered->staged ? std::move(rendered->text) : readingsText(m_facts);
    saveFile(path, [&] { return writeFileAtomically(path, text); });
}

QString Library::readingsFile() const
{
    return readingsPathIn(bundle());
}

void Library::recountReadings()
{
    ReadingCounts counts = countReadings(m_facts.byKey, m_hidden);
    m_factCounts = std::move(counts.counts);
    m_sortedFacts = std::move(counts.sorted);
    emit factsChanged();
}

bool Library::moveReadings(const QString& oldPath, const QString& newPath)
{
    ensureLoaded();
    const QString from = videoKey(oldPath);
    const QString to = videoKey(newPath);
    const QStringList moving = m_facts.byKey.value(from);
    if (moving.isEmpty())
        return false;
    m_facts.byKey.remove(from);
    m_facts.set(mergeTagsCaseInsensitive(m_facts.byKey.value(to), moving), to);
    if (m_batchDepth > 0)
        m_batchFactsChanged = true;
    else
        emit factsChanged();
    saveReadings();
    return true;
}

bool Library::forgetReadings(const QString& path)
{
    ensureLoaded();
    const QString key = videoKey(path);
    if (m_facts.byKey.value(key).isEmpty())
        return false;
    m_facts.byKey.remove(key);
    if (m_batchDepth > 0)
        m_batchFactsChanged = true;
    else
        emit factsChanged();
    saveReadings();
    return true;
}

QList<ReadingSection> Library::readingSections() const
{
    return brc::readingSections(m_sortedFacts);
}

std::optional<QString> Library::backUpFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMddHHmm"));
    const QString base = path + QStringLiteral(".bak.") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        if (n > 1000)
            return std::nullopt;
        candidate = base + QLatin1Char('-') + QString::number(n);
    }
    if (copyFileDurably(path, candidate))
        return std::nullopt; // the caller goes on without a backup
    return candidate;
}

void Library::separateMetadata()
{
    ensureLoaded();
    if (m_metadataSeparated)
        return;
    waitForSaves(); // the tag files are read and written here

    const MetadataSplit::Origins& origins = m_provenance.origins;
    QSet<QString> names;
    int moved = 0;
    int videos = 0;
    // A profile whose moved tags could not be put safely into its readings keeps its tag file as
    // it was; it stays due and is separated at a later start-up. A profile that is done carries
    // a marker, so that it is never separated twice (that would take date, camera and quality
    // tags the user typed since).
    bool complete = true;
    auto count = [&](const MetadataSplit::Result& result) {
        moved += result.moved;
        videos += result.videos;
        for (const QString& name : result.names)
            names.insert(name);
    };
    auto markDone = [&](const QString& folder, int movedThere) {
        const QString marker = folder + QLatin1Char('/') + QLatin1String(separationMarkerName);
        if (!saveFile(marker, [&] {
                return writeJSONAtomically(marker, QJsonObject{{QStringLiteral("moved"), movedThere}}, true);
            }))
            complete = false;
    };

    // The open profile. Its readings are written before its tags lose anything.
    if (m_profileOpen &&
        !QFileInfo::exists(bundle() + QLatin1Char('/') + QLatin1String(separationMarkerName))) {
        MetadataSplit::Result result = MetadataSplit::split(m_tags.toStore(), origins);
        bool done = true;
        if (result.moved > 0) {
            MetadataFacts merged = m_facts;
            mergeInto(merged, result.facts);
            const QString path = readingsPathIn(bundle());
            if (saveFile(path, [&] { return writeJSONAtomically(path, merged.toJson(), true); })) {
                backUpFile(bundleTagsPath());
                count(result);
                m_facts = std::move(merged);
                recountReadings();
                replaceTags(std::move(result.tags));
                saveTags();
            } else {
                done = false;
                complete = false;
            }
        }
        if (done)
            markDone(bundle(), result.moved);
    }

    // Every other profile: readings first, then the tag file, which keeps the moved tags until
    // the readings that take them are on disk.
    for (const ProfileTagFile& file : otherProfileTagFiles()) {
        const QString folder = QFileInfo(file.path).absolutePath();
        if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(separationMarkerName)))
            continue;
        auto table = readTagStore(file.path);
        if (!table) {
            // Missing, or not decoding: no tags to move, and nothing is written there.
            markDone(folder, 0);
            continue;
        }
        const MetadataSplit::Result result = MetadataSplit::split(*table, origins);
        if (result.moved == 0) {
            markDone(folder, 0);
            continue;
        }
        const QString readingsPath = readingsPathIn(folder);
        auto stored = readJSON<MetadataFacts>(readingsPath, MetadataFacts::fromJson);
        if (!stored && stored.error() != ReadProblem::missing) {
            // Readings that do not decode are never replaced here: the tags wait for them.
            Damage damage;
            damage.notJson = stored.error() == ReadProblem::undecodable;
            damage.unreadable = stored.error() == ReadProblem::unreadable;
            report({StorageTrouble::Kind::unreadable, readingsPath, damage.describe(), {}});
            complete = false;
            continue;
        }
        MetadataFacts readings = stored ? *stored : MetadataFacts();
        mergeInto(readings, result.facts);
        if (!saveFile(readingsPath,
                      [&] { return writeJSONAtomically(readingsPath, readings.toJson(), true); })) {
            complete = false;
            continue;
        }
        backUpFile(file.path);
        if (!saveFile(file.path, [&] { return writeTagStore(file.path, result.tags); })) {
            // The readings hold the moved tags and the tag file still does too: nothing is lost,
            // and a later start-up finishes the move.
            complete = false;
            continue;
        }
        count(result);
        markDone(folder, result.moved);
    }

    if (complete)
        m_metadataSeparated = true;
    saveState();
    saveReadings();

    if (moved < 1)
        return;
    MetadataSplit::Summary summary;
    // The profiles separated at an earlier start-up count in as well.
    if (m_separationReport) {
        moved += m_separationReport->moved;
        videos += m_separationReport->videos;
        for (const QString& name : std::as_const(m_separationReport->names))
            names.insert(name);
    }
    summary.date = MetadataSplit::Summary::dateFromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
    summary.moved = moved;
    summary.videos = videos;
    summary.names = QStringList(names.begin(), names.end());
    std::sort(summary.names.begin(), summary.names.end(), codePointLess);
    const QString summaryPath = supportFile(MetadataSplit::Summary::fileName);
    saveFile(summaryPath, [&] { return writeJSONAtomically(summaryPath, summary.toJson(), true); });
    m_separationReport = summary;
    emit separationReportChanged();
}

} // namespace brc
