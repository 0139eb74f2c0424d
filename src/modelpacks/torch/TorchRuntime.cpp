// The built-in AI module: libtorch behind the plain interface of AIRuntime.h. Built as its own
// shared library and loaded on first use, so nothing of torch is loaded at start-up. No Qt header
// is included here (Qt's `slots` macro would break torch's headers).

#include "modelpacks/AIRuntime.h"

#include <ATen/Parallel.h>
#include <malloc.h>
#include <mutex>
#include <torch/script.h>
#include <torch/version.h>

namespace {

std::string describe(const std::exception& error)
{
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        return torchError->what_without_backtrace();
    return error.what();
}

void collect(const c10::IValue& value, std::vector<brc::ai::Tensor>& out)
{
    if (value.isTensor()) {
        const at::Tensor tensor = value.toTensor().to(at::kFloat).contiguous();
        brc::ai::Tensor result;
        result.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
        result.values.assign(tensor.data_ptr<float>(), tensor.data_ptr<float>() + tensor.numel());
        out.push_back(std::move(result));
    } else if (value.isTuple()) {
        for (const c10::IValue& item : value.toTupleRef().elements())
            collect(item, out);
    } else if (value.isList()) {
        for (const c10::IValue& item : value.toListRef())
            collect(item, out);
    } else if (value.isTensorList()) {
        for (const at::Tensor& item : value.toTensorVector())
            collect(item, out);
    } else {
        throw std::runtime_error("the model gave an output that is not a tensor");
    }
}

class TorchModel final : public brc::ai::Model {
public:
    explicit TorchModel(torch::jit::Module module) : m_module(std::move(module)) {}

    brc::ai::Result<std::vector<brc::ai::Tensor>> run(const std::vector<brc::ai::TensorView>& inputs) override
    {
        try {
            c10::InferenceMode inference;
            std::vector<c10::IValue> arguments;
            arguments.reserve(inputs.size());
            for (const brc::ai::TensorView& view : inputs) {
                at::Tensor input = torch::from_blob(const_cast<float*>(view.data), view.shape, at::kFloat);
                // Convolutions keep the layout of their input, so the whole network runs in it.
                if (m_channelsLast && input.dim() == 4)
                    input = input.contiguous(at::MemoryFormat::ChannelsLast);
                arguments.emplace_back(std::move(input));
            }
            std::vector<brc::ai::Tensor> outputs;
            collect(m_module.forward(arguments), outputs);
            return outputs;
        } catch (const std::exception& error) {
            return std::unexpected(describe(error));
        }
    }

    void setChannelsLast(bool channelsLast) override { m_channelsLast = channelsLast; }

private:
    torch::jit::Module m_module;
    bool m_channelsLast = false;
};

class TorchRuntime final : public brc::ai::Runtime {
public:
    TorchRuntime() : m_defaultThreads(at::get_num_threads()) {}

    brc::ai::Result<std::unique_ptr<brc::ai::Model>> load(const std::string& path) override
    {
        try {
            torch::jit::Module module = torch::jit::load(path, torch::kCPU);
            module.eval();
            return std::make_unique<TorchModel>(std::move(module));
        } catch (const std::exception& error) {
            return std::unexpected(describe(error));
        }
    }

    void setThreadCount(int threads) override
    {
        at::set_num_threads(threads > 0 ? threads : m_defaultThreads);
    }
    int threadCount() const override { return at::get_num_threads(); }
    std::string description() const override { return "libtorch " TORCH_VERSION; }

private:
    int m_defaultThreads;
};

} // namespace

extern "C" __attribute__((visibility("default"))) brc::ai::Runtime* brc_ai_runtime(int interfaceVersion)
{
    if (interfaceVersion != brc::ai::interfaceVersion)
        return nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // Activations of a few megabytes are allocated and freed on every call; served from the
        // heap instead of fresh mappings, they cost no page faults each time.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
    static TorchRuntime runtime;
    return &runtime;
}
