#pragma once
// Loads the built-in AI module (the shared library with libtorch) on first use and hands out its
// runtime. Thread-safe; the module stays loaded for the rest of the run.

#include "modelpacks/AIRuntime.h"

#include <QString>
#include <QStringList>
#include <expected>

namespace brc {

class AIModule {
public:
    // The module's runtime, loading the module when this is the first call; the reason when the
    // module cannot be found or loaded.
    static std::expected<ai::Runtime*, QString> runtime();

    // Whether the module was loaded by this process (start-up must not load it).
    static bool isLoaded();

    // Where the module is looked for, in order: BRC_AI_MODULE, beside an installed program, the
    // build tree.
    static QStringList candidatePaths();

    static constexpr auto fileName = "libbrc_ai.so";
};

} // namespace brc
