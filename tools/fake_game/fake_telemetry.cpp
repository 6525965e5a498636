// vyre-fake-telemetry: plays a telemetry scenario through the game's shared-memory pages, for
// tests and demonstrations of a drive with the fake game.
//
//   vyre-fake-telemetry SCENARIO
//
// It creates "acpmf_physics" and "acpmf_graphics" (with the name prefix of VYRE_SHM_PREFIX, like
// the program reads them), writes one frame after another at the scenario's frame rate, and
// removes both pages at the end. The scenario is text, one instruction a line ('#' starts a
// comment):
//
//   fps <frames per second>                           (default 60)
//   <seconds> <status> <speed km/h> <gas> <brake> <gear> <steer rad> <vel x> <vel y> <vel z> [<turn °/s>]
//
// Each timed line holds for its seconds. The packet counter grows by two each frame while the
// status is 1 (replay) or 2 (live); the car moves at its speed while live, heading along the
// world's z axis at first and turning by the line's turn rate (0 when left out; positive turns
// towards +x), its position written from byte 256 of the graphics page (x, y, z).
//
// Frames follow the wall clock, or, with VYRE_STEPPED_CLOCK set, a clock of their own that the
// program's measuring threads follow (stepped_clock.hpp): then what they measure is the same on a
// quiet machine and on a loaded one.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vyre/platform/shared_memory.hpp>

#include "stepped_clock.hpp"

namespace {

struct Step {
    double seconds = 0;
    int status = 0;
    float speed = 0, gas = 0, brake = 0;
    int gear = 0;
    float steer = 0, vel_x = 0, vel_y = 0, vel_z = 0;
    double turn = 0; // degrees a second
};

namespace sc = vyre::tools::stepped_clock;
using namespace std::chrono_literals;

// The game's side of the stepped clock: publishes the time of each frame and waits until every
// measuring thread of the program has looked at what it asked for.
class SteppedClock {
public:
    // None without VYRE_STEPPED_CLOCK, or when the program made no page for its threads.
    static std::optional<SteppedClock> start() {
        const char* threads = std::getenv("VYRE_STEPPED_CLOCK");
        if (!threads || !*threads) return std::nullopt;
        auto due = vyre::platform::open_shared_memory(sc::kDuePage, sc::kDueSize);
        auto clock = vyre::platform::testing::create_shared_memory(sc::kClockPage, sc::kClockSize);
        if (!due || !clock) return std::nullopt;
        SteppedClock c(std::move(*clock), std::move(*due), std::atoi(threads));
        c.clock_.write<std::int64_t>(sc::kNowAt, 0);
        std::atomic_thread_fence(std::memory_order_release);
        c.clock_.write<std::int32_t>(sc::kStateAt, sc::kRunning);
        return c;
    }

    // The frame written now is the game's state from time `at` on.
    void publish(std::int64_t at) {
        std::atomic_thread_fence(std::memory_order_release); // the frame before its time
        clock_.write<std::int64_t>(sc::kNowAt, at);
        // The threads must have taken part before the first frame goes by, and each one that is
        // due at or before this time must have looked and gone to sleep again.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(sc::kGiveUpSeconds);
        while (std::chrono::steady_clock::now() < limit) {
            std::size_t taking_part = 0;
            bool waiting = false;
            for (std::size_t i = 0; i < sc::kSlots; ++i) {
                const auto due = due_.read<std::int64_t>(i * 8);
                if (due == 0) continue;
                ++taking_part;
                waiting = waiting || due <= at;
            }
            if (!waiting && static_cast<int>(taking_part) >= threads_) return;
            std::this_thread::sleep_for(100us);
        }
        threads_ = 0; // the program is gone: no more waiting
    }

    void finish() { clock_.write<std::int32_t>(sc::kStateAt, sc::kFinished); }

private:
    SteppedClock(vyre::platform::testing::OwnedSharedMemory clock, vyre::platform::SharedMemoryView due, int threads)
        : clock_(std::move(clock)), due_(std::move(due)), threads_(threads) {}

    vyre::platform::testing::OwnedSharedMemory clock_;
    vyre::platform::SharedMemoryView due_;
    int threads_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vyre-fake-telemetry SCENARIO\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "vyre-fake-telemetry: cannot read " << argv[1] << "\n";
        return 1;
    }
    double fps = 60;
    std::vector<Step> steps;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::string first;
        if (!(ls >> first)) continue;
        if (first == "fps") {
            if (!(ls >> fps) || fps <= 0) {
                std::cerr << "vyre-fake-telemetry: line " << number << ": bad frame rate\n";
                return 1;
            }
            continue;
        }
        Step s;
        std::istringstream all(line);
        if (!(all >> s.seconds >> s.status >> s.speed >> s.gas >> s.brake >> s.gear >> s.steer >> s.vel_x >> s.vel_y >>
              s.vel_z)) {
            std::cerr << "vyre-fake-telemetry: line " << number << ": expected ten values\n";
            return 1;
        }
        if (std::string extra; all >> extra) {
            std::istringstream turn(extra);
            if (!(turn >> s.turn) || !turn.eof()) {
                std::cerr << "vyre-fake-telemetry: line " << number << ": bad turn rate\n";
                return 1;
            }
        }
        steps.push_back(s);
    }

    // The stepped clock runs before the game's pages exist: the program's threads find it there.
    auto stepped = SteppedClock::start();
    auto physics = vyre::platform::testing::create_shared_memory("acpmf_physics", 800);
    auto graphics = vyre::platform::testing::create_shared_memory("acpmf_graphics", 1600);
    if (!physics || !graphics) {
        std::cerr << "vyre-fake-telemetry: cannot create the pages\n";
        return 1;
    }

    using clock = std::chrono::steady_clock;
    const auto frame = std::chrono::duration<double>(1.0 / fps);
    auto next = clock::now();
    long frame_number = 0;
    std::int32_t packet = 0;
    double x = 250, z = 0, heading = 0; // heading in radians from the +z axis towards +x
    for (const Step& s : steps) {
        const long frames = static_cast<long>(s.seconds * fps + 0.5);
        for (long f = 0; f < frames; ++f) {
            const bool running = s.status == 1 || s.status == 2;
            if (running) packet += 2;
            if (s.status == 2) {
                const double step = s.speed / 3.6 / fps;
                heading += s.turn * std::numbers::pi / 180.0 / fps;
                x += step * std::sin(heading);
                z += step * std::cos(heading);
            }
            physics->write<float>(4, s.gas);
            physics->write<float>(8, s.brake);
            physics->write<std::int32_t>(16, s.gear);
            physics->write<float>(24, s.steer);
            physics->write<float>(28, s.speed);
            physics->write<float>(568, s.vel_x);
            physics->write<float>(572, s.vel_y);
            physics->write<float>(576, s.vel_z);
            graphics->write<std::int32_t>(0, packet);
            graphics->write<std::int32_t>(4, s.status);
            graphics->write<float>(252, 0.0f);
            graphics->write<float>(256, static_cast<float>(x));
            graphics->write<float>(260, 3.0f);
            graphics->write<float>(264, static_cast<float>(z));
            if (stepped) {
                stepped->publish(static_cast<std::int64_t>(static_cast<double>(frame_number++) * 1e9 / fps));
                continue;
            }
            next += std::chrono::duration_cast<clock::duration>(frame);
            std::this_thread::sleep_until(next);
        }
    }
    graphics->write<std::int32_t>(4, 0);
    if (stepped) {
        stepped->publish(static_cast<std::int64_t>(static_cast<double>(frame_number) * 1e9 / fps));
        stepped->finish();
    }
    return 0; // the pages are removed as they go
}
