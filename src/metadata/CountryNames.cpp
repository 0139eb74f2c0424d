/*
 * Keeps one table of English names by upper-case code, parsed on the first call; each call then
 * passes the English name it finds to gettext as the message id.
 */
#include "CountryNames.h"

#include "library/JsonFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <libintl.h>

namespace brc {

namespace {

constexpr auto isoCodesDomain = "iso_3166-1";

} // namespace

QHash<QString, QString> parseIsoCountries(const QByteArray& json)
{
    QHash<QString, QString> names;
    // Text that does not parse, or lacks this key, ends as an empty array and so an empty table.
    const QJsonArray entries =
        parseJSON(json).value_or(QJsonValue()).toObject().value(QLatin1String("3166-1")).toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject country = entry.toObject();
        const QString code = country.value(QLatin1String("alpha_2")).toString().toUpper();
        QString name = country.value(QLatin1String("common_name")).toString();
        if (name.isEmpty())
            name = country.value(QLatin1String("name")).toString();
        if (code.size() == 2 && !name.isEmpty())
            names.insert(code, name);
    }
    return names;
}

QString countryName(const QString& code)
{
    // A failed open is kept too: the table then stays empty until the program ends.
    static const QHash<QString, QString> english = [] {
        QFile file(QString::fromLatin1(isoCodesTablePath));
        if (!file.open(QIODevice::ReadOnly))
            return QHash<QString, QString>();
        bindtextdomain(isoCodesDomain, isoCodesLocaleFolder);
        // Without this, dgettext answers in the locale's own charset, but the result is decoded as
        // UTF-8.
        bind_textdomain_codeset(isoCodesDomain, "UTF-8");
        return parseIsoCountries(file.readAll());
    }();
    const QString name = english.value(code.toUpper());
    // gettext answers an empty message id with the catalogue's header, so an unknown code must
    // stop here.
    if (name.isEmpty())
        return name;
    // The message catalogue follows the locale the application set (LANGUAGE, LC_MESSAGES).
    return QString::fromUtf8(dgettext(isoCodesDomain, name.toUtf8().constData()));
}

} // namespace brc
