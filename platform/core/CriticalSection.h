// A re-entrant lock: the same thread may enter it again, and must leave it as
// often as it entered. The engine's session lock and every register lock are
// of this kind.
#pragma once

#include <mutex>

namespace smulo {

class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection &) = delete;
    TCriticalSection &operator=(const TCriticalSection &) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    // For std::lock_guard / std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the object.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection &section) : section_(section) { section_.Enter(); }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard &) = delete;
    TCriticalSectionGuard &operator=(const TCriticalSectionGuard &) = delete;

private:
    TCriticalSection &section_;
};

} // namespace smulo
