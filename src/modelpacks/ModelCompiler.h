#pragma once
// The check that stands where a model compiler would: an unpacked model package is accepted only
// when its model loads and answers. A TorchScript package ("model.pt" with "model.json") is
// loaded by the built-in AI module and run once on zero inputs of the declared shapes, under a
// time limit; its outputs must have the declared shapes. The speech package (PocketSphinx) must
// hold its acoustic model, dictionary and language model.

#include "modelpacks/ModelInstallError.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace brc {

// What "model.json" beside a "model.pt" declares: each input and output by name and shape
// (batch first; -1 for a free size).
struct ModelInfo {
    struct Port {
        QString name;
        std::vector<std::int64_t> shape;
        bool operator==(const Port&) const = default;
    };
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    bool operator==(const ModelInfo&) const = default;
};
std::optional<ModelInfo> readModelInfo(const QString& modelFolder);

inline constexpr std::chrono::milliseconds compileTimeLimit = std::chrono::seconds(120);

// Returns the folder when it holds a model this program can run; `name` names it in errors.
// A model that does not answer within the time limit fails the check, but goes on loading or
// running on a thread of its own inside the AI module.
PackResult<QString> compileModelPackage(const QString& folder, const QString& name,
                                        std::chrono::milliseconds timeLimit = compileTimeLimit);

// Waits (up to the limit) until every check given up on has ended and its thread is gone; true
// when none is left. A process that ends through exit() calls this first: exit tears down the AI
// module's globals, also those a check made after any object that could wait for it. (The program
// itself ends with _Exit, which tears nothing down.)
bool waitForModelChecks(std::chrono::milliseconds limit = compileTimeLimit);

} // namespace brc
