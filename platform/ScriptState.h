#pragma once

#include <atomic>

// Whether a script (or a command sequence the program built) is running.
// Menus, the Groups Manager, operation launches and workers behave
// differently while one runs; they are handed this state rather than each
// asking its own host. The owner answers from the script thread's own
// state, so it may be read on any thread.
class IScriptState {
public:
    virtual bool IsScriptRunning() const = 0;

protected:
    ~IScriptState() = default;
};

// A state set by its owner: no script runs until it says so. Command-line
// tools (which run no script) and test doubles use it; reads and writes
// are atomic so a worker may read it while another thread sets it.
class CSettableScriptState final : public IScriptState {
public:
    CSettableScriptState() = default;
    // A copy takes the state as it is now (test doubles are reset by
    // assigning a fresh one).
    CSettableScriptState(const CSettableScriptState& other) : m_bRunning(other.IsScriptRunning()) {}
    CSettableScriptState& operator=(const CSettableScriptState& other)
    {
        SetScriptRunning(other.IsScriptRunning());
        return *this;
    }

    bool IsScriptRunning() const override { return m_bRunning.load(std::memory_order_acquire); }
    void SetScriptRunning(bool bRunning) { m_bRunning.store(bRunning, std::memory_order_release); }

private:
    std::atomic<bool> m_bRunning{false};
};
