// The built-in AI module: libtorch behind the plain interface of AIRuntime.h. Built as its own
// shared library and loaded on first use, so nothing of torch is loaded at start-up. No Qt header
// is included here (Qt's `slots` macro would break torch's headers).

#include "modelpacks/AIRuntime.h"
#include "modelpacks/BlockCache.h"

#include <ATen/Parallel.h>
#include <c10/core/CPUAllocator.h>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <torch/script.h>
#include <torch/version.h>
#include <unordered_map>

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

// Torch's allocator for CPU tensors, with the large blocks going through a BlockCache. A sweeper
// thread frees the blocks that no call took back within a few seconds. Made once and never
// destroyed: torch keeps the pointer for the life of the process, and tensors may be freed on
// any thread up to its end.
class CachingCpuAllocator final : public c10::Allocator {
public:
    static constexpr std::size_t budget = std::size_t(512) << 20;
    static constexpr auto idleFor = std::chrono::seconds(5);

    explicit CachingCpuAllocator(c10::Allocator* fallback) : m_fallback(fallback)
    {
        std::thread([this] { sweep(); }).detach();
    }

    c10::DataPtr allocate(size_t bytes) const override
    {
        const std::size_t size = brc::ai::BlockCache::sizeClass(bytes);
        // Small blocks are the heap's; one beyond the budget would never be kept.
        if (bytes < brc::ai::BlockCache::cachedFrom || size > budget)
            return m_fallback->allocate(bytes);
        m_cache.noteUse(brc::ai::BlockCache::Clock::now());
        void* block = m_cache.take(size);
        if (!block) {
            block = std::aligned_alloc(c10::gAlignment, size);
            TORCH_CHECK(block, "could not allocate ", size, " bytes");
        }
        {
            std::lock_guard guard(m_liveLock);
            m_live.emplace(block, size);
        }
        return {block, block, &release, c10::Device(c10::DeviceType::CPU)};
    }

    c10::DeleterFnPtr raw_deleter() const override { return &release; }

    static CachingCpuAllocator* instance;

private:
    static void release(void* block)
    {
        CachingCpuAllocator& self = *instance;
        std::size_t size = 0;
        {
            std::lock_guard guard(self.m_liveLock);
            const auto found = self.m_live.find(block);
            if (found == self.m_live.end()) {
                // The raw interface (raw_allocate) hands small blocks out from the fallback and
                // back here: they go back to it.
                if (const c10::DeleterFnPtr fallback = self.m_fallback->raw_deleter())
                    fallback(block);
                return;
            }
            size = found->second;
            self.m_live.erase(found);
        }
        const auto now = brc::ai::BlockCache::Clock::now();
        self.m_cache.noteUse(now);
        for (void* freed : self.m_cache.keep(block, size, now))
            std::free(freed);
    }

    // Frees the blocks idle for a while; once inference has stopped, hands the heap's free pages
    // back to the system. Freed blocks, and all a run's frames, decoders and smaller tensors, go
    // back to the heap, not to the system: a block under the mapping threshold (32 MB, raised
    // for speed) stays in its arena, and an arena's top is given back only past the trim
    // threshold (256 MB). So the process kept hundreds of megabytes for good after a run.
    void sweep()
    {
        for (;;) {
            std::this_thread::sleep_for(idleFor);
            const auto before = brc::ai::BlockCache::Clock::now() - idleFor;
            for (void* freed : m_cache.takeIdle(before))
                std::free(freed);
            if (m_cache.heapReturnDue(before))
                malloc_trim(0); // every arena, also the pages inside them
        }
    }

    c10::Allocator* m_fallback;
    mutable brc::ai::BlockCache m_cache{budget};
    mutable std::mutex m_liveLock;
    mutable std::unordered_map<void*, std::size_t> m_live;
};

CachingCpuAllocator* CachingCpuAllocator::instance = nullptr;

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
        // Tensors of 128 KB and more are kept for the next call: glibc maps anything over 32 MB
        // afresh, and the pages of a heap that grows fault as fresh ones do.
        CachingCpuAllocator::instance = new CachingCpuAllocator(c10::GetDefaultCPUAllocator());
        c10::SetCPUAllocator(CachingCpuAllocator::instance, 1);
    });
    static TorchRuntime runtime;
    return &runtime;
}
