/*
 * Turns a GPS position into a city and a country name, asking the geocoder only when the caches
 * cannot answer. lookup() makes a fine key for the city and a coarse one for the country, reads
 * the caches under the lock, and otherwise asks the geocoder and stores what came back. The shared
 * instance's geocoder is placemarkFromIndex() over the GeoNames table, which applies the two
 * distance limits.
 */
#include "PlaceNames.h"

#include "CountryNames.h"
#include "PlaceIndex.h"

#include <cmath>

namespace brc {

namespace {

double toHalfDegree(double degrees)
{
    return std::round(degrees * 2) / 2; // halves away from zero
}

std::optional<QString> present(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

} // namespace

std::optional<Placemark> placemarkFromIndex(const PlaceIndex& index, double latitude, double longitude)
{
    const auto nearest = index.nearest(latitude, longitude);
    if (!nearest || nearest->kilometres > countryRadiusKm)
        return std::nullopt;
    Placemark placemark;
    const QString code = index.countryCode(nearest->index);
    QString country = countryName(code);
    if (country.isEmpty())
        country = index.tableCountryName(code);
    if (!country.isEmpty())
        placemark.country = country;
    // The city radius is the smaller one: a nearest place 80 km away still gives its country but
    // no locality.
    if (nearest->kilometres <= cityRadiusKm)
        placemark.locality = index.name(nearest->index);
    return placemark;
}

PlaceNames::PlaceNames(Geocoder geocoder) : m_geocoder(std::move(geocoder)) {}

PlaceNames& PlaceNames::shared()
{
    static PlaceNames names([](double latitude, double longitude) {
        return placemarkFromIndex(PlaceIndex::geoNames(), latitude, longitude);
    });
    return names;
}

QString PlaceNames::cityKey(double latitude, double longitude)
{
    return QString::asprintf("%.2f,%.2f", latitude, longitude);
}

QString PlaceNames::countryKey(double latitude, double longitude)
{
    // Latitude 35.26 doubles to 70.52, rounds to 71 and halves to 35.5, so that cell runs from
    // 35.25 up to just below 35.75.
    return QString::asprintf("%.1f,%.1f", toHalfDegree(latitude), toHalfDegree(longitude));
}

std::pair<std::optional<QString>, std::optional<QString>> PlaceNames::lookup(bool wantCity, double latitude,
                                                                             double longitude)
{
    const QString cityAt = cityKey(latitude, longitude);
    const QString countryAt = countryKey(latitude, longitude);
    QMutexLocker locked(&m_lock);
    std::optional<QString> city0, country0;
    if (const auto it = m_cities.constFind(cityAt); it != m_cities.cend())
        city0 = it.value();
    if (const auto it = m_countries.constFind(countryAt); it != m_countries.cend())
        country0 = it.value();
    // A cached city without a known country is not enough, so the geocoder is asked again.
    if (country0) {
        if (!wantCity)
            return {std::nullopt, country0};
        if (city0)
            return {city0, country0};
        if (m_barren.contains(cityAt))
            return {std::nullopt, country0};
    }

    ++m_requests;
    // Runs with the lock held, and QMutex is not recursive: a geocoder that called back into this
    // object would deadlock.
    const std::optional<Placemark> placemark = m_geocoder(latitude, longitude);
    if (!placemark) {
        // Only the city cell is remembered as empty; the country cell stays open, since another
        // position in it may still find a country.
        m_barren.insert(cityAt);
        return {std::nullopt, country0};
    }
    std::optional<QString> city = present(placemark->locality);
    if (city)
        m_cities.insert(cityAt, *city);
    else
        m_barren.insert(cityAt);
    std::optional<QString> country = present(placemark->country);
    if (country)
        m_countries.insert(countryAt, *country);
    else
        country = country0;
    return {wantCity ? city : std::nullopt, country};
}

int PlaceNames::requests() const
{
    QMutexLocker locked(&m_lock);
    return m_requests;
}

} // namespace brc
