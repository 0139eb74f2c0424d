#pragma once
// Country names by ISO 3166-1 alpha-2 code, from Debian's iso-codes (its common name where it
// has one: "Taiwan", "South Korea"), in the user's language through its translations. Read once
// on first use; safe to call from any thread.

#include <QHash>
#include <QString>

namespace brc {

// Where iso-codes keeps its table and the translations.
inline constexpr auto isoCodesTablePath = "/usr/share/iso-codes/json/iso_3166-1.json";
inline constexpr auto isoCodesLocaleFolder = "/usr/share/locale";

// Code → English name, from the JSON text of iso_3166-1.json; empty when it does not decode.
QHash<QString, QString> parseIsoCountries(const QByteArray& json);

// The country's name in the user's language; empty when iso-codes does not know the code (or is
// not installed).
QString countryName(const QString& code);

} // namespace brc
