#include "metadata/PlaceNames.h"

#include "metadata/CountryNames.h"
#include "metadata/PlaceIndex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace brc {
namespace {

using Answer = std::pair<std::optional<QString>, std::optional<QString>>;

// A null pointer becomes an absent name, whereas "" would become a present but empty one, and the
// two do not compare equal.
Answer answer(const char* city, const char* country)
{
    return {city ? std::optional<QString>(city) : std::nullopt,
            country ? std::optional<QString>(country) : std::nullopt};
}

TEST(PlaceNames, keysRoundAsTheCachesCountThem)
{
    EXPECT_EQ(PlaceNames::cityKey(35.0116, 135.7681), "35.01,135.77");
    EXPECT_EQ(PlaceNames::countryKey(35.0116, 135.7681), "35.0,136.0");
    EXPECT_EQ(PlaceNames::countryKey(35.2, 135.9), "35.0,136.0");
    EXPECT_EQ(PlaceNames::countryKey(35.25, -135.75), "35.5,-136.0");
    EXPECT_EQ(PlaceNames::cityKey(-33.8688, 151.2093), "-33.87,151.21");
}

// A geocoder that answers from a table of city keys and counts its requests.
struct FakeGeocoder {
    QHash<QString, std::optional<Placemark>> places;
    std::optional<Placemark> operator()(double latitude, double longitude) const
    {
        // QHash::value gives an empty optional for a key that is not in the table, so unlisted
        // places count as unknown. Table keys must carry two decimals, as in "35.20,135.90", or
        // they will not match.
        return places.value(PlaceNames::cityKey(latitude, longitude));
    }
};

PlaceNames namesOver(const QHash<QString, std::optional<Placemark>>& places)
{
    return PlaceNames(FakeGeocoder{places});
}

TEST(PlaceNames, aSecondLookupOfTheSamePlaceIsAnsweredFromTheCaches)
{
    PlaceNames names = namesOver({{"35.01,135.77", Placemark{"Kyoto", "Japan"}}});
    EXPECT_EQ(names.lookup(true, 35.0116, 135.7681), answer("Kyoto", "Japan"));
    EXPECT_EQ(names.lookup(true, 35.0116, 135.7681), answer("Kyoto", "Japan"));
    EXPECT_EQ(names.requests(), 1);
}

// Both points round to the country cell 35.0,136.0, so the second lookup, which wants no city,
// needs no request. The third wants a city, and the cell 35.20,135.90 has not been asked about
// yet, hence request two.
TEST(PlaceNames, aCountryCellIsSharedButACityCellIsNot)
{
    PlaceNames names = namesOver(
        {{"35.01,135.77", Placemark{"Kyoto", "Japan"}}, {"35.20,135.90", Placemark{"Takashima", "Japan"}}});
    names.lookup(true, 35.0116, 135.7681);
    EXPECT_EQ(names.lookup(false, 35.2, 135.9), answer(nullptr, "Japan"));
    EXPECT_EQ(names.requests(), 1);
    EXPECT_EQ(names.lookup(true, 35.2, 135.9), answer("Takashima", "Japan"));
    EXPECT_EQ(names.requests(), 2);
}

// The missing city is remembered too: with the country cached, the second lookup must not ask
// again in the hope of a city.
TEST(PlaceNames, aPlaceWithoutACityIsBarrenOnceItsCountryIsKnown)
{
    PlaceNames names = namesOver({{"35.30,136.10", Placemark{std::nullopt, "Japan"}}});
    EXPECT_EQ(names.lookup(true, 35.3, 136.1), answer(nullptr, "Japan"));
    EXPECT_EQ(names.lookup(true, 35.3, 136.1), answer(nullptr, "Japan"));
    EXPECT_EQ(names.requests(), 1);
}

TEST(PlaceNames, theOpenSeaIsAskedAgainWhileNoCountryIsKnown)
{
    PlaceNames names = namesOver({});
    EXPECT_EQ(names.lookup(true, 0.5, -140.5), answer(nullptr, nullptr));
    EXPECT_EQ(names.lookup(true, 0.5, -140.5), answer(nullptr, nullptr));
    EXPECT_EQ(names.requests(), 2);
}

// A known city alone does not settle a lookup. The country is still open, so the same point costs
// a second request, although the answer stays the same.
TEST(PlaceNames, aCityWithoutCountryLeavesTheCountryCellUncached)
{
    PlaceNames names = namesOver({{"10.00,10.00", Placemark{"Somewhere", std::nullopt}}});
    EXPECT_EQ(names.lookup(true, 10, 10), answer("Somewhere", nullptr));
    EXPECT_EQ(names.lookup(true, 10, 10), answer("Somewhere", nullptr));
    EXPECT_EQ(names.requests(), 2);
}

// The first lookup withholds the city from its caller yet stores it, which is why the second one
// gets Kyoto without another request.
TEST(PlaceNames, aCityIsNeverGivenWhenNotWantedButIsCachedForLater)
{
    PlaceNames names = namesOver({{"35.01,135.77", Placemark{"Kyoto", "Japan"}}});
    EXPECT_EQ(names.lookup(false, 35.0116, 135.7681), answer(nullptr, "Japan"));
    EXPECT_EQ(names.lookup(true, 35.0116, 135.7681), answer("Kyoto", "Japan"));
    EXPECT_EQ(names.requests(), 1);
}

TEST(PlaceIndex, findsTheSameNearestPlaceAsACheckOfEveryPlace)
{
    std::mt19937 random(15);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    QList<Place> places;
    for (int i = 0; i < 3000; ++i)
        places.append(Place{QString::number(i), "XX", latitude(random), longitude(random)});
    // Clustered places, as cities are.
    for (int i = 0; i < 1000; ++i)
        places.append(Place{QString::number(3000 + i), "YY", 35 + latitude(random) / 900,
                            135 + longitude(random) / 900});
    const PlaceIndex index(places);
    ASSERT_EQ(index.size(), places.size());
    for (int q = 0; q < 1000; ++q) {
        // Odd rounds ask anywhere on the globe; even ones stay within 0.225 degrees of latitude
        // and 0.45 of longitude of the cluster's centre, where many places compete closely.
        const double la = q % 2 ? latitude(random) : 35 + latitude(random) / 400;
        const double lo = q % 2 ? longitude(random) : 135 + longitude(random) / 400;
        double best = 1e9;
        for (const Place& p : places)
            best = std::min(best, PlaceIndex::surfaceKm(la, lo, p.latitude, p.longitude));
        const auto found = index.nearest(la, lo);
        ASSERT_TRUE(found);
        EXPECT_NEAR(found->kilometres, best, 1e-3) << la << "," << lo;
        // Each name is the place's position in the list, so it leads back to the right entry even
        // if the index numbers its places differently.
        const Place& chosen = places[index.name(found->index).toInt()];
        // Distances are compared rather than names, since two places within a metre of each other
        // in distance may be chosen either way.
        EXPECT_NEAR(PlaceIndex::surfaceKm(la, lo, chosen.latitude, chosen.longitude), best, 1e-3);
    }
    EXPECT_FALSE(PlaceIndex({}).nearest(1, 2));
    EXPECT_FALSE(index.nearest(std::nan(""), 2));
}

// The names hold a non-ASCII letter so that writing and reading an index also exercises text
// encoding. Codes alternate, YY for even numbers and XX for odd.
QList<Place> scatteredPlaces(int count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    QList<Place> places;
    for (int i = 0; i < count; ++i)
        places.append(Place{QStringLiteral("Stadt %1 ü").arg(i), i % 2 ? "XX" : "YY", latitude(random),
                            longitude(random)});
    return places;
}

// Returns void because the ASSERT macros require it; a failed one leaves this helper but not the
// calling test. Both indexes must hold at least one place.
void expectSameAnswers(const PlaceIndex& a, const PlaceIndex& b)
{
    ASSERT_EQ(a.size(), b.size());
    std::mt19937 random(11);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    for (int q = 0; q < 500; ++q) {
        const double la = latitude(random), lo = longitude(random);
        const auto x = a.nearest(la, lo), y = b.nearest(la, lo);
        ASSERT_TRUE(x && y);
        // Compared exactly, without a tolerance: coordinates read back from bytes must give the
        // very same distance.
        EXPECT_EQ(x->kilometres, y->kilometres);
        EXPECT_EQ(a.name(x->index), b.name(y->index));
        EXPECT_EQ(a.countryCode(x->index), b.countryCode(y->index));
    }
    EXPECT_EQ(b.tableCountryName("XX"), a.tableCountryName("XX"));
    EXPECT_EQ(b.tableCountryName("YY"), a.tableCountryName("YY"));
}

TEST(PlaceIndex, aKeptIndexIsReadBackByTheNextRunInsteadOfBuiltAgain)
{
    QTemporaryDir folder;
    // The "cache" folder does not exist yet, so keptAt has to create it before it can write.
    const QString path = folder.filePath("cache/places");
    const PlaceIndex original(scatteredPlaces(3000),
                              QHash<QString, QString>{{"XX", "Exland"}, {"YY", "Ÿland"}});
    int builds = 0;
    // Counts its calls, which shows whether keptAt read the file or had to build.
    const auto build = [&] {
        ++builds;
        return original;
    };
    const PlaceIndex first = PlaceIndex::keptAt(path, "table 1", build);
    ASSERT_TRUE(QFile::exists(path));
    const PlaceIndex second = PlaceIndex::keptAt(path, "table 1", build);
    EXPECT_EQ(builds, 1) << "the kept index was built again";
    expectSameAnswers(original, second);

    // Another version of the table is built afresh and kept in place of the old one.
    PlaceIndex::keptAt(path, "table 2", build);
    EXPECT_EQ(builds, 2);
    PlaceIndex::keptAt(path, "table 2", build);
    EXPECT_EQ(builds, 2);
}

TEST(PlaceIndex, aDamagedKeptIndexIsNotReadButBuiltAgain)
{
    const PlaceIndex original(scatteredPlaces(500), QHash<QString, QString>{{"XX", "Exland"}});
    const QByteArray whole = original.toBytes("table");
    // Shows that the undamaged bytes are accepted, so the refusals below are due to the damage.
    ASSERT_TRUE(PlaceIndex::fromBytes(whole, "table"));
    // Counts that claim more nodes than follow, under a checksum that matches them.
    QByteArray lying = whole.first(whole.size() - PlaceIndex::keptChecksum({}).size());
    // Offset of the node count within the bytes. It must follow any change to the layout that
    // toBytes writes ahead of the count.
    const qsizetype countAt = 8 + 8 + 5;
    quint64 nodes = 0;
    // Copied bytewise because offset 21 is not aligned for a 64-bit integer.
    std::memcpy(&nodes, lying.constData() + countAt, sizeof nodes);
    nodes += 1000;
    std::memcpy(lying.data() + countAt, &nodes, sizeof nodes);
    // With a fresh checksum the altered bytes pass that test, so the count itself has to be found
    // too large.
    lying += PlaceIndex::keptChecksum(lying);
    QByteArray flipped = whole;
    // Flipping one bit always changes the byte, and the old checksum is left in place to disagree.
    flipped[whole.size() / 2] = char(flipped[whole.size() / 2] ^ 0x10);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"empty", {}},
                 {"cut short", whole.first(whole.size() - 100)},
                 {"a byte changed", flipped},
                 {"counts beyond the file", lying},
                 {"not an index", QByteArray(4000, 'x')}};
    for (const auto& c : cases) {
        EXPECT_FALSE(PlaceIndex::fromBytes(c.bytes, "table")) << c.what;
        QTemporaryDir folder;
        const QString path = folder.filePath("places");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing flushes the buffered bytes, so keptAt sees the whole damaged file.
        file.close();
        int builds = 0;
        const PlaceIndex read = PlaceIndex::keptAt(path, "table", [&] {
            ++builds;
            return original;
        });
        EXPECT_EQ(builds, 1) << c.what;
        expectSameAnswers(original, read);
        // The damaged file is replaced by a whole one.
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(PlaceIndex::fromBytes(kept.readAll(), "table")) << c.what;
    }
}

TEST(PlaceIndex, surfaceDistancesAreThoseOfTheEarth)
{
    // London to Paris, about 344 km; a quarter of the equator, about 10,008 km.
    EXPECT_NEAR(PlaceIndex::surfaceKm(51.5074, -0.1278, 48.8566, 2.3522), 343.6, 0.5);
    // On a sphere of radius 6371 km, 90 degrees span 6371 × π/2, about 10,007.5 km.
    EXPECT_NEAR(PlaceIndex::surfaceKm(0, 0, 0, 90), 10007.5, 1);
}

// A city is given only close by, a country from farther off, and neither in mid-ocean.
TEST(PlaceNames, theGeoNamesTableNamesCitiesAndCountries)
{
    const PlaceIndex& index = PlaceIndex::geoNames();
    EXPECT_GT(index.size(), 20000);
    struct Case {
        double latitude, longitude;
        std::optional<QString> city, country;
    };
    const Case cases[] = {
        {35.0116, 135.7681, "Kyoto", "Japan"},     {-33.8688, 151.2093, "Sydney", "Australia"},
        {48.8566, 2.3522, "Paris", "France"},      {25.0330, 121.5654, "Taipei", "Taiwan"},
        {34.0, 139.0, std::nullopt, "Japan"},      // the sea 75 km off Shimoda: a country, no city
        {64.0, -20.0, std::nullopt, "Iceland"},    // 93 km from Reykjavik
        {0.5, -140.5, std::nullopt, std::nullopt}, // the open Pacific
    };
    for (const Case& c : cases) {
        const auto placemark = placemarkFromIndex(index, c.latitude, c.longitude);
        // No placemark at all and a placemark without a city both count as no city here.
        EXPECT_EQ(placemark ? placemark->locality : std::nullopt, c.city) << c.latitude << "," << c.longitude;
        EXPECT_EQ(placemark ? placemark->country : std::nullopt, c.country)
            << c.latitude << "," << c.longitude;
    }
}

// A common name wins over the formal one, codes are stored in upper case, and entries whose code
// is missing or not two letters long are dropped. Unreadable JSON gives an empty table, and an
// unknown code an empty name.
TEST(PlaceNames, isoCodesGiveCommonNames)
{
    const QByteArray json = R"({"3166-1": [
        {"alpha_2": "JP", "name": "Japan"},
        {"alpha_2": "tw", "name": "Taiwan, Province of China", "common_name": "Taiwan"},
        {"alpha_2": "XYZ", "name": "Nowhere"},
        {"name": "No code"}]})";
    const QHash<QString, QString> names = parseIsoCountries(json);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the template and braces.
    EXPECT_EQ(names, (QHash<QString, QString>{{"JP", "Japan"}, {"TW", "Taiwan"}}));
    EXPECT_TRUE(parseIsoCountries("not json").isEmpty());
    EXPECT_EQ(countryName("jp"), "Japan");
    EXPECT_EQ(countryName("ZZ"), "");
}

} // namespace
} // namespace brc
