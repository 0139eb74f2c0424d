#pragma once
// The one error of every model-pack operation, with the sentence the user reads. Operations
// return std::expected<…, ModelInstallError>; a pack operation shows installErrorText.

#include <QString>
#include <cstdint>
#include <expected>

namespace brc {

struct ModelInstallError {
    enum class Kind {
        badURL,           // a: the address
        invalidCatalogue, // a: the reason
        incompatible,     // a: the message
        http,             // a: the address, number: the status
        transport,        // a: the reason
        unreadable,       // a: the path
        hashMismatch,     // a: the name, b: expected, c: got
        keptHashMismatch, // the same, met while keeping a copy (nothing about installing)
        tooNew,           // number: the catalogue version
        noCatalogue,      // a: the reason
        installFailed,    // a: the name, b: the reason
        nothingToRemove,  // a: the name
        nothingToKeep,    // a: the pack's title, b: the install path
        oversizedAsset,   // a: the name, number: the declared limit
        system,           // a: the system's own description (a file or network error)
    };

    Kind kind = Kind::system;
    QString a;
    QString b;
    QString c;
    std::int64_t number = 0;

    static ModelInstallError badURL(const QString& address) { return of(Kind::badURL, address); }
    static ModelInstallError invalidCatalogue(const QString& reason)
    {
        return of(Kind::invalidCatalogue, reason);
    }
    static ModelInstallError incompatible(const QString& message) { return of(Kind::incompatible, message); }
    static ModelInstallError http(const QString& address, int status)
    {
        return of(Kind::http, address, {}, {}, status);
    }
    static ModelInstallError transport(const QString& reason) { return of(Kind::transport, reason); }
    static ModelInstallError unreadable(const QString& path) { return of(Kind::unreadable, path); }
    static ModelInstallError hashMismatch(const QString& name, const QString& expected, const QString& got)
    {
        return of(Kind::hashMismatch, name, expected, got);
    }
    static ModelInstallError keptHashMismatch(const QString& name, const QString& expected,
                                              const QString& got)
    {
        return of(Kind::keptHashMismatch, name, expected, got);
    }
    static ModelInstallError tooNew(std::int64_t version) { return of(Kind::tooNew, {}, {}, {}, version); }
    static ModelInstallError noCatalogue(const QString& reason) { return of(Kind::noCatalogue, reason); }
    static ModelInstallError installFailed(const QString& name, const QString& reason)
    {
        return of(Kind::installFailed, name, reason);
    }
    static ModelInstallError nothingToRemove(const QString& name) { return of(Kind::nothingToRemove, name); }
    static ModelInstallError nothingToKeep(const QString& title, const QString& install)
    {
        return of(Kind::nothingToKeep, title, install);
    }
    static ModelInstallError oversizedAsset(const QString& name, std::int64_t limit)
    {
        return of(Kind::oversizedAsset, name, {}, {}, limit);
    }
    static ModelInstallError system(const QString& description) { return of(Kind::system, description); }

    static ModelInstallError of(Kind kind, const QString& a = {}, const QString& b = {},
                                const QString& c = {}, std::int64_t number = 0)
    {
        ModelInstallError e;
        e.kind = kind;
        e.a = a;
        e.b = b;
        e.c = c;
        e.number = number;
        return e;
    }

    // The user-facing sentence.
    QString text() const;
    bool operator==(const ModelInstallError&) const = default;
};

// What a pack operation shows for its failure.
inline QString installErrorText(const ModelInstallError& error)
{
    return error.text();
}

template <class T = void> using PackResult = std::expected<T, ModelInstallError>;

} // namespace brc
