#pragma once
// An offline table of populated places searched by nearest neighbour: each place is a point on
// the unit sphere, kept in a k-d tree, so the nearest place to a position is found in about a
// microsecond. The program's table is GeoNames' cities (Debian's libgeonames: the cities of
// 15,000 people or more and every capital; CC-BY-4.0, geonames.org). Reading the table out of
// libgeonames takes a tenth of a second or more, so the built tree is kept in the user's cache
// folder and read from there by later runs while the table stays the same.
// Immutable after it is built: any number of threads may search it at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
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

    // The GeoNames cities, on first use read from the kept copy or else from libgeonames
    // (thread-safe).
    static const PlaceIndex& geoNames();

    // The index as a file of its own, tied to `table` (what tells one version of the source table
    // from another): the built tree, names and country names as they are held, with a checksum.
    QByteArray toBytes(QByteArrayView table) const;
    // The hash such a file ends with, of all the bytes before it.
    static QByteArray keptChecksum(QByteArrayView body);
    // The index such a file holds; none when the file is not one, is damaged or cut short, or
    // was made from another table.
    static std::optional<PlaceIndex> fromBytes(QByteArrayView bytes, QByteArrayView table);
    // The index kept at `path` for `table`; when there is none there (or it does not read),
    // `build()`'s, which is then kept at `path` for the next run. A copy that cannot be kept
    // costs only the next run's build.
    static PlaceIndex keptAt(const QString& path, QByteArrayView table,
                             const std::function<PlaceIndex()>& build);

    // The distance along the earth's surface between two positions, in kilometres.
    static double surfaceKm(double latitude1, double longitude1, double latitude2, double longitude2);

private:
    // Every city of libgeonames, read out of the library.
    static PlaceIndex buildFromGeoNames();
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
