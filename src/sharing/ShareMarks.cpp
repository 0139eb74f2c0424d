/*
 * Remembers, per profile slug, the time and size of the share files already merged and the shares
 * marked as holding, plus the device's former names, all in one JSON file in the support folder.
 * The constructor reads that file once; afterwards the copy in memory answers, and a change is
 * saved by writing the whole file again. The public methods take the mutex, hand out copies and
 * call save() with the lock still held. A file that is damaged in any checked part is not used at
 * all: the marks start empty and a message waits for takeProblem().
 */
#include "ShareMarks.h"

#include "library/JsonFile.h"
#include "library/TextOrder.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <utility>

namespace brc {

namespace {

QJsonArray sortedArray(const QSet<QString>& set)
{
    // Sorted so that equal sets are written as equal text, whatever order the hash gives.
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end(), codePointLess);
    return QJsonArray::fromStringList(list);
}

// The largest size a JSON number carries exactly (2^53).
constexpr double maxExactSize = 9007199254740992.0;

// Tells absent from damaged: a missing member is an empty set, while a JSON null, a non-array or
// an array with one non-text item gives none, which makes load() reject the file.
std::optional<QSet<QString>> textSet(const QJsonValue& value)
{
    if (value.isUndefined())
        return QSet<QString>();
    if (!value.isArray())
        return std::nullopt;
    QSet<QString> set;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        set.insert(item.toString());
    }
    return set;
}

} // namespace

ShareMarks::ShareMarks(QString supportFolder)
    : m_path(std::move(supportFolder) + QLatin1Char('/') + QLatin1String(fileName))
{
    // load() takes no lock; none is needed while the constructor runs, as no other thread has the
    // object yet.
    load();
}

void ShareMarks::load()
{
    // Far beyond the marks of any real set of shares; a larger file is not read at all.
    constexpr qint64 maxBytes = qint64(16) << 20;
    // A missing file has size 0 here, so it passes on to the read below, which reports it as
    // missing.
    if (QFileInfo(m_path).size() > maxBytes) {
        keepAside();
        return;
    }
    auto bytes = readFileBytes(m_path);
    if (!bytes) {
        // No file yet is the normal first start: the marks stay empty and no problem is told.
        if (bytes.error() != ReadProblem::missing)
            keepAside();
        return;
    }
    const std::optional<QJsonValue> json = parseJSON(*bytes);
    bool ok = json && json->isObject();
    // Filled apart from the members, which are set only once the whole file has passed, so damage
    // found late leaves no half-loaded marks.
    QHash<QString, ProfileMarks> profiles;
    QSet<QString> former;
    if (ok) {
        const QJsonObject root = json->toObject();
        const auto devices = textSet(root.value(QStringLiteral("formerDevices")));
        ok = devices.has_value();
        former = devices.value_or(QSet<QString>());
        const QJsonValue profilesValue = root.value(QStringLiteral("profiles"));
        ok = ok && (profilesValue.isUndefined() || profilesValue.isObject());
        const QJsonObject byProfile = profilesValue.toObject();
        // This loop and the two inside it go on only while `ok` is true, so the plain assignments
        // to `ok` in them cannot cover up an earlier failure.
        for (auto p = byProfile.constBegin(); ok && p != byProfile.constEnd(); ++p) {
            const QJsonObject profile = p.value().toObject();
            ProfileMarks marks;
            const auto holding = textSet(profile.value(QStringLiteral("holding")));
            const QJsonValue mergedValue = profile.value(QStringLiteral("merged"));
            // The types are tested explicitly because toObject() turns a wrong type into an empty
            // object, which would pass for a profile that was never merged.
            ok = p.value().isObject() && holding.has_value() &&
                 (mergedValue.isUndefined() || mergedValue.isObject());
            marks.holding = holding.value_or(QSet<QString>());
            const QJsonObject merged = profile.value(QStringLiteral("merged")).toObject();
            for (auto s = merged.constBegin(); ok && s != merged.constEnd(); ++s) {
                ok = s.value().isObject();
                FileMarks files;
                const QJsonObject byFile = s.value().toObject();
                for (auto f = byFile.constBegin(); ok && f != byFile.constEnd(); ++f) {
                    const QJsonObject mark = f.value().toObject();
                    const QJsonValue modified = mark.value(QStringLiteral("modified"));
                    const QJsonValue size = mark.value(QStringLiteral("size"));
                    // A size is a whole count of bytes; anything else would not even convert.
                    const double bytes = size.toDouble();
                    // A size of 4096 passes; 1.5 fails because its floor is 1, and so does a
                    // negative size or one above 2^53.
                    ok = modified.isDouble() && std::isfinite(modified.toDouble()) && size.isDouble() &&
                         bytes >= 0 && bytes <= maxExactSize && bytes == std::floor(bytes);
                    // A refused size is not cast, since converting a double outside the range of
                    // qint64 is undefined. The 0 put in its place goes no further, as `ok` is
                    // false and the whole result is dropped.
                    files.insert(f.key(), FileMark{modified.toDouble(), ok ? qint64(bytes) : 0});
                }
                marks.merged.insert(s.key(), files);
            }
            profiles.insert(p.key(), marks);
        }
    }
    if (!ok) {
        keepAside();
        return;
    }
    m_profiles = std::move(profiles);
    m_formerDevices = std::move(former);
}

void ShareMarks::keepAside()
{
    // Never merged, as far as this device knows: the next collects are careful.
    bool keptBefore = false;
    const std::optional<QString> copy = keepUnreadableAside(m_path, &keptBefore);
    // The same damage found again at a later start was told when it was kept.
    if (keptBefore)
        return;
    // Only stored here, for takeProblem() to hand out; without a copy the part naming it is left
    // out.
    m_problem =
        QStringLiteral("%1 could not be read").arg(QLatin1String(fileName)) +
        (copy ? QStringLiteral(" and was kept as %1").arg(QFileInfo(*copy).fileName()) : QString()) +
        QStringLiteral(". Until each share has been merged from again, the tags of other devices only "
                       "fill in videos that have no tags here.");
}

QString ShareMarks::takeProblem()
{
    QMutexLocker lock(&m_mutex);
    // Empties the text as it is read, so a problem is told once and later calls get an empty
    // string.
    return std::exchange(m_problem, QString());
}

// Reads the members without locking: the caller must hold m_mutex, as each method here that calls
// it does.
void ShareMarks::save()
{
    QJsonObject profiles;
    for (auto p = m_profiles.cbegin(); p != m_profiles.cend(); ++p) {
        QJsonObject merged;
        for (auto s = p->merged.cbegin(); s != p->merged.cend(); ++s) {
            QJsonObject files;
            // JSON numbers are doubles, which is why load() accepts sizes only up to 2^53, where
            // whole numbers are still exact.
            for (auto f = s->cbegin(); f != s->cend(); ++f)
                files.insert(f.key(), QJsonObject{{QStringLiteral("modified"), f->modified},
                                                  {QStringLiteral("size"), double(f->size)}});
            merged.insert(s.key(), files);
        }
        profiles.insert(p.key(), QJsonObject{{QStringLiteral("merged"), merged},
                                             {QStringLiteral("holding"), sortedArray(p->holding)}});
    }
    // A failed write keeps the marks in memory; the next change writes them again.
    writeJSONAtomically(m_path,
                        QJsonObject{{QStringLiteral("formerDevices"), sortedArray(m_formerDevices)},
                                    {QStringLiteral("profiles"), profiles}},
                        true);
}

ShareMarks::MergeMarks ShareMarks::merged(const QString& slug) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown slug gives empty marks and is not added to the profiles.
    return m_profiles.value(slug).merged;
}

void ShareMarks::recordMerged(const QString& slug, const MergeMarks& update)
{
    // Returns before the lookup below, which would add an empty profile for a new slug.
    if (update.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    MergeMarks& merged = m_profiles[slug].merged;
    const MergeMarks before = merged;
    // Replaces the file marks of a share as a whole, so files no longer listed there drop out,
    // while shares not in the update keep theirs. With A: {x, y} and B: {z} held, an update of A:
    // {x} leaves A: {x} and B: {z}.
    for (auto it = update.cbegin(); it != update.cend(); ++it)
        merged.insert(it.key(), it.value());
    // An update that brings nothing new costs no write.
    if (merged != before)
        save();
}

QSet<QString> ShareMarks::holding(const QString& slug) const
{
    QMutexLocker lock(&m_mutex);
    return m_profiles.value(slug).holding;
}

void ShareMarks::setHolding(const QString& slug, const QString& share, bool holds)
{
    QMutexLocker lock(&m_mutex);
    QSet<QString>& holding = m_profiles[slug].holding;
    // The share is already in the wanted state, so the file need not be written again.
    if (holding.contains(share) == holds)
        return;
    if (holds)
        holding.insert(share);
    else
        holding.remove(share);
    save();
}

QSet<QString> ShareMarks::formerDevices() const
{
    QMutexLocker lock(&m_mutex);
    return m_formerDevices;
}

void ShareMarks::noteDeviceRenamed(const QString& from, const QString& to)
{
    QMutexLocker lock(&m_mutex);
    if (!from.isEmpty() && from != to)
        m_formerDevices.insert(from);
    // The name now in use must not count as a former one, even when the device returns to it: from
    // "den" to "loft" leaves {den}, and back to "den" leaves {loft}.
    m_formerDevices.remove(to);
    save();
}

void ShareMarks::renameProfile(const QString& from, const QString& to)
{
    QMutexLocker lock(&m_mutex);
    // Without the test for `from`, take() would yield empty marks and the insert would overwrite
    // those of `to` with them.
    if (from == to || !m_profiles.contains(from))
        return;
    // Marks already held under `to` are replaced, not joined with the moved ones.
    m_profiles.insert(to, m_profiles.take(from));
    save();
}

void ShareMarks::forgetProfile(const QString& slug)
{
    QMutexLocker lock(&m_mutex);
    // Saves only when the slug was known; the former device names belong to no profile and stay.
    if (m_profiles.remove(slug))
        save();
}

} // namespace brc
