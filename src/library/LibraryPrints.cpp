// The fingerprint index, its duplicate groups and their caches, fingerprints.json, and the saved
// duplicate scans.

#include "DuplicateGroups.h"
#include "JsonFile.h"
#include "Library.h"
#include "VolumeMap.h"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace brc {

namespace {

constexpr int printsSaveDelayMs = 4000;

// Writes fingerprints.json straight into a buffer that is handed on in chunks: the index is
// written at quit, while the user waits, and Qt's JSON writer would first build a second copy
// of the whole index as a document.
class CompactJsonWriter {
public:
    explicit CompactJsonWriter(const ByteSink& sink) : m_sink(sink) {}

    void put(std::string_view text)
    {
        char* out = room(text.size());
        std::memcpy(out, text.data(), text.size());
        m_used += text.size();
    }

    void putInteger(std::int64_t value)
    {
        char* out = room(24);
        m_used = size_t(std::to_chars(out, out + 24, value).ptr - m_buffer.data());
    }

    // False for a number JSON cannot hold; nothing is written then.
    bool putNumber(double value)
    {
        if (!std::isfinite(value))
            return false;
        char* out = room(32);
        m_used = size_t(std::to_chars(out, out + 32, value).ptr - m_buffer.data());
        return true;
    }

    // A JSON string literal, UTF-8 encoded.
    void putString(const QString& text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        // The worst case: six bytes for each UTF-16 unit (\u00XX), and the quotes.
        char* out = room(6 * size_t(text.size()) + 2);
        char* const start = out;
        *out++ = '"';
        const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
        const char16_t* const end = p + text.size();
        while (p < end) {
            char32_t c = *p++;
            if (c < 0x80) {
                if (c >= 0x20 && c != '"' && c != '\\') {
                    *out++ = char(c);
                    continue;
                }
                *out++ = '\\';
                switch (c) {
                case '"':
                case '\\':
                    *out++ = char(c);
                    break;
                case '\n':
                    *out++ = 'n';
                    break;
                case '\r':
                    *out++ = 'r';
                    break;
                case '\t':
                    *out++ = 't';
                    break;
                default:
                    *out++ = 'u';
                    *out++ = '0';
                    *out++ = '0';
                    *out++ = hex[c >> 4];
                    *out++ = hex[c & 15];
                }
                continue;
            }
            if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
            else if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD; // a lone surrogate has no UTF-8 form
            if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *out++ = char(0xE0 | (c >> 12));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else {
                *out++ = char(0xF0 | (c >> 18));
                *out++ = char(0x80 | ((c >> 12) & 0x3F));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            }
        }
        *out++ = '"';
        m_used += size_t(out - start);
    }

    bool flush()
    {
        if (m_ok && m_used > 0)
            m_ok = m_sink(m_buffer.data(), m_used);
        m_used = 0;
        return m_ok;
    }

private:
    char* room(size_t n)
    {
        if (m_used + n > m_buffer.size()) {
            flush();
            if (n > m_buffer.size())
                m_buffer.resize(n);
        }
        return m_buffer.data() + m_used;
    }

    const ByteSink& m_sink;
    std::vector<char> m_buffer = std::vector<char>(size_t(1) << 18);
    size_t m_used = 0;
    bool m_ok = true;
};

// The index as one compact JSON object from video key to PrintEntry; false when an entry holds
// a number JSON cannot hold or the sink failed.
bool encodePrintsTo(const QHash<QString, PrintEntry>& prints, const ByteSink& sink)
{
    CompactJsonWriter out(sink);
    out.put("{");
    bool first = true;
    for (auto it = prints.cbegin(); it != prints.cend(); ++it) {
        const PrintEntry& entry = it.value();
        out.put(first ? "" : ",");
        first = false;
        out.putString(it.key());
        out.put(":{\"size\":");
        out.putInteger(entry.size);
        out.put(",\"mtime\":");
        if (!out.putNumber(entry.mtime))
            return false;
        out.put(",\"fp\":");
        out.putString(entry.fp);
        if (entry.full) {
            out.put(",\"full\":");
            out.putString(*entry.full);
        }
        out.put(",\"seen\":");
        if (!out.putNumber(entry.seen))
            return false;
        out.put("}");
    }
    out.put("}");
    return out.flush();
}

} // namespace

QString Library::printsPath() const
{
    return m_support + QLatin1Char('/') + QLatin1String(printsFileName);
}

void Library::setPrints(QHash<QString, PrintEntry> value)
{
    m_prints = std::move(value);
    emit printsChanged();
}

void Library::schedulePrintsSave()
{
    m_printsDirty = true;
    if (!m_printsSave) {
        // Owned by the library: a library that is gone writes nothing.
        m_printsSave = new QTimer(this);
        m_printsSave->setSingleShot(true);
        m_printsSave->setInterval(printsSaveDelayMs);
        connect(m_printsSave, &QTimer::timeout, this, &Library::savePrints);
    }
    m_printsSave->start(); // a restart cancels the pending write
}

bool Library::printsSavePending() const
{
    return m_printsSave && m_printsSave->isActive();
}

void Library::savePrints()
{
    if (m_printsSave)
        m_printsSave->stop();
    if (!m_printsDirty)
        return;
    // A failed write is not retried: the index is written again after its next change.
    m_printsDirty = false;

    if (m_prints.size() > printsCap) {
        // The most recently seen entries stay; among equal times the map's own order decides.
        std::vector<std::pair<double, QString>> bySeen;
        bySeen.reserve(size_t(m_prints.size()));
        for (auto it = m_prints.cbegin(); it != m_prints.cend(); ++it)
            bySeen.emplace_back(it.value().seen, it.key());
        std::stable_sort(bySeen.begin(), bySeen.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const size_t excess = bySeen.size() - size_t(printsCap);
        for (size_t i = 0; i < excess; ++i)
            m_prints.remove(bySeen[i].second);
        emit printsChanged();
    }

    writeFileAtomically(printsPath(),
                        [this](const ByteSink& sink) { return encodePrintsTo(m_prints, sink); });
}

void Library::invalidateDupeCaches()
{
    m_dupeCache.reset();
    m_dupeGroupsCache.reset();
    m_dupeGroupCountKnown = false;
    ++m_indexRevision;
    emit indexRevisionChanged();
}

const QList<QStringList>& Library::dupeGroups() const
{
    if (!m_dupeGroupsCache || m_dupeGroupsRevision != m_indexRevision) {
        m_dupeGroupsCache = duplicateGroups(m_prints, false);
        m_dupeGroupsRevision = m_indexRevision;
    }
    return *m_dupeGroupsCache;
}

int Library::countDupeGroups() const
{
    if (!m_dupeGroupCountKnown) {
        const QList<QStringList>& groups = dupeGroups();
        m_dupeGroupCount = int(std::count_if(groups.begin(), groups.end(),
                                             [](const QStringList& group) { return group.size() >= 2; }));
        m_dupeGroupCountKnown = true;
    }
    return m_dupeGroupCount;
}

const QHash<QString, QStringList>& Library::dupeIndex() const
{
    if (m_dupeCache)
        return *m_dupeCache;
    QHash<QString, QStringList> index;
    for (const QStringList& group : dupeGroups()) {
        QStringList kept;
        for (const QString& key : group)
            if (!m_sparedDupes.contains(key))
                kept.append(key);
        if (kept.size() < 2)
            continue;
        for (const QString& key : std::as_const(kept)) {
            QStringList others = kept;
            others.removeAll(key);
            index.insert(key, others);
        }
    }
    m_dupeCache = std::move(index);
    return *m_dupeCache;
}

QStringList Library::listDuplicatesOf(const QString& path) const
{
    return dupeIndex().value(videoKey(path));
}

DupeScan Library::addScan(const QStringList& folders, const std::optional<QString>& name)
{
    DupeScan scan;
    scan.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    scan.name = name ? *name : defaultScanName(folders);
    scan.folders = folders;
    m_scans.append(scan);
    m_scanId = scan.id;
    emit scansChanged();
    saveState();
    return scan;
}

void Library::removeScan(const QString& id)
{
    if (id == DupeScan::builtIn().id)
        return;
    m_scans.removeIf([&](const DupeScan& scan) { return scan.id == id; });
    if (m_scanId == id)
        m_scanId = DupeScan::builtIn().id;
    emit scansChanged();
    saveState();
}

void Library::updateScan(const DupeScan& scan)
{
    auto it =
        std::find_if(m_scans.begin(), m_scans.end(), [&](const DupeScan& s) { return s.id == scan.id; });
    if (it == m_scans.end())
        return;
    *it = scan;
    emit scansChanged();
    saveState();
}

std::optional<DupeScan> Library::currentScan() const
{
    if (!m_scanId)
        return std::nullopt;
    for (const DupeScan& scan : m_scans)
        if (scan.id == *m_scanId)
            return scan;
    return std::nullopt;
}

} // namespace brc
