/*
 * Turns a failed pack operation into the sentence the user reads. The wording is picked by kind
 * and filled from the general slots a, b, c and number, whose meaning changes with the kind, so a
 * factory that fills a slot and the case that reads it have to change together. The two checksum
 * kinds share one clause and differ in their ending.
 */
#include "modelpacks/ModelInstallError.h"

namespace brc {

namespace {

QString prefix12(const QString& text)
{
    // left() gives back the whole string when it is shorter than 12, so a short or empty checksum
    // needs no check of its own.
    return text.left(12);
}

QString checksumClause(const ModelInstallError& e)
{
    return e.a + QStringLiteral(" did not match its checksum (expected ") + prefix12(e.b) +
           QStringLiteral("\u2026, got ") + prefix12(e.c) + QStringLiteral("\u2026)");
}

} // namespace

QString ModelInstallError::text() const
{
    using K = Kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a kind added without its sentence.
    switch (kind) {
    case K::badURL:
        return QStringLiteral(
                   "the catalogue lists a download address that is not a URL with secure HTTPS: ") +
               a;
    case K::invalidCatalogue:
        return QStringLiteral("the download list is invalid: ") + a;
    case K::incompatible:
        return a;
    case K::http:
        return QStringLiteral("the download was refused (HTTP ") + QString::number(number) +
               QStringLiteral(") \u2014 ") + a;
    case K::transport:
        return QStringLiteral("the download did not finish: ") + a;
    case K::unreadable:
        return QStringLiteral("could not read the downloaded file at ") + a;
    case K::hashMismatch:
        return checksumClause(*this) + QStringLiteral(" \u2014 nothing was installed");
    case K::keptHashMismatch:
        return checksumClause(*this) + QStringLiteral(" \u2014 no copy was kept");
    case K::tooNew:
        return QStringLiteral("the download list was written for a newer version of the app (v") +
               QString::number(number) + QStringLiteral(") \u2014 ignoring it rather than guessing");
    case K::noCatalogue:
        return QStringLiteral("could not read the list of downloads: ") + a;
    case K::installFailed:
        return QStringLiteral("could not install ") + a + QStringLiteral(": ") + b;
    case K::nothingToRemove:
        return a + QStringLiteral(" is not installed");
    case K::nothingToKeep:
        return a + QStringLiteral(" \u2014 nothing is installed at ") + b;
    case K::oversizedAsset:
        return QStringLiteral("the download for ") + a + QStringLiteral(" is bigger than the ") +
               QString::number(number) +
               QStringLiteral(
                   "-byte size its catalog entry declared \u2014 the catalog is wrong or lying, and "
                   "nothing was installed");
    case K::system:
        return a;
    }
    // Reached only if kind holds a value outside the enumerators; it keeps each path returning a
    // string.
    return a;
}

} // namespace brc
