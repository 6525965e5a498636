#pragma once
// The one shared state of the window process. Each field has its own guard: a lock around that
// field alone, an atomic flag, a flag in its own shared block (so a worker can hold it without the
// state), or a cell set at most once. No code holds two of these locks at once, and none is held
// while waiting for the game, the network or another thread.
//
// The state names no feature: what only one feature uses lives in that feature's own record, kept
// in a slot (`feature<T>()`); the fields here are what several features share.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ac/core/edit_paths.hpp>

#include "app/settings.hpp"

namespace app {

// A value behind its own lock. Readers copy or take what they need; writers change it in `with`.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T v) : value_(std::move(v)) {}

    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mu_);
        value_ = std::move(v);
    }
    // Empties the field and returns what was there (hands a result over at most once).
    T take() {
        std::lock_guard lock(mu_);
        return std::exchange(value_, T{});
    }
    // Runs `fn(value)` under the lock and returns its result.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mu_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard lock(mu_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

// A cell that is set at most once and then only read.
template <class T>
class OnceCell {
public:
    // False (and `v` dropped) when the cell was already set.
    bool set(T v) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_ = std::move(v);
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    // Sets the cell from `make()` unless set; every racing caller gets the same value. `make`
    // may fail (returns an empty optional): nothing is stored and a later call tries again.
    template <class Make>
    auto get_or_try_init(Make&& make) -> decltype(make()) {
        std::lock_guard lock(mu_);
        if (value_) return *value_;
        auto made = std::forward<Make>(make)();
        if (made) value_ = *made;
        return made;
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

// A flag that a worker thread can keep a reference to.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_shared_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Takes a slot by swapping true in; false when somebody else holds it (the flag is then untouched).
inline bool claim(std::atomic<bool>& flag) { return !flag.exchange(true); }
inline void release(std::atomic<bool>& flag) { flag.store(false); }

// The outcome of a drive: the drive's record (app/launch), filled in part by other features.
struct SessionOutcome;

enum : std::uint8_t { kSessionKindDrift = 0, kSessionKindPractice = 1, kSessionKindMenus = 2 };

struct SessionPhase {
    std::uint64_t started_at = 0; // Unix seconds; meaningful while kind is 0 or 1
    std::uint8_t kind = kSessionKindMenus;
    std::uint64_t app_started_at = 0; // Unix seconds; set once when the state is built
};

// Whole seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_seconds_now();

struct AppState {
    AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // What several features share.
    Locked<Settings> settings;
    Locked<std::shared_ptr<SessionOutcome>> outcome;
    // The controller monitor's flags: the drive stops the monitor that the controls page runs.
    SharedFlag input_watch = make_shared_flag();
    SharedFlag input_watching = make_shared_flag();
    SharedFlag input_rescan = make_shared_flag();
    Locked<SessionPhase> session_phase;
    // One drive or benchmark at a time; one patch installation at a time (a drive refuses to start
    // during one, and the other way round).
    std::atomic<bool> session_running{false};
    std::atomic<bool> csp_installing{false};
    // A self-update being installed: it restarts the program, so a drive may not start during one,
    // nor an install begin during a drive.
    std::atomic<bool> update_installing{false};

    // A feature's own record, one per state, made on first use. The record guards its own fields
    // (as the fields above do); the slot's lock is held only to find or make it.
    template <class T>
    T& feature() {
        std::lock_guard lock(features_mu_);
        std::shared_ptr<void>& slot = features_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::mutex features_mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> features_;
};

// The configured game folder when one is set and it passes validation (as stored, not made
// canonical); none otherwise. The validation runs outside the settings lock.
std::optional<std::filesystem::path> current_game_root(AppState& state);

// The folders of every command that edits game files (the game data core's record).
using EditPaths = ac::core::EditPaths;
// Fails with "Set your Assetto Corsa folder first.", the Documents error's text, or the
// application data folder's error.
std::expected<EditPaths, std::string> edit_paths(AppState& state);

} // namespace app
