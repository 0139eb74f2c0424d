/*
 * Finds the module's shared library, resolves its entry function and keeps the runtime it returns.
 * The first caller loads under a lock; later ones get the stored pointer without locking, or the
 * stored error. The outcome is settled once per process: after a failure, a module installed later
 * is not noticed until the program restarts.
 */
#include "modelpacks/AIModule.h"

#include "BuildPaths.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <atomic>
#include <mutex>


namespace brc {

namespace {

// Guards loadError and the loading itself; the pointer is atomic because it is also read without
// the lock.
std::mutex loadLock;
std::atomic<ai::Runtime*> loaded{nullptr};
QString loadError;

} // namespace

QStringList AIModule::candidatePaths()
{
    QStringList paths;
    const QString configured = qEnvironmentVariable("BRC_AI_MODULE");
    if (!configured.isEmpty())
        paths << configured;
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/brindlecast/") +
                     QLatin1String(fileName);
    if (QLatin1String(BRC_BUILD_DIR).size() > 0)
        paths << QStringLiteral(BRC_BUILD_DIR "/src/modelpacks/") + QLatin1String(fileName);
    return paths;
}

bool AIModule::isLoaded()
{
    return loaded.load() != nullptr;
}

std::expected<ai::Runtime*, QString> AIModule::runtime()
{
    if (ai::Runtime* runtime = loaded.load())
        return runtime;
    std::lock_guard guard(loadLock);
    // Looks again under the lock, since another thread may have finished loading while this one
    // waited.
    if (ai::Runtime* runtime = loaded.load())
        return runtime;
    if (!loadError.isEmpty())
        return std::unexpected(loadError);
    QStringList tried;
    for (const QString& path : candidatePaths()) {
        // A missing path leads on to the next candidate; one that exists but fails ends the search
        // with its own error.
        if (!QFileInfo::exists(path)) {
            tried << path;
            continue;
        }
        // Kept for the whole run: models and tensors of the module live until exit.
        auto* library = new QLibrary(path);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        using Entry = ai::Runtime* (*)(int);
        const auto entry = reinterpret_cast<Entry>(library->resolve("brc_ai_runtime"));
        if (!entry) {
            loadError =
                QStringLiteral("the built-in AI engine could not be loaded: ") + library->errorString();
            delete library;
            return std::unexpected(loadError);
        }
        ai::Runtime* runtime = entry(ai::interfaceVersion);
        if (!runtime) {
            loadError =
                QStringLiteral("the built-in AI engine at %1 is of another version of this app").arg(path);
            return std::unexpected(loadError);
        }
        // Published after the version check has passed, so isLoaded stays false for a refused
        // module.
        loaded.store(runtime);
        return runtime;
    }
    loadError = QStringLiteral("the built-in AI engine is not installed (looked at %1)")
                    .arg(tried.join(QStringLiteral(", ")));
    return std::unexpected(loadError);
}

} // namespace brc
