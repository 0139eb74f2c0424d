#pragma once
// The lock that keeps AI inference and model-pack changes apart, on every route: the external
// engine's requests and the built-in engine's runs each hold a ticket while they use models, and a
// pack operation (install, switch, forget, remove) may start only while no ticket counts; no
// ticket is handed out while a pack operation runs. Every ticket carries a time limit, after
// which it no longer counts: a request that hangs cannot block pack operations forever.
// Thread-safe; one shared instance per run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brc {

class InferenceCounter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit InferenceCounter(Now now = &Clock::now);

private:
    struct State;

public:
    // Holds one inference until destroyed (or moved from).
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class InferenceCounter;
        Ticket(std::shared_ptr<State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
        void release();
        std::shared_ptr<State> m_state;
        std::uint64_t m_id = 0;
    };

    // A ticket for inference that may take up to `limit`; none while a pack operation runs.
    std::optional<Ticket> begin(std::chrono::milliseconds limit);
    // Inferences in flight that are still within their time limit.
    int count() const;
    bool isInferring() const { return count() > 0; }

    // Marks a pack operation as running; false (and nothing marked) while inference counts or
    // another pack operation runs.
    bool beginPackOperation();
    void endPackOperation();
    bool isReplacingModels() const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace brc
