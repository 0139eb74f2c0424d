#pragma once
// The interface of the built-in AI module: the one shared library that holds the libtorch code.
// It is loaded on first use (AIModule.h), so the player never loads libtorch at start-up. This
// header is plain C++ (no Qt, no torch): the module and the program both include it.
//
// A model is a TorchScript file; it takes float tensors and gives float tensors back. Errors are
// returned as text; nothing throws across the module boundary.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace brc::ai {

// Bump when a declaration below changes; the loader refuses a module of another version.
inline constexpr int interfaceVersion = 2;

template <class T> using Result = std::expected<T, std::string>;

// Input data the caller keeps alive for the length of the call (row-major, contiguous).
struct TensorView {
    const float* data = nullptr;
    std::vector<std::int64_t> shape;
};

struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values; // row-major
};

class Model {
public:
    virtual ~Model() = default;
    // Runs the model on the inputs; its outputs (a tensor, or each tensor of a tuple or list) in
    // order. One call at a time per model.
    virtual Result<std::vector<Tensor>> run(const std::vector<TensorView>& inputs) = 0;
    // Whether the model runs its image inputs (rank 4) in channels-last order (N, H, W, C) inside
    // the runtime; the caller passes them as before. For convolutional models whose layers are
    // faster that way; the outputs are the same up to rounding. Off by default.
    virtual void setChannelsLast(bool channelsLast) = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    // Loads a TorchScript file for inference on the CPU.
    virtual Result<std::unique_ptr<Model>> load(const std::string& path) = 0;
    // Threads one model call may use; 0 restores the default.
    virtual void setThreadCount(int threads) = 0;
    virtual int threadCount() const = 0;
    // "libtorch 1.13.1" and the like, for logs.
    virtual std::string description() const = 0;
};

} // namespace brc::ai

// The module's one entry point; null when `interfaceVersion` differs from the module's own.
extern "C" brc::ai::Runtime* brc_ai_runtime(int interfaceVersion);
