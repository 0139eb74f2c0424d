#include "ShareStamps.h"

#include "library/JsonFile.h"
#include "library/JsonParser.h"
#include "library/JsonStreamWriter.h"
#include "library/JsonText.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TextFormat.h"
#include "library/TextOrder.h"

#include <QDateTime>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <openssl/evp.h>
#include <simdjson.h>
#include <vector>

namespace brc {

bool isNewer(const StampedList& a, const StampedList& b)
{
    if (a.stamp.at != b.stamp.at)
        return a.stamp.at > b.stamp.at;
    if (a.stamp.by != b.stamp.by)
        return codePointLess(b.stamp.by, a.stamp.by);
    const QString left = a.tags.join(QChar(0x1f)), right = b.tags.join(QChar(0x1f));
    return codePointLess(right, left);
}

bool encodeStampedEntriesTo(std::span<const StampedFileEntry> entries, const std::optional<StampsPair>& pair,
                            const ByteSink& sink)
{
    JsonStreamWriter out(sink);
    out.put("{");
    bool first = true;
    if (pair) {
        out.putString(QString::fromLatin1(stampsPairMember));
        out.put(":{\"at\":0,\"by\":\"\",\"tags\":[],\"pair\":{\"bytes\":");
        if (!out.putNumber(double(pair->bytes)))
            return false;
        out.put(",\"sha256\":");
        out.putString(pair->sha256);
        out.put("}}");
        first = false;
    }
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
        out.put("]}");
    }
    out.put("}");
    return out.flush();
}

bool encodeStampedStoreTo(const StampedStore& store, qsizetype keyPrefix,
                          const std::optional<StampsPair>& pair, const ByteSink& sink)
{
    std::vector<StampedFileEntry> entries;
    entries.reserve(size_t(store.size()));
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        entries.push_back({std::u16string_view(reinterpret_cast<const char16_t*>(it.key().constData()),
                                               size_t(it.key().size())),
                           &it->tags, &it->stamp});
    std::sort(entries.begin(), entries.end(), [](const StampedFileEntry& a, const StampedFileEntry& b) {
        return codePointLessView(a.key, b.key);
    });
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
        StampedList list{{}, {at, text.string(by)}};
        list.tags.reserve(qsizetype(array.size()));
        for (simdjson::dom::element element : array) {
            std::string_view tag;
            if (element.get(tag) != simdjson::SUCCESS)
                return std::nullopt;
            list.tags.append(text.string(tag));
        }
        store.insert(text.string(key), std::move(list));
    }
    return store;
}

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

void ShareStamps::bind()
{
    if (m_context == m_library.profileContext())
        return;
    flush(); // what is still unsaved belongs to the profile that was open
    m_context = m_library.profileContext();
    const QString slug = m_library.profileOpen() ? slugify(m_library.person()) : QString();
    StampedStore records;
    bool known = false;
    if (!slug.isEmpty()) {
        const QString path = pathOf(slug);
        if (auto bytes = readFileBytes(path)) {
            if (auto decoded = decodeStampedStore(*bytes)) {
                records = std::move(*decoded);
                known = true;
            } else {
                keepUnreadableAside(path);
            }
        }
        if (!known) {
            // Lists held before stamps were kept: their edits are older than any stamped one.
            const TagTable& tags = m_library.tags();
            for (const QString& key : m_library.volumeKeys())
                records.insert(key, {tags.value(key), {}});
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        m_slug = slug;
        m_records = std::move(records);
    }
    m_unsaved = !known;
    flush();
}

void ShareStamps::observe()
{
    bind();
    if (m_slug.isEmpty() || m_library.loading())
        return;
    const TagTable& tags = m_library.tags();
    const QString device = slugify(m_library.device());
    std::optional<double> now;
    auto stampNow = [&] {
        if (!now)
            now = m_clock();
        return ListStamp{*now, device};
    };
    bool changed = false;
    QMutexLocker lock(&m_mutex);
    // Only the videos on network volumes are shared: the local ones, most of a large library,
    // are not looked at.
    for (const QString& key : m_library.volumeKeys()) {
        const auto held = tags.constFind(key);
        if (held == tags.cend())
            continue;
        const auto record = m_records.constFind(key);
        if (record != m_records.cend() && record->tags == *held)
            continue;
        m_records.insert(key, {*held, stampNow()});
        changed = true;
    }
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (!it->tags.isEmpty() && !tags.contains(it.key())) {
            *it = {{}, stampNow()};
            changed = true;
        }
    lock.unlock();
    m_unsaved = m_unsaved || changed;
}

void ShareStamps::take(const QString& key, const QStringList& tags, const ListStamp& stamp)
{
    bind();
    if (m_slug.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_records.insert(key, {tags, stamp});
    m_unsaved = true;
}

std::optional<StampedList> ShareStamps::recordOf(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_records.constFind(key);
    if (found == m_records.cend())
        return std::nullopt;
    return *found;
}

StampedStore ShareStamps::stampsOf(const QString& slug) const
{
    {
        QMutexLocker lock(&m_mutex);
        if (slug == m_slug)
            return m_records;
    }
    auto bytes = readFileBytes(pathOf(slug));
    return bytes ? decodeStampedStore(*bytes).value_or(StampedStore()) : StampedStore();
}

void ShareStamps::flush()
{
    if (!m_unsaved || m_slug.isEmpty())
        return;
    m_unsaved = false;
    QMutexLocker lock(&m_mutex);
    const StampedStore records = m_records;
    lock.unlock();
    // A failed write keeps the stamps in memory; the next change writes them again.
    writeStampedStore(pathOf(m_slug), records);
}

} // namespace brc
