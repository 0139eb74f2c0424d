#pragma once
// City and country names of GPS positions, for the city and country rules. One instance serves
// the whole process; it asks a geocoder (the offline GeoNames table) and keeps every answer in
// memory by a rounded position: a country by its half-degree cell, a city by its hundredth of a
// degree, and the city cells that have no city ("barren"), so videos taken at a few places cost a
// few lookups. One caller at a time: the caches sit behind one lock.
//
// The geocoder is local: it needs no spacing between requests and never refuses a caller, so
// there is no waiting and no pause after a refusal.

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace brc {

class PlaceIndex;

// What the geocoder knows of a position.
struct Placemark {
    std::optional<QString> locality; // the town or city
    std::optional<QString> country;  // the country's name, not its code
};

// A city counts when the nearest place lies within this distance, a country within the other.
inline constexpr double cityRadiusKm = 25;
inline constexpr double countryRadiusKm = 150;

// The placemark of a position in a table: the nearest place's name within cityRadiusKm and its
// country's name (iso-codes, else the table's own) within countryRadiusKm; none farther out.
std::optional<Placemark> placemarkFromIndex(const PlaceIndex& index, double latitude, double longitude);

class PlaceNames {
public:
    // The placemark of a position, or none when the geocoder has nothing there.
    using Geocoder = std::function<std::optional<Placemark>(double latitude, double longitude)>;

    explicit PlaceNames(Geocoder geocoder);

    // The one instance of the process, over the GeoNames table.
    static PlaceNames& shared();

    // "%.2f,%.2f" of the position; and of the position rounded to the half degree, "%.1f,%.1f".
    static QString cityKey(double latitude, double longitude);
    static QString countryKey(double latitude, double longitude);

    // (city, country) of a position; the city only when `wantCity`. Answers from the caches when
    // they know the country and, for a wanted city, the city or that there is none; otherwise asks
    // the geocoder and caches what it found (also the city when it was not wanted).
    std::pair<std::optional<QString>, std::optional<QString>> lookup(bool wantCity, double latitude,
                                                                     double longitude);

    // How many times the geocoder was asked (for tests).
    int requests() const;

private:
    Geocoder m_geocoder;
    mutable QMutex m_lock;
    QHash<QString, QString> m_cities;
    QHash<QString, QString> m_countries;
    QSet<QString> m_barren;
    int m_requests = 0;
};

} // namespace brc
