/*
 * Finds the named place nearest to a latitude and longitude. Places become points on the unit
 * sphere in a flat node array that build orders into an implicit k-d tree, and search walks the
 * same halves again, comparing squared straight-line chords, which rank places just as surface
 * distance does. Names lie end to end in one byte array that nodes refer to by offset, so nodes
 * can be reordered freely. Points are appended first and finish orders them once; lookups rely on
 * that order. The shared index from geoNames is read back from a cache file when that file matches
 * the installed geonames library, and is otherwise built and written there.
 */
#include "PlaceIndex.h"

#include "library/JsonFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <numbers>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <geonames/geonames.h>
#pragma pop_macro("signals")

namespace brc {

namespace {

// Ranges this short are searched point by point.
constexpr size_t leafSize = 8;

// Latitude 0, longitude 0 gives (1, 0, 0) and latitude 90 gives (0, 0, 1). Longitudes 180 and -180
// land on the same point up to rounding, so the date line and the poles need no special case in
// the search.
void toUnitVector(double latitude, double longitude, double out[3])
{
    const double lat = latitude * std::numbers::pi / 180;
    const double lon = longitude * std::numbers::pi / 180;
    out[0] = std::cos(lat) * std::cos(lon);
    out[1] = std::cos(lat) * std::sin(lon);
    out[2] = std::sin(lat);
}

// A chord c of the unit sphere spans the angle 2·asin(c / 2): a chord of 1 is 60 degrees, a chord
// of 2 half the way round. The min keeps a chord that rounding pushed just above 2 from making
// asin return NaN.
double chordToKm(double chord)
{
    return 2 * PlaceIndex::earthRadiusKm * std::asin(std::min(1.0, chord / 2));
}

// The kept index: this mark, the table's stamp, the counts, the nodes field by field, the names,
// the country names ("code<TAB>name<LF>" each) and a hash of all that comes before it. Native byte
// order: the file never leaves the machine that made it.
constexpr char keptMark[8] = {'B', 'R', 'C', 'P', 'L', 'A', 'C', '1'};
// Coordinates, name offset, name length, country and axis: 21 bytes. It must equal what toBytes
// writes per node, because fromBytes checks the file's length with it.
constexpr qsizetype keptNodeBytes = 3 * 4 + 4 + 2 + 2 + 1;
constexpr qsizetype keptChecksumBytes = 20;

} // namespace

// The 160-bit digest is 20 bytes long, which is what keptChecksumBytes counts on.
QByteArray PlaceIndex::keptChecksum(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Blake2b_160);
}

namespace {

// Copies the value's raw bytes, so it suits only plain numbers without padding or pointers.
template <class T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes fields off the front of a byte range; once one does not fit, every later take fails.
class Taker {
public:
    explicit Taker(QByteArrayView bytes) : m_rest(bytes) {}
    // A failed take leaves value as it was, so callers may take several fields in a row and ask
    // ok() once afterwards. T may be an array, as with the two country letters.
    template <class T> bool take(T& value)
    {
        if (!m_ok || m_rest.size() < qsizetype(sizeof value))
            return m_ok = false;
        std::memcpy(&value, m_rest.data(), sizeof value);
        m_rest = m_rest.sliced(sizeof value);
        return true;
    }
    // The result points into the original bytes and lives no longer than they do. The count is
    // compared unsigned before it is narrowed, so a huge count from a file fails instead of
    // turning negative.
    QByteArrayView bytes(quint64 count)
    {
        if (!m_ok || quint64(m_rest.size()) < count) {
            m_ok = false;
            return {};
        }
        const QByteArrayView taken = m_rest.first(qsizetype(count));
        m_rest = m_rest.sliced(qsizetype(count));
        return taken;
    }
    bool ok() const { return m_ok; }
    qsizetype left() const { return m_rest.size(); }

private:
    QByteArrayView m_rest;
    bool m_ok = true;
};

// What tells one libgeonames from another: the library file's place, size, time and inode (the
// table is compiled into the library). Asking the library itself anything would unpack the whole
// table, which is what the kept index saves. Empty when the library file cannot be found.
QByteArray geoNamesTableStamp()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&geonames_get_n_cities), &info) || !info.dli_fname)
        return {};
    const QString library = QFile::decodeName(info.dli_fname);
    const auto stamp = fileStampOf(library);
    if (!stamp)
        return {};
    return QFile::encodeName(library) + '|' + QByteArray::number(stamp->size) + '|' +
           QByteArray::number(stamp->modifiedNs) + '|' + QByteArray::number(stamp->inode);
}

} // namespace

PlaceIndex::PlaceIndex(const QList<Place>& places, QHash<QString, QString> countryNames)
    : m_countryNames(std::move(countryNames))
{
    m_nodes.reserve(size_t(places.size()));
    for (const Place& place : places)
        append(place.name.toUtf8(), place.countryCode.toLatin1(), place.latitude, place.longitude);
    finish();
}

// A place with a non-finite coordinate is dropped, because NaN would break the ordering in build.
// The name is cut to 65535 bytes to fit the 16-bit length, and a short country code is padded with
// blanks that countryCode trims off again.
void PlaceIndex::append(QByteArrayView name, QByteArrayView code, double latitude, double longitude)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return;
    double v[3];
    toUnitVector(latitude, longitude, v);
    const QByteArrayView kept = name.first(std::min<qsizetype>(name.size(), 0xFFFF));
    Node node{float(v[0]),
              float(v[1]),
              float(v[2]),
              std::uint32_t(m_names.size()),
              std::uint16_t(kept.size()),
              {code.size() > 0 ? code[0] : ' ', code.size() > 1 ? code[1] : ' '},
              0};
    // Comes after the node is made, since the node's offset is the size of the names before this
    // one is added.
    m_names.append(kept);
    m_nodes.push_back(node);
}

void PlaceIndex::finish()
{
    m_names.squeeze();
    build(0, m_nodes.size());
}

// Puts the median of [lo, hi) in the middle, with no larger coordinate before it and no smaller
// one after it, then does the same for both halves. Twenty nodes split at 10 into [0, 10) and [11,
// 20); the first splits again at 5, and the pieces left, of 5, 4, 4 and 4 nodes, stay unordered.
void PlaceIndex::build(size_t lo, size_t hi)
{
    if (hi - lo <= leafSize)
        return;
    // Split on the axis along which the range spreads most.
    float low[3] = {2, 2, 2}, high[3] = {-2, -2, -2};
    for (size_t i = lo; i < hi; ++i) {
        const float p[3] = {m_nodes[i].x, m_nodes[i].y, m_nodes[i].z};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis])
            axis = a;
    const auto coordinate = [axis](const Node& n) { return axis == 0 ? n.x : axis == 1 ? n.y : n.z; };
    // search works out the same middle and stops at the same leafSize. Changing either also calls
    // for a new keptMark, since kept files hold nodes in this order and the table's stamp does not
    // notice such a change.
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(m_nodes.begin() + lo, m_nodes.begin() + mid, m_nodes.begin() + hi,
                     [&](const Node& a, const Node& b) { return coordinate(a) < coordinate(b); });
    m_nodes[mid].axis = std::uint8_t(axis);
    build(lo, mid);
    build(mid + 1, hi);
}

// Descends first into the half that holds q, so that bestChord2 shrinks early and the other half
// can often be skipped. The strict comparison keeps the first of several equally near nodes it
// meets.
void PlaceIndex::search(size_t lo, size_t hi, const double q[3], size_t& best, double& bestChord2) const
{
    const auto consider = [&](size_t i) {
        const Node& n = m_nodes[i];
        const double dx = q[0] - n.x, dy = q[1] - n.y, dz = q[2] - n.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < bestChord2) {
            bestChord2 = d2;
            best = i;
        }
    };
    if (hi - lo <= leafSize) {
        for (size_t i = lo; i < hi; ++i)
            consider(i);
        return;
    }
    const size_t mid = lo + (hi - lo) / 2;
    const Node& split = m_nodes[mid];
    const double along = split.axis == 0 ? split.x : split.axis == 1 ? split.y : split.z;
    // The signed distance from q to the splitting plane. Nothing beyond the plane is nearer than
    // that: with diff 0.1 and bestChord2 0.004, the far half starts at 0.01 and is skipped.
    const double diff = q[split.axis] - along;
    consider(mid);
    if (diff < 0) {
        search(lo, mid, q, best, bestChord2);
        if (diff * diff < bestChord2)
            search(mid + 1, hi, q, best, bestChord2);
    } else {
        search(mid + 1, hi, q, best, bestChord2);
        if (diff * diff < bestChord2)
            search(lo, mid, q, best, bestChord2);
    }
}

std::optional<PlaceIndex::Nearest> PlaceIndex::nearest(double latitude, double longitude) const
{
    if (m_nodes.empty() || !std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    double q[3];
    toUnitVector(latitude, longitude, q);
    size_t best = 0;
    double bestChord2 = 5; // above the largest possible, 4
    search(0, m_nodes.size(), q, best, bestChord2);
    return Nearest{qsizetype(best), chordToKm(std::sqrt(bestChord2))};
}

// Measures every node without using the tree order, so it can check nearest. Both give the same
// distance, but among equally near places they may pick different indexes.
std::optional<PlaceIndex::Nearest> PlaceIndex::nearestByScan(double latitude, double longitude) const
{
    if (m_nodes.empty() || !std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    double q[3];
    toUnitVector(latitude, longitude, q);
    size_t best = 0;
    double bestChord2 = 5;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const Node& n = m_nodes[i];
        const double dx = q[0] - n.x, dy = q[1] - n.y, dz = q[2] - n.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < bestChord2) {
            bestChord2 = d2;
            best = i;
        }
    }
    return Nearest{qsizetype(best), chordToKm(std::sqrt(bestChord2))};
}

// The index is not checked: it must come from a lookup on this same index, as positions change
// when the nodes are ordered.
QString PlaceIndex::name(qsizetype index) const
{
    const Node& n = m_nodes[size_t(index)];
    return QString::fromUtf8(m_names.constData() + n.nameOffset, n.nameBytes);
}

QString PlaceIndex::countryCode(qsizetype index) const
{
    const Node& n = m_nodes[size_t(index)];
    return QString::fromLatin1(n.country, 2).trimmed();
}

// An estimate that counts reserved capacity, not just the part in use.
size_t PlaceIndex::memoryBytes() const
{
    size_t bytes = sizeof(*this) + m_nodes.capacity() * sizeof(Node) + size_t(m_names.capacity());
    for (auto it = m_countryNames.cbegin(); it != m_countryNames.cend(); ++it)
        bytes += size_t(it.key().capacity() + it.value().capacity()) * sizeof(QChar) + 32;
    return bytes;
}

double PlaceIndex::surfaceKm(double latitude1, double longitude1, double latitude2, double longitude2)
{
    double a[3], b[3];
    toUnitVector(latitude1, longitude1, a);
    toUnitVector(latitude2, longitude2, b);
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return chordToKm(std::sqrt(dx * dx + dy * dy + dz * dz));
}

QByteArray PlaceIndex::toBytes(QByteArrayView table) const
{
    QByteArray countries;
    for (auto it = m_countryNames.cbegin(); it != m_countryNames.cend(); ++it)
        countries += it.key().toUtf8() + '\t' + it.value().toUtf8() + '\n';
    QByteArray out;
    // The 32 is the four 8-byte counts: table, nodes, names and countries.
    out.reserve(qsizetype(sizeof keptMark) + 32 + table.size() + qsizetype(m_nodes.size()) * keptNodeBytes +
                m_names.size() + countries.size() + keptChecksumBytes);
    out.append(keptMark, sizeof keptMark);
    put(out, quint64(table.size()));
    out.append(table);
    put(out, quint64(m_nodes.size()));
    put(out, quint64(m_names.size()));
    put(out, quint64(countries.size()));
    // Written field by field, so that padding inside Node never reaches the file or its checksum.
    for (const Node& n : m_nodes) {
        put(out, n.x);
        put(out, n.y);
        put(out, n.z);
        put(out, n.nameOffset);
        put(out, n.nameBytes);
        out.append(n.country, 2);
        put(out, n.axis);
    }
    out.append(m_names);
    out.append(countries);
    out.append(keptChecksum(out));
    return out;
}

// Gives nothing unless the checksum, mark, table stamp and counts all match, and keptAt then
// builds afresh. Everything kept is copied out of the bytes, so the caller may release them
// afterwards.
std::optional<PlaceIndex> PlaceIndex::fromBytes(QByteArrayView bytes, QByteArrayView table)
{
    if (bytes.size() < qsizetype(sizeof keptMark) + keptChecksumBytes)
        return std::nullopt;
    const QByteArrayView body = bytes.first(bytes.size() - keptChecksumBytes);
    if (keptChecksum(body) != bytes.last(keptChecksumBytes))
        return std::nullopt;
    Taker taker(body);
    if (taker.bytes(sizeof keptMark) != QByteArrayView(keptMark, sizeof keptMark))
        return std::nullopt;
    quint64 tableBytes = 0, nodes = 0, names = 0, countries = 0;
    taker.take(tableBytes);
    // The ok() test matters when table is empty: a failed take also returns an empty view, which
    // would compare equal.
    if (taker.bytes(tableBytes) != table || !taker.ok())
        return std::nullopt;
    taker.take(nodes);
    taker.take(names);
    taker.take(countries);
    // The counts must account for exactly what follows them.
    if (!taker.ok() || nodes > quint64(taker.left()) / keptNodeBytes ||
        nodes * keptNodeBytes + names + countries != quint64(taker.left()))
        return std::nullopt;
    // The nodes arrive already ordered with their axes set, so finish is not called again.
    PlaceIndex index({}, {});
    index.m_nodes.resize(size_t(nodes));
    for (Node& n : index.m_nodes) {
        taker.take(n.x);
        taker.take(n.y);
        taker.take(n.z);
        taker.take(n.nameOffset);
        taker.take(n.nameBytes);
        taker.take(n.country);
        taker.take(n.axis);
        // search uses the axis to index a three-element array and name reads at the stored offset,
        // both unchecked, so values out of range must be turned away here.
        if (n.axis > 2 || quint64(n.nameOffset) + n.nameBytes > names || !std::isfinite(n.x) ||
            !std::isfinite(n.y) || !std::isfinite(n.z))
            return std::nullopt;
    }
    index.m_names = taker.bytes(names).toByteArray();
    const QByteArray countryLines = taker.bytes(countries).toByteArray();
    // The piece after the last line feed is empty and has no tab, so it is skipped.
    for (const QByteArray& line : countryLines.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            index.m_countryNames.insert(QString::fromUtf8(line.first(tab)),
                                        QString::fromUtf8(line.sliced(tab + 1)));
    }
    if (!taker.ok())
        return std::nullopt;
    return index;
}

// Any failure to open, map or accept the file leads to a build. A failed write only logs a
// warning: the built index is still returned, and the next call tries again.
PlaceIndex PlaceIndex::keptAt(const QString& path, QByteArrayView table,
                              const std::function<PlaceIndex()>& build)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() > 0)
        if (const uchar* mapped = file.map(0, file.size()))
            if (auto kept = fromBytes(QByteArrayView(mapped, file.size()), table))
                return std::move(*kept);
    file.close();
    PlaceIndex built = build();
    if (const auto failed = writeFileAtomically(path, built.toBytes(table)))
        qWarning("the place index was not kept at %s: %s", qPrintable(path), qPrintable(*failed));
    return built;
}

const PlaceIndex& PlaceIndex::geoNames()
{
    // Initialised once, on first use; other threads calling meanwhile wait for it. Without a stamp
    // a kept file could not be told from an outdated one, so nothing is read or written then.
    static const PlaceIndex index = [] {
        const QByteArray table = geoNamesTableStamp();
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (table.isEmpty() || cache.isEmpty())
            return buildFromGeoNames();
        return keptAt(cache + QStringLiteral("/brindlecast/geonames-cities.places"), table,
                      buildFromGeoNames);
    }();
    return index;
}

PlaceIndex PlaceIndex::buildFromGeoNames()
{
    const gint count = geonames_get_n_cities();
    // The table's UTF-8 goes into the index as it is: no text of it is needed until a
    // lookup names a place.
    PlaceIndex built({}, {});
    // A negative count would become an enormous size_t, hence the max.
    built.m_nodes.reserve(size_t(std::max(0, count)));
    for (gint i = 0; i < count; ++i) {
        GeonamesCity* city = geonames_get_city(i);
        if (!city)
            continue;
        const char* given = geonames_city_get_country_code(city);
        const QByteArray code = QByteArray(given ? given : "").toUpper();
        // The first city of a country supplies its name. A city without a code is still indexed,
        // with a blank country.
        if (!code.isEmpty()) {
            const QString key = QString::fromLatin1(code);
            if (!built.m_countryNames.contains(key))
                built.m_countryNames.insert(key, QString::fromUtf8(geonames_city_get_country(city)));
        }
        const char* name = geonames_city_get_name(city);
        built.append(QByteArrayView(name ? name : ""), code, geonames_city_get_latitude(city),
                     geonames_city_get_longitude(city));
        // append has copied the name by now, so nothing in the index refers to the city any more.
        geonames_city_free(city);
    }
    built.finish();
    return built;
}

} // namespace brc
