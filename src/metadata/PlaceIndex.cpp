#include "PlaceIndex.h"

#include <algorithm>
#include <cmath>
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

void toUnitVector(double latitude, double longitude, double out[3])
{
    const double lat = latitude * std::numbers::pi / 180;
    const double lon = longitude * std::numbers::pi / 180;
    out[0] = std::cos(lat) * std::cos(lon);
    out[1] = std::cos(lat) * std::sin(lon);
    out[2] = std::sin(lat);
}

double chordToKm(double chord)
{
    return 2 * PlaceIndex::earthRadiusKm * std::asin(std::min(1.0, chord / 2));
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
    m_names.append(kept);
    m_nodes.push_back(node);
}

void PlaceIndex::finish()
{
    m_names.squeeze();
    build(0, m_nodes.size());
}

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
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(m_nodes.begin() + lo, m_nodes.begin() + mid, m_nodes.begin() + hi,
                     [&](const Node& a, const Node& b) { return coordinate(a) < coordinate(b); });
    m_nodes[mid].axis = std::uint8_t(axis);
    build(lo, mid);
    build(mid + 1, hi);
}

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

const PlaceIndex& PlaceIndex::geoNames()
{
    static const PlaceIndex index = [] {
        const gint count = geonames_get_n_cities();
        // The table's UTF-8 goes into the index as it is: no text of it is needed until a
        // lookup names a place.
        PlaceIndex built({}, {});
        built.m_nodes.reserve(size_t(std::max(0, count)));
        for (gint i = 0; i < count; ++i) {
            GeonamesCity* city = geonames_get_city(i);
            if (!city)
                continue;
            const char* given = geonames_city_get_country_code(city);
            const QByteArray code = QByteArray(given ? given : "").toUpper();
            if (!code.isEmpty()) {
                const QString key = QString::fromLatin1(code);
                if (!built.m_countryNames.contains(key))
                    built.m_countryNames.insert(key, QString::fromUtf8(geonames_city_get_country(city)));
            }
            const char* name = geonames_city_get_name(city);
            built.append(QByteArrayView(name ? name : ""), code, geonames_city_get_latitude(city),
                         geonames_city_get_longitude(city));
            geonames_city_free(city);
        }
        built.finish();
        return built;
    }();
    return index;
}

} // namespace brc
