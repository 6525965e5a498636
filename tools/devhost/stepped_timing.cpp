// The program's side of the stepped clock of the end-to-end tests (tools/fake_game/stepped_clock.hpp):
// the drive's measuring threads take the fake game's time instead of the steady clock's.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <ac/telemetry/shm.hpp>
#include <vyre/platform/shared_memory.hpp>

#include "../fake_game/stepped_clock.hpp"
#include "app/command_table.hpp"
#include "modes.hpp"

namespace vyre::devhost {
namespace {

namespace sc = vyre::tools::stepped_clock;
using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

struct Shared {
    vyre::platform::testing::OwnedSharedMemory due; // this process's threads' wake times
    std::mutex mu;
    std::optional<vyre::platform::SharedMemoryView> clock; // the game's time, once the game runs
    std::array<bool, sc::kSlots> taken{};                  // slots of threads that live

    std::size_t claim() {
        std::lock_guard lock(mu);
        for (std::size_t i = 0; i < sc::kSlots; ++i)
            if (!taken[i]) {
                taken[i] = true;
                return i;
            }
        return sc::kSlots; // more threads than slots: this one is not waited for
    }
    // A thread that ends no longer holds the game back.
    void release(std::size_t slot) {
        std::lock_guard lock(mu);
        due.write<std::int64_t>(slot * 8, 0);
        taken[slot] = false;
    }

    // The game's page, opened on first sight.
    const vyre::platform::SharedMemoryView* game() {
        std::lock_guard lock(mu);
        if (!clock) clock = vyre::platform::open_shared_memory(sc::kClockPage, sc::kClockSize);
        return clock ? &*clock : nullptr;
    }
    std::int64_t now() {
        const auto* g = game();
        if (!g) return 0;
        const auto at = g->read<std::int64_t>(sc::kNowAt);
        std::atomic_thread_fence(std::memory_order_acquire); // the frame of that time after it
        return at;
    }
    std::int32_t state() {
        const auto* g = game();
        return g ? g->read<std::int32_t>(sc::kStateAt) : 0;
    }
};

ac::telemetry::Timing stepped_timing() {
    auto shared = std::make_shared<Shared>();
    auto due = vyre::platform::testing::create_shared_memory(sc::kDuePage, sc::kDueSize);
    if (!due) return ac::telemetry::real_timing();
    shared->due = std::move(*due);
    ac::telemetry::Timing t = ac::telemetry::real_timing();
    t.now = [shared] { return ns(shared->now()); };
    t.sleep = [shared](ns d) {
        // Before the game runs and after it ended, a sleep is a real one (the loops that wait
        // for the game's pages, and those that wait to be stopped).
        if (shared->state() != sc::kRunning) {
            std::this_thread::sleep_for(std::min<ns>(d, 20ms));
            return;
        }
        // The thread's slot in the page of wake times, given back when the thread ends.
        struct Slot {
            std::shared_ptr<Shared> shared;
            std::size_t index = sc::kSlots;
            ~Slot() {
                if (shared && index < sc::kSlots) shared->release(index);
            }
        };
        thread_local Slot slot;
        if (!slot.shared) {
            slot.shared = shared;
            slot.index = shared->claim();
        }
        const std::int64_t until = shared->now() + d.count();
        if (slot.index < sc::kSlots) shared->due.write<std::int64_t>(slot.index * 8, std::max<std::int64_t>(until, 1));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(sc::kGiveUpSeconds);
        while (shared->now() < until && shared->state() == sc::kRunning && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(100us);
    };
    return t;
}

} // namespace

void use_stepped_clock_when_asked() {
    const char* threads = std::getenv("VYRE_STEPPED_CLOCK");
    if (threads && *threads) app::use_drive_meter_timing(stepped_timing());
}

void end_stepped_clock() { app::use_drive_meter_timing(ac::telemetry::real_timing()); }

} // namespace vyre::devhost
