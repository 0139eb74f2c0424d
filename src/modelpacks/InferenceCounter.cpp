/*
 * Keeps timed inference tickets and a single pack-operation flag under one mutex, so that either
 * side can refuse while the other is active. Tickets share the state with the counter, so a ticket
 * may outlive it.
 */
#include "modelpacks/InferenceCounter.h"

#include <algorithm>
#include <map>

namespace brc {

struct InferenceCounter::State {
    Now now;
    std::mutex lock;
    std::map<std::uint64_t, Clock::time_point> running; // id → deadline
    std::uint64_t next = 1;
    bool packOperation = false;

    // Called with the lock held.
    bool counts() const
    {
        const auto t = now();
        // A deadline equal to the present has passed. Expired entries stay in the map, uncounted,
        // until their ticket is released.
        return std::any_of(running.begin(), running.end(), [&](const auto& r) { return r.second > t; });
    }
};

InferenceCounter::InferenceCounter(Now now) : m_state(std::make_shared<State>())
{
    m_state->now = std::move(now);
}

void InferenceCounter::Ticket::release()
{
    // Empty after a move or an earlier release, so releasing again does nothing.
    if (!m_state)
        return;
    std::lock_guard guard(m_state->lock);
    m_state->running.erase(m_id);
    m_state.reset();
}

InferenceCounter::Ticket& InferenceCounter::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // The inference held so far must end first, or its entry would stay in the map with no
        // ticket to erase it.
        release();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
    }
    return *this;
}

InferenceCounter::Ticket::~Ticket()
{
    release();
}

std::optional<InferenceCounter::Ticket> InferenceCounter::begin(std::chrono::milliseconds limit)
{
    std::lock_guard guard(m_state->lock);
    if (m_state->packOperation)
        return std::nullopt;
    const std::uint64_t id = m_state->next++;
    m_state->running.emplace(id, m_state->now() + limit);
    return Ticket(m_state, id);
}

int InferenceCounter::count() const
{
    std::lock_guard guard(m_state->lock);
    const auto t = m_state->now();
    return int(std::count_if(m_state->running.begin(), m_state->running.end(),
                             [&](const auto& r) { return r.second > t; }));
}

bool InferenceCounter::beginPackOperation()
{
    std::lock_guard guard(m_state->lock);
    // Test and mark happen under one lock, so begin cannot hand out a ticket in between.
    if (m_state->counts() || m_state->packOperation)
        return false;
    m_state->packOperation = true;
    return true;
}

void InferenceCounter::endPackOperation()
{
    std::lock_guard guard(m_state->lock);
    m_state->packOperation = false;
}

bool InferenceCounter::isReplacingModels() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->packOperation;
}

} // namespace brc
