/*
 * Keeps a record, per video key, of a list of tags with the time and device of its last edit, and
 * turns such records into JSON and back. The free functions encode, decode and order the lists;
 * ShareStamps holds the open profile's records, which bind() loads when the library's profile
 * context changes. observe() compares them with the library's tags and stamps the differences as
 * edits made here, while take() stores a list under the stamp it came with. flush() writes the
 * records once tags.json is saved. The mutex guards the records against share threads and is
 * released before files are read or written.
 */
#include "ShareStamps.h"

#include "library/JsonFile.h"
#include "library/JsonParser.h"
#include "library/JsonStreamWriter.h"
#include "library/JsonText.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/StorageTrouble.h"
#include "library/TextFormat.h"
#include "library/TextOrder.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <openssl/evp.h>
#include <simdjson.h>
#include <vector>

namespace brc {

// The order is strict: two lists equal in time, device and tags are not newer than one another, so
// a list that comes back unchanged is not taken again. With equal times, device "nas" outranks
// "mac", as the greater slug wins.
bool isNewer(const StampedList& a, const StampedList& b)
{
    if (a.stamp.at != b.stamp.at)
        return a.stamp.at > b.stamp.at;
    if (a.stamp.by != b.stamp.by)
        return codePointLess(b.stamp.by, a.stamp.by);
    // The separator keeps the tag boundaries in the comparison: ["ab", "c"] and ["a", "bc"] would
    // otherwise join to the same text and leave the two unordered.
    const QString left = a.tags.join(QChar(0x1f)), right = b.tags.join(QChar(0x1f));
    return codePointLess(right, left);
}

// With the clock at 100 and a replaced stamp at 250 the edit gets 250.001; with a replaced stamp
// at 40, or 0 for none known, it gets 100.
double editStampAt(double now, double replacedAt)
{
    // A stamp past the bound would be refused by every reader, and the edit never travel.
    return std::min(std::max(now, replacedAt + stampStep), latestStampAt);
}

namespace {

// The pair's member, which comes first in a file that has one.
void putPairMember(JsonStreamWriter& out, const StampsPair& pair, bool& ok)
{
    out.putString(QString::fromLatin1(stampsPairMember));
    out.put(":{\"at\":0,\"by\":\"\",\"tags\":[],\"pair\":{\"bytes\":");
    // A false `ok` coming in skips the number and stays false, so the caller may test it once,
    // after the whole member.
    ok = ok && out.putNumber(double(pair.bytes));
    out.put(",\"sha256\":");
    out.putString(pair.sha256);
    out.put("}}");
}

// The members of the entries, separated by commas, without the object's braces.
bool putEntryMembers(JsonStreamWriter& out, std::span<const StampedFileEntry> entries)
{
    bool first = true;
    for (const StampedFileEntry& entry : entries) {
        out.put(first ? "" : ",");
        first = false;
        out.putString(entry.key);
        out.put(":{\"at\":");
        if (!out.putNumber(entry.stamp->at))
            return false;
        out.put(",\"by\":");
        out.putString(entry.stamp->by);
        out.put(",\"tags\":[");
        for (qsizetype i = 0; i < entry.tags->size(); ++i) {
            out.put(i == 0 ? "" : ",");
            out.putString((*entry.tags)[i]);
        }
        out.put(entry.tookOff ? "],\"tookOff\":true}" : "]}");
    }
    return true;
}

} // namespace

bool encodeStampedEntriesTo(std::span<const StampedFileEntry> entries, const std::optional<StampsPair>& pair,
                            const ByteSink& sink)
{
    JsonStreamWriter out(sink);
    out.put("{");
    bool ok = true;
    if (pair) {
        putPairMember(out, *pair, ok);
        // The comma goes in only when an entry follows: a pair with no entries must close as a
        // valid object of one member.
        if (!entries.empty())
            out.put(",");
    }
    if (!ok || !putEntryMembers(out, entries))
        return false;
    out.put("}");
    return out.flush();
}

// The entries point into `store` instead of copying it, so the store must stay unchanged until
// this returns. `keyPrefix` is the count of UTF-16 units cut from the front of the keys, and no
// key may be shorter than that.
bool encodeStampedStoreTo(const StampedStore& store, qsizetype keyPrefix,
                          const std::optional<StampsPair>& pair, const ByteSink& sink)
{
    std::vector<StampedFileEntry> entries;
    entries.reserve(size_t(store.size()));
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        entries.push_back({std::u16string_view(reinterpret_cast<const char16_t*>(it.key().constData()),
                                               size_t(it.key().size())),
                           &it->tags, &it->stamp, it->tookOff});
    // A QHash has no dependable order; sorting makes the same store encode to the same bytes.
    std::sort(entries.begin(), entries.end(), [](const StampedFileEntry& a, const StampedFileEntry& b) {
        return codePointLessView(a.key, b.key);
    });
    // Cutting after the sort keeps the order only because the keys share the same prefix: with
    // keyPrefix 6, "Films/a.mp4" and "Films/b.mp4" become "a.mp4" and "b.mp4".
    for (StampedFileEntry& entry : entries)
        entry.key.remove_prefix(size_t(keyPrefix));
    return encodeStampedEntriesTo(entries, pair, sink);
}

StampsPairDigest::StampsPairDigest() : m_context(EVP_MD_CTX_new())
{
    // OpenSSL's SHA-256 uses the processor's SHA instructions: a large tags file is named in a
    // fraction of the time it takes to write it.
    EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
}

StampsPairDigest::~StampsPairDigest()
{
    EVP_MD_CTX_free(m_context);
}

void StampsPairDigest::add(const char* data, size_t size)
{
    EVP_DigestUpdate(m_context, data, size);
    m_bytes += qint64(size);
}

// Finishing a digest ends its context, so a copy is finished instead: more bytes can be added
// afterwards and a later call covers them too. The 32 bytes of SHA-256 become 64 hex digits.
StampsPair StampsPairDigest::pair() const
{
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX_copy_ex(copy, m_context);
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    return {m_bytes,
            QString::fromLatin1(
                QByteArray::fromRawData(reinterpret_cast<const char*>(digest), int(length)).toHex())};
}

StampsPair stampsPairOf(const QByteArray& tagsFileBytes)
{
    StampsPairDigest digest;
    digest.add(tagsFileBytes.constData(), size_t(tagsFileBytes.size()));
    return digest.pair();
}

QByteArray encodeStampedStore(const StampedStore& store, qsizetype keyPrefix,
                              const std::optional<StampsPair>& pair)
{
    QByteArray bytes;
    encodeStampedStoreTo(store, keyPrefix, pair, [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    });
    return bytes;
}

std::optional<QString> writeStampedStore(const QString& path, const StampedStore& store, qsizetype keyPrefix,
                                         const std::optional<StampsPair>& pair)
{
    return writeFileAtomically(
        path, [&](const ByteSink& sink) { return encodeStampedStoreTo(store, keyPrefix, pair, sink); });
}

std::optional<QString> writeStampedFile(const QString& path, std::span<const StampedFileEntry> entries,
                                        const std::optional<StampsPair>& pair)
{
    return writeFileAtomically(
        path, [&](const ByteSink& sink) { return encodeStampedEntriesTo(entries, pair, sink); });
}

// No entries give empty bytes, which is a success; nullopt means an entry could not be encoded.
// The other writeStampedFile tells the two apart.
std::optional<QByteArray> encodeStampedEntryMembers(std::span<const StampedFileEntry> entries)
{
    QByteArray bytes;
    // The writer keeps a reference to its sink: it must outlive the writer.
    const ByteSink sink = [&bytes](const char* data, size_t size) {
        bytes.append(data, qsizetype(size));
        return true;
    };
    JsonStreamWriter out(sink);
    if (!putEntryMembers(out, entries) || !out.flush())
        return std::nullopt;
    return bytes;
}

std::optional<QString> writeStampedFile(const QString& path, const std::optional<QByteArray>& entryMembers,
                                        const std::optional<StampsPair>& pair)
{
    return writeFileAtomically(path, [&](const ByteSink& sink) {
        // Refused inside the callback, so that a failed encoding comes back to the caller as a
        // failed write, by the same way as an error of the file.
        if (!entryMembers)
            return false;
        JsonStreamWriter out(sink);
        out.put("{");
        bool ok = true;
        if (pair) {
            putPairMember(out, *pair, ok);
            if (!entryMembers->isEmpty())
                out.put(",");
        }
        // The members go to the sink directly, past the writer, so what the writer still holds
        // must be out first, or the brace and the pair would land behind them.
        if (!ok || !out.flush())
            return false;
        return sink(entryMembers->constData(), size_t(entryMembers->size())) && sink("}", 1);
    });
}

// One malformed entry refuses the whole file, so a caller never works with part of a store.
// Members of an entry that are not asked for are passed over. The pair's member is shaped like a
// list and therefore comes back as an entry under ".", with no tags and time 0.
std::optional<StampedStore> decodeStampedStore(const QByteArray& bytes)
{
    const JsonText text(bytes);
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = parserFor(text.view().size(), own);
    simdjson::dom::object object;
    if (parser.parse(text.view().data(), text.view().size()).get(object) != simdjson::SUCCESS)
        return std::nullopt;
    StampedStore store;
    store.reserve(qsizetype(object.size()));
    for (auto [key, value] : object) {
        simdjson::dom::object entry;
        double at = 0;
        std::string_view by;
        simdjson::dom::array array;
        if (value.get(entry) != simdjson::SUCCESS || entry["at"].get(at) != simdjson::SUCCESS ||
            !std::isfinite(at) || entry["by"].get(by) != simdjson::SUCCESS ||
            entry["tags"].get(array) != simdjson::SUCCESS)
            return std::nullopt;
        // A missing "tookOff" counts as false; one that is there but is not a boolean refuses the
        // file.
        bool tookOff = false;
        simdjson::dom::element marked;
        if (entry["tookOff"].get(marked) == simdjson::SUCCESS && marked.get(tookOff) != simdjson::SUCCESS)
            return std::nullopt;
        StampedList list{{}, {at, text.string(by)}, tookOff};
        list.tags.reserve(qsizetype(array.size()));
        for (simdjson::dom::element element : array) {
            std::string_view tag;
            if (element.get(tag) != simdjson::SUCCESS)
                return std::nullopt;
            list.tags.append(text.string(tag));
        }
        // If a key stands twice in the file, the later entry replaces the earlier one.
        store.insert(text.string(key), std::move(list));
    }
    return store;
}

// Nothing is read here; the records come with the first bind(). The clock counts milliseconds, so
// 1500 becomes 1.5, and stampStep is one tick of it.
ShareStamps::ShareStamps(Library& library)
    : m_library(library), m_support(library.support()),
      m_clock([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
}

void ShareStamps::setClock(std::function<double()> clock)
{
    m_clock = std::move(clock);
}

QString ShareStamps::pathOf(const QString& slug) const
{
    return ProfileBundle::bundlePath(slug, m_support) + QLatin1Char('/') + QLatin1String(fileName);
}

// Nullopt makes bind() rebuild the records from the library's lists. A missing file is the quiet
// case and reports no trouble. bind() sets m_keptAside to true beforehand; only a failed copy
// clears it, which makes write() leave this profile's file alone.
std::optional<StampedStore> ShareStamps::readStored(const QString& slug)
{
    const QString path = pathOf(slug);
    auto bytes = readFileBytes(path);
    if (!bytes && bytes.error() == ReadProblem::missing)
        return std::nullopt; // kept before stamps were, or a new profile
    std::optional<StampedStore> decoded = bytes ? decodeStampedStore(*bytes) : std::nullopt;
    if (decoded)
        return decoded;
    // Told like any other store: the file as it was is kept, and the stamps are made again. The
    // copy made, the damaged file goes, so that the next start rebuilds them as this one does
    // instead of telling it again; not copied, it stays as it is and nothing is written over it.
    const std::optional<QString> copy = keepUnreadableAside(path);
    m_keptAside = copy.has_value();
    if (copy)
        QFile::remove(path);
    m_library.reportTrouble({StorageTrouble::Kind::unreadable, path,
                             bytes ? QStringLiteral("the edit stamps in it do not decode")
                                   : QStringLiteral("it could not be read"),
                             copy.value_or(QString())});
    return std::nullopt;
}

// Runs first in observe(), take() and settleRemovals(), and returns at once while the profile is
// the same. It takes m_mutex itself, and that mutex is not recursive, so callers must not hold it
// yet.
void ShareStamps::bind()
{
    if (m_context == m_library.profileContext())
        return;
    // What is still unsaved belongs to the profile that was open, whose tags.json was saved before
    // another was opened (the saves on the way now are the new profile's). Not written, it waits.
    if (!m_library.tagsSaveFailed() && write() == Flush::failed) {
        QMutexLocker lock(&m_mutex);
        // write() also fails over the stamps of a profile closed earlier, so m_unsaved decides
        // whether this one's are still owed.
        if (m_unsaved && !m_slug.isEmpty())
            m_unwritten.insert(m_slug, m_records);
    }
    m_context = m_library.profileContext();
    // Must come before readStored(), which may clear it for the new profile; a refusal to write
    // left from the last profile ends here.
    m_keptAside = true;
    const QString slug = m_library.profileOpen() ? slugify(m_library.person()) : QString();
    StampedStore records;
    bool rebuilt = false;
    bool unsaved = false;
    if (!slug.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        const auto unwritten = m_unwritten.find(slug);
        if (unwritten != m_unwritten.end()) {
            // Opened again before its stamps could be written: they are newer than the file's.
            records = std::move(*unwritten);
            m_unwritten.erase(unwritten);
            unsaved = true;
        }
    }
    if (!slug.isEmpty() && !unsaved) {
        if (std::optional<StampedStore> stored = readStored(slug)) {
            records = std::move(*stored);
        } else {
            // Lists held with no stamp known are older than any stamped edit, until the stamps
            // this device published them with are taken back (restorePublished).
            rebuilt = true;
            const TagTable& tags = m_library.tags();
            // Without these records observe() would find none and stamp the old lists with the
            // present time, and they would outrank newer edits made on other devices.
            for (const QString& key : m_library.volumeKeys())
                records.insert(key, {tags.value(key), {}});
        }
    }
    // Slug and records change under one lock, so that a share thread in stampsOf() never gets one
    // profile's records for another's slug.
    QMutexLocker lock(&m_mutex);
    m_slug = slug;
    m_records = std::move(records);
    m_rebuilt = rebuilt;
    m_restoredShares.clear();
    m_unsaved = unsaved;
}

// Works by difference: a list equal to its record keeps its stamp. That is how a list stored by
// take() keeps the other device's stamp, provided take() has run before observe() sees the list in
// the library.
void ShareStamps::observe()
{
    bind();
    // While the library loads, a list not there yet would be stamped as a removal.
    if (m_slug.isEmpty() || m_library.loading())
        return;
    const TagTable& tags = m_library.tags();
    const QString device = slugify(m_library.device());
    std::optional<double> now;
    // The clock is read once, at the first difference, so the edits found in one pass share a
    // time, except where the replaced stamp is ahead. With the clock at 1000, a list stamped 900
    // gets 1000 and one stamped 1200 gets 1200.001.
    auto stampAfter = [&](const ListStamp& replaced) {
        if (!now)
            now = m_clock();
        return ListStamp{editStampAt(*now, replaced.at), device};
    };
    bool changed = false;
    QMutexLocker lock(&m_mutex);
    // Only the videos on network volumes are shared: the local ones, most of a large library,
    // are not looked at.
    for (const QString& key : m_library.volumeKeys()) {
        const auto held = tags.constFind(key);
        if (held == tags.cend())
            continue;
        const auto record = m_records.find(key);
        if (record == m_records.end())
            m_records.insert(key, {*held, stampAfter({})});
        else if (record->tags != *held)
            *record = {*held, stampAfter(record->stamp)};
        else
            continue;
        changed = true;
    }
    // Removals are searched from the records, since the tag table no longer names those videos. A
    // record already empty is passed over, so a removal keeps its first stamp instead of getting a
    // new one at the next pass.
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (!it->tags.isEmpty() && !tags.contains(it.key())) {
            *it = {{}, stampAfter(it->stamp), true};
            changed = true;
        }
    m_unsaved = m_unsaved || changed;
}

// Stamps are not compared here: the new record replaces the held one whatever its age, so the
// choice by isNewer is the caller's.
bool ShareStamps::take(const QString& key, const QStringList& tags, const ListStamp& stamp)
{
    bind();
    if (m_slug.isEmpty())
        return false;
    // Counts a list the library holds but observe() has not recorded yet, so that its removal is
    // not refused for want of a record.
    const bool listHeld = tags.isEmpty() && m_library.tags().contains(key);
    QMutexLocker lock(&m_mutex);
    if (tags.isEmpty()) {
        const auto held = m_records.constFind(key);
        // An empty record founds a removal only when it is marked tookOff; an unmarked one does
        // not show that a list was held here.
        const bool founded = held != m_records.cend() && (!held->tags.isEmpty() || held->tookOff);
        if (!founded && !listHeld)
            return false;
    }
    m_records.insert(key, {tags, stamp, tags.isEmpty()});
    m_unsaved = true;
    return true;
}

// Looks only at empty records without the mark. Those of other devices go; this device's own get
// the mark, so a second call finds nothing to do. Removals that restorePublished() brought back
// from a share's file, which carries no mark, are settled here too.
void ShareStamps::settleRemovals(const QSet<QString>& ownDevices)
{
    bind();
    QMutexLocker lock(&m_mutex);
    m_records.removeIf([&](QHash<QString, StampedList>::iterator it) {
        if (!it->tags.isEmpty() || it->tookOff)
            return false;
        // Set for both outcomes, as dropping a record and marking one both change what must be
        // stored.
        m_unsaved = true;
        if (!ownDevices.contains(it->stamp.by))
            return true;
        it->tookOff = true;
        return false;
    });
}

// The slug is compared because a share thread may still be working for a profile that has been
// closed since.
bool ShareStamps::awaitsShare(const QString& slug, const QString& share) const
{
    QMutexLocker lock(&m_mutex);
    return m_rebuilt && slug == m_slug && !m_restoredShares.contains(share);
}

void ShareStamps::restorePublished(const QString& slug, const QString& share, const StampedStore& published)
{
    QMutexLocker lock(&m_mutex);
    if (!m_rebuilt || slug != m_slug || m_restoredShares.contains(share))
        return;
    // Noted even when `published` is empty, so that awaitsShare() stops asking for a share that
    // has nothing to give back.
    m_restoredShares.insert(share);
    static const ListStamp unknown;
    for (auto it = published.cbegin(); it != published.cend(); ++it) {
        const auto record = m_records.find(it.key());
        if (record == m_records.end()) {
            // A removal this device published, of a video that has no tags here still.
            if (it->tags.isEmpty()) {
                m_records.insert(it.key(), *it);
                m_unsaved = true;
            }
        } else if (record->stamp == unknown && record->tags == it->tags) {
            record->stamp = it->stamp;
            m_unsaved = true;
        }
    }
}

std::optional<StampedList> ShareStamps::recordOf(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_records.constFind(key);
    if (found == m_records.cend())
        return std::nullopt;
    return *found;
}

// Memory comes before the file: the open profile's records, then those still waiting in
// m_unwritten, both newer than what is stored. A file that is missing or does not decode gives an
// empty store; unlike readStored(), this neither reports nor moves it.
StampedStore ShareStamps::stampsOf(const QString& slug) const
{
    {
        QMutexLocker lock(&m_mutex);
        if (slug == m_slug)
            return m_records;
        if (const auto unwritten = m_unwritten.constFind(slug); unwritten != m_unwritten.cend())
            return *unwritten;
    }
    auto bytes = readFileBytes(pathOf(slug));
    return bytes ? decodeStampedStore(*bytes).value_or(StampedStore()) : StampedStore();
}

ShareStamps::Flush ShareStamps::flush()
{
    // Not while tags.json lacks what the store holds: a stamp of a list the file does not hold
    // would be read at the next start as a removal made here. A save on the way may be the one
    // that holds a list taken in from another device.
    if (m_library.tagsSaveFailed() || m_library.tagsSaving())
        return Flush::waiting;
    return write();
}

// Writes the waiting stamps of closed profiles first, then the open one's. One failure does not
// stop the rest, but the outcome stays failed.
ShareStamps::Flush ShareStamps::write()
{
    Flush outcome = Flush::done;
    QMutexLocker lock(&m_mutex);
    // The loop runs over a copy, since it removes what it has written from the member and works
    // without the lock. QHash shares its data until a change, so the copy costs little.
    const QHash<QString, StampedStore> unwritten = m_unwritten;
    lock.unlock();
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it) {
        if (save(it.key(), *it)) {
            lock.relock();
            m_unwritten.remove(it.key());
            lock.unlock();
        } else {
            outcome = Flush::failed;
        }
    }
    lock.relock();
    if (!m_unsaved || m_slug.isEmpty() || !m_keptAside)
        return outcome;
    // Cleared before the lock is released: a stamp restored by a share thread during the save sets
    // it again and goes out with the next flush. Cleared after the save, that change would be
    // lost.
    m_unsaved = false;
    const StampedStore records = m_records;
    lock.unlock();
    if (!save(m_slug, records)) {
        // Kept in memory, and unsaved again: the next flush writes them.
        lock.relock();
        m_unsaved = true;
        return Flush::failed;
    }
    return outcome;
}

bool ShareStamps::save(const QString& slug, const StampedStore& records)
{
    const QString path = pathOf(slug);
    return m_library.reportSaveOutcome(path, writeStampedStore(path, records));
}

} // namespace brc
