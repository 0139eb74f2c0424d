#pragma once
// An offline table of populated places searched by nearest neighbour: each place is a point on
// the unit sphere, kept in a k-d tree, so the nearest place to a position is found in about a
// microsecond. The program's table is GeoNames' cities (Debian's libgeonames: the cities of
// 15,000 people or more and every capital; CC-BY-4.0, geonames.org), read once on first use.
// Immutable after it is built: any number of threads may search it at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace brc {

struct Place {
    QString name;
    QString countryCode; // ISO 3166-1 alpha-2, upper case
    double latitude = 0;
    double longitude = 0;
};

class PlaceIndex {
public:
    // The mean radius of the earth, in kilometres.
    static constexpr double earthRadiusKm = 6371.0088;

    explicit PlaceIndex(const QList<Place>& places, QHash<QString, QString> countryNames = {});

    struct Nearest {
        qsizetype index = -1; // into name() and countryCode()
        double kilometres = 0;
    };
    // The place nearest to the position along the earth's surface; none when the table is empty
    // or the position is not a number.
    std::optional<Nearest> nearest(double latitude, double longitude) const;
    // The same answer found by checking every place (for tests and benchmarks).
    std::optional<Nearest> nearestByScan(double latitude, double longitude) const;

    qsizetype size() const { return qsizetype(m_nodes.size()); }
    QString name(qsizetype index) const;
    QString countryCode(qsizetype index) const;
    // The table's own English name of a country, by code; empty when it has none.
    QString tableCountryName(const QString& code) const { return m_countryNames.value(code); }
    // What the index holds in memory, in bytes (points, names, tree).
    size_t memoryBytes() const;

    // The GeoNames cities, read from libgeonames on first use (thread-safe).
    static const PlaceIndex& geoNames();

    // The distance along the earth's surface between two positions, in kilometres.
    static double surfaceKm(double latitude1, double longitude1, double latitude2, double longitude2);

private:
    struct Node {
        float x, y, z;
        std::uint32_t nameOffset;
        std::uint16_t nameBytes;
        char country[2];
        std::uint8_t axis; // the axis this node splits its range on
    };
    // Adds a place (its name in UTF-8, its country code in upper case); finish() builds the tree.
    void append(QByteArrayView name, QByteArrayView code, double latitude, double longitude);
    void finish();
    void build(size_t lo, size_t hi);
    void search(size_t lo, size_t hi, const double q[3], size_t& best, double& bestChord2) const;

    std::vector<Node> m_nodes;
    QByteArray m_names; // UTF-8, back to back
    QHash<QString, QString> m_countryNames;
};

} // namespace brc
