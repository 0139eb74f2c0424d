#include "TranscriptIndex.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <unordered_set>

namespace brc {

namespace {

constexpr size_t unit = sizeof(quint64);
// How far ahead of its use a line is asked of memory.
constexpr size_t lookAhead = 8;

// The name as a string that holds no count of its own: its characters are kept, once per name,
// for the life of the process. Every line found carries its path, language and source; copying
// a counted string into each would raise a count in the name's own allocation, a locked
// instruction that waits for its cache miss, once per line. The names are the few thousand paths
// that have transcripts, so keeping them costs little.
QString lastingName(const QString& name)
{
    if (name.isEmpty())
        return name;
    static std::mutex lock;
    static auto* names = new QSet<QString>(); // never freed: lines found may outlive any store
    std::lock_guard guard(lock);
    if (const auto found = names->constFind(name); found != names->cend())
        return *found;
    auto* characters = new char16_t[size_t(name.size()) + 1];
    std::copy_n(name.utf16(), name.size() + 1, characters);
    const QString lasting = QString::fromRawData(reinterpret_cast<const QChar*>(characters), name.size());
    names->insert(lasting);
    return lasting;
}

// The texts of the lines found, decoded into one allocation that each text holds a count of:
// one allocation for a search instead of one per line. Each text is followed by a null, as every
// string Qt allocates is.
class SharedTexts {
public:
    explicit SharedTexts(qsizetype units)
    {
        auto [header, data] = QTypedArrayData<char16_t>::allocate(units);
        m_header = header;
        m_next = data;
    }
    ~SharedTexts()
    {
        // The strings made hold one count each; the one the allocation started with goes here.
        if (m_header && !m_header->deref())
            QTypedArrayData<char16_t>::deallocate(m_header);
    }
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;

    QString text(std::string_view utf8)
    {
        if (!m_header)
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        char16_t* start = m_next;
        m_next = reinterpret_cast<char16_t*>(m_decoder.appendToBuffer(
            reinterpret_cast<QChar*>(start), QByteArrayView(utf8.data(), utf8.size())));
        *m_next++ = u'\0';
        m_header->ref();
        return QString(QString::DataPointer(m_header, start, m_next - 1 - start));
    }

private:
    QTypedArrayData<char16_t>* m_header = nullptr;
    char16_t* m_next = nullptr;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
};

} // namespace

TranscriptIndex::TranscriptIndex(std::unique_ptr<WordSplitter> splitter) : m_splitter(std::move(splitter)) {}

quint32 TranscriptIndex::nameId(const QString& name)
{
    const auto found = m_nameIds.constFind(name);
    if (found != m_nameIds.cend())
        return *found;
    const quint32 id = quint32(m_names.size());
    const QString lasting = lastingName(name);
    m_names.append(lasting);
    m_nameIds.insert(lasting, id);
    return id;
}

std::optional<TranscriptIndex::Place> TranscriptIndex::Blocks::take(Place size)
{
    if (size > units)
        return std::nullopt;
    if (m_blocks.empty() || units - m_used.back() < size) {
        if (m_blocks.size() == (size_t(1) << (32 - bits)))
            return std::nullopt;
        // Left unfilled: only the room lines take is ever touched, and so made resident.
        std::unique_ptr<quint64[]> block(new (std::nothrow) quint64[units]);
        if (!block)
            return std::nullopt;
        m_blocks.push_back(std::move(block));
        m_used.push_back(0);
    }
    const Place place = Place((m_blocks.size() - 1) << bits) | m_used.back();
    m_used.back() += size;
    return place;
}

void TranscriptIndex::Blocks::shrink(size_t block, Place kept)
{
    m_used[block] = kept;
    if (kept == 0 && block + 1 < m_blocks.size())
        m_blocks[block].reset();
}

TranscriptIndex::Record TranscriptIndex::recordAt(Place place) const
{
    Record record;
    std::memcpy(&record, m_lines.at(place), sizeof record);
    return record;
}

std::string_view TranscriptIndex::textAt(Place place, const Record& record) const
{
    return {reinterpret_cast<const char*>(m_lines.at(place)) + sizeof(Record), record.textSize};
}

TranscriptIndex::Place TranscriptIndex::length(const Record& record)
{
    return Place((sizeof(Record) + record.textSize + unit - 1) / unit);
}

bool TranscriptIndex::add(qint64 id, quint32 path, double start, double end, std::string_view text,
                          quint32 language, quint32 source)
{
    if (text.size() > size_t(Blocks::units) * unit)
        return false;
    const Record record{id, start, end, path, language, source, quint32(text.size()), 0};
    const std::optional<Place> place = m_lines.take(length(record));
    if (!place)
        return false;
    char* at = reinterpret_cast<char*>(m_lines.at(*place));
    std::memcpy(at, &record, sizeof record);
    std::memcpy(at + sizeof record, text.data(), text.size());
    ++m_count;
    if (path >= m_pathLines.size())
        m_pathLines.resize(size_t(path) + 1);
    m_pathLines[path].push_back(*place);
    if (m_droppedUnits.size() < m_lines.count())
        m_droppedUnits.resize(m_lines.count(), 0);
    m_splitter->split(text, false, [&](std::string_view word) {
        std::vector<Place>& places = m_postings[std::string(word)];
        if (places.empty() || places.back() != *place)
            places.push_back(*place);
        return true;
    });
    return true;
}

void TranscriptIndex::removePath(const QString& path)
{
    const auto found = m_nameIds.constFind(path);
    if (found == m_nameIds.cend() || *found >= m_pathLines.size())
        return;
    std::vector<Place> places = std::move(m_pathLines[*found]);
    m_pathLines[*found] = {};
    std::vector<size_t> touched;
    for (const Place place : places) {
        Record record = recordAt(place);
        if (record.dropped)
            continue;
        record.dropped = 1;
        std::memcpy(m_lines.at(place), &record, sizeof record);
        ++m_dropped;
        const size_t block = place >> Blocks::bits;
        m_droppedUnits[block] += length(record);
        if (touched.empty() || touched.back() != block)
            touched.push_back(block);
    }
    // A block whose lines are half dropped is packed again; the rest keep their dropped lines,
    // which searches pass over.
    for (const size_t block : touched)
        if (m_droppedUnits[block] * 2 > m_lines.used(block))
            compactBlock(block);
}

void TranscriptIndex::compactBlock(size_t block)
{
    // The kept lines slide down over the dropped ones in order: places stay ascending and within
    // the block, so every list changes only in the block's stretch of it.
    const Place first = Place(block << Blocks::bits);
    std::vector<std::pair<Place, Place>> moved; // old place → new, of every kept line
    std::unordered_set<std::string> words;      // of every line of the block, kept or dropped
    Place to = 0;
    qint64 removed = 0;
    for (Place offset = 0; offset < m_lines.used(block);) {
        const Place place = first | offset;
        const Record record = recordAt(place);
        const Place size = length(record);
        m_splitter->split(textAt(place, record), false, [&](std::string_view word) {
            words.emplace(word);
            return true;
        });
        if (record.dropped) {
            ++removed;
        } else {
            if (to != offset)
                std::memmove(m_lines.at(first | to), m_lines.at(place), size_t(size) * unit);
            moved.emplace_back(place, first | to);
            to += size;
        }
        offset += size;
    }
    m_lines.shrink(block, to);
    m_droppedUnits[block] = 0;
    m_count -= removed;
    m_dropped -= removed;

    const auto renumber = [&](std::vector<Place>& places) {
        const auto begin = std::lower_bound(places.begin(), places.end(), first);
        const auto end = std::lower_bound(begin, places.end(), first + Blocks::units);
        auto out = begin;
        auto from = moved.cbegin();
        for (auto it = begin; it != end; ++it) {
            from = std::lower_bound(from, moved.cend(), *it,
                                    [](const std::pair<Place, Place>& a, Place b) { return a.first < b; });
            if (from != moved.cend() && from->first == *it)
                *out++ = from->second;
        }
        places.erase(out, end);
    };
    for (const std::string& word : words)
        if (const auto found = m_postings.find(word); found != m_postings.end()) {
            renumber(found->second);
            if (found->second.empty())
                m_postings.erase(found);
        }
    // The kept lines' paths: each video's lines sit together, so few lists are renumbered.
    std::vector<quint32> paths;
    for (const auto& [from, at] : moved) {
        const quint32 path = recordAt(at).path;
        if (paths.empty() || paths.back() != path)
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const quint32 path : paths)
        renumber(m_pathLines[path]);
}

bool TranscriptIndex::holdsPhrase(std::string_view text, const std::vector<std::string>& phrase) const
{
    // The phrase's words in a row: `open` holds bit k while the words so far end with the
    // phrase's first k words.
    if (phrase.size() >= 64)
        return false; // never typed; a longer phrase could not be followed by one word of bits
    bool found = false;
    quint64 open = 0;
    m_splitter->split(text, false, [&](std::string_view word) {
        quint64 next = 0;
        const quint64 starts = open | 1; // any word may begin the phrase
        for (size_t k = 0; k < phrase.size(); ++k)
            if ((starts >> k & 1) && word == phrase[k])
                next |= quint64(1) << (k + 1);
        open = next;
        found = (open >> phrase.size()) & 1;
        return !found;
    });
    return found;
}

QList<TranscriptLine> TranscriptIndex::search(const QStringList& pieces, qint64 limit,
                                              const QStringList& excludedPaths) const
{
    // A piece without a word asks for nothing, as an empty phrase does in the full-text table.
    std::vector<std::vector<std::string>> phrases;
    for (const QString& piece : pieces) {
        std::vector<std::string> words = m_splitter->words(piece.toUtf8().toStdString(), true);
        if (!words.empty())
            phrases.push_back(std::move(words));
    }
    if (phrases.empty() || limit < 1)
        return {};

    // The lines holding every word: the shortest list, thinned by each other one.
    std::vector<const std::vector<Place>*> lists;
    for (const auto& phrase : phrases)
        for (const std::string& word : phrase) {
            const auto found = m_postings.find(word);
            if (found == m_postings.end())
                return {};
            lists.push_back(&found->second);
        }
    std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
    std::span<const Place> candidates = *lists.front();
    std::vector<Place> common;
    if (lists.size() > 1) {
        common.assign(candidates.begin(), candidates.end());
        for (size_t i = 1; i < lists.size() && !common.empty(); ++i) {
            const std::vector<Place>& other = *lists[i];
            auto from = other.begin();
            std::erase_if(common, [&](Place place) {
                from = std::lower_bound(from, other.end(), place);
                return from == other.end() || *from != place;
            });
        }
        candidates = common;
    }

    QSet<quint32> excluded;
    for (const QString& path : excludedPaths)
        if (const auto found = m_nameIds.constFind(path); found != m_nameIds.cend())
            excluded.insert(*found);
    // What ordering and the rows' prefetching need, so that sorting moves little.
    struct Hit {
        double start;
        qint64 id;
        Place place;
        quint32 path;
    };
    std::vector<Hit> hits;
    hits.reserve(candidates.size());
    qsizetype textBytes = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i + lookAhead < candidates.size())
            __builtin_prefetch(m_lines.at(candidates[i + lookAhead]));
        const Place place = candidates[i];
        const Record record = recordAt(place);
        if (record.dropped || excluded.contains(record.path))
            continue;
        if (std::all_of(phrases.begin(), phrases.end(), [&](const std::vector<std::string>& phrase) {
                return phrase.size() < 2 || holdsPhrase(textAt(place, record), phrase);
            })) {
            hits.push_back(Hit{record.start, record.id, place, record.path});
            textBytes += qsizetype(record.textSize) + 1;
        }
    }
    const auto earlier = [](const Hit& a, const Hit& b) {
        return a.start != b.start ? a.start < b.start : a.id < b.id;
    };
    const size_t kept = size_t(std::min<qint64>(limit, qint64(hits.size())));
    if (kept < hits.size())
        std::partial_sort(hits.begin(), hits.begin() + qsizetype(kept), hits.end(), earlier);
    else
        std::sort(hits.begin(), hits.end(), earlier);

    if (kept == 0)
        return {};
    if (kept < hits.size()) {
        textBytes = 0;
        for (size_t i = 0; i < kept; ++i)
            textBytes += qsizetype(recordAt(hits[i].place).textSize) + 1;
    }
    // Decoded UTF-8 takes no more UTF-16 units than it has bytes.
    SharedTexts texts(textBytes + 1);
    // The lines and the paths' entries are asked of memory well ahead, so that the rows' misses
    // overlap instead of following one another.
    const auto pathEntry = [&](size_t i) { return &m_names[hits[i].path]; };
    QList<TranscriptLine> lines;
    lines.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i) {
        if (i + 2 * lookAhead < kept) {
            const char* ahead = reinterpret_cast<const char*>(m_lines.at(hits[i + 2 * lookAhead].place));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(pathEntry(i + 2 * lookAhead));
        }
        const Record record = recordAt(hits[i].place);
        const std::string_view text = textAt(hits[i].place, record);
        lines.append(TranscriptLine{record.id, m_names.at(record.path), record.start, record.end,
                                    texts.text(text), m_names.at(record.language),
                                    m_names.at(record.source)});
    }
    return lines;
}

} // namespace brc
