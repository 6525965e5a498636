/*
 * Polls the attached controllers on a background thread and emits their state whenever it differs
 * from the last one sent. Three shared flags steer it: input_watch says that watching is wanted,
 * input_watching that a monitor holds the job, and input_rescan asks for an early enumeration. The
 * watch command claims the job and starts the thread, which opens the controllers, loops over
 * reading and emitting, and closes them again. It ends by itself when watching is switched off, a
 * session runs, the main window is gone or the controllers cannot be opened.
 */
#include "app/controls/monitor.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <vyre/platform/thread.hpp>

#include "app/controls/commands.hpp"
#include "app/crash_log.hpp"

namespace app::controls {

namespace {

// The time of the scan comes on top of this pause, so there are at most about 62 rounds a second.
constexpr auto kCyclePause = std::chrono::milliseconds(16);
constexpr auto kEnumerateEvery = std::chrono::seconds(3);

// A single-precision value as the shortest decimal that reads back as the same float, carried as
// the double of that decimal so that the JSON text is that decimal.
Json float_json(float v) {
    // For 0.1f the buffer gets "0.1" and the result is the double 0.1; a plain cast would give
    // 0.10000000149011612 in the JSON.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc())
        return Json(static_cast<double>(v));
    // to_chars writes no terminating zero, so the text is cut at end before strtod reads it.
    return Json(std::strtod(std::string(buf, end).c_str(), nullptr));
}

bool may_run(const MonitorEnv& env) {
    return env.state.input_watch->load() && !env.state.session_running.load() && env.window.has_main_window();
}

// One monitor from opening to closing; true when it ended because watching was switched off.
bool run_once(const MonitorEnv& env) {
    auto opened = ac::input::open_controllers();
    // False makes run_controller_monitor give up, so a failed open is not retried in a loop.
    if (!opened)
        return false;
    ac::input::ControllerSet& set = *opened;
    // The device list goes out before the first state, since a state names its device only by
    // index.
    emit_input_devices(env, ac::input::list_device_infos(set));
    auto last_enumeration = env.now();
    std::vector<DeviceState> last_emitted;
    bool switched_off = false;
    for (;;) {
        // Tested before the other reasons to stop, so a switch-off is reported as such even when a
        // session starts in the same round.
        if (!env.state.input_watch->load()) {
            switched_off = true;
            break;
        }
        if (env.state.session_running.load() || !env.window.has_main_window())
            break;
        // Reads and clears the request in one step: several requests before this point make one
        // rescan, and a later one waits for the next round.
        const bool rescan = env.state.input_rescan->exchange(false);
        if (rescan || env.now() - last_enumeration >= kEnumerateEvery) {
            const auto before = ac::input::list_device_infos(set);
            ac::input::enumerate_controllers(set);
            auto after = ac::input::list_device_infos(set);
            if (after != before)
                emit_input_devices(env, after);
            // A requested rescan restarts the interval too, and the time spent enumerating does
            // not count towards it.
            last_enumeration = env.now();
        }
        const auto start = env.now();
        std::vector<DeviceState> states = read_states(set);
        const auto end = env.now();
        // An end before the start would become a huge number in the unsigned type, so it counts as
        // 0.
        const std::uint64_t scan_us =
            end < start ? 0
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
        // The scan time is not compared, so a change in timing alone sends nothing. When the last
        // readable device drops out, the now empty list differs and is sent once.
        if (states != last_emitted) {
            Json list = Json::array();
            for (const DeviceState& s : states)
                list.push_back(to_json(s));
            Json payload = Json::object();
            payload["states"] = std::move(list);
            payload["scan_us"] = scan_us;
            env.emit("input-state", payload);
            last_emitted = std::move(states);
        }
        env.sleep(kCyclePause);
    }
    ac::input::close_controllers(set);
    return switched_off;
}

} // namespace

Json to_json(const DeviceState& s) {
    Json o = Json::object();
    o["index"] = s.index;
    Json axes = Json::array();
    for (float a : s.axes)
        axes.push_back(float_json(a));
    o["axes"] = std::move(axes);
    Json buttons = Json::array();
    for (bool b : s.buttons)
        buttons.push_back(b);
    o["buttons"] = std::move(buttons);
    o["povs"] = s.povs;
    Json known = Json::array();
    for (bool k : s.known)
        known.push_back(k);
    o["known"] = std::move(known);
    return o;
}

std::vector<DeviceState> read_states(ac::input::ControllerSet& set) {
    std::vector<DeviceState> out;
    for (ac::input::ControllerEntry& e : set.controllers) {
        if (!e.device)
            continue;
        // Devices are acquired on first use; one that refuses is left out of this round and tried
        // again in the next.
        if (!e.acquired) {
            if (!e.device->acquire())
                continue;
            e.acquired = true;
        }
        vyre::platform::ControllerState raw{};
        if (!e.device->read(raw)) {
            // Clearing the mark makes the next round acquire the device again, so it comes back
            // after a passing read failure.
            e.acquired = false;
            continue;
        }
        // The first successful read is the resting point and is kept after a lost device is
        // acquired again. An axis becomes known once it differs: with a baseline of 32767, another
        // 32767 changes nothing, while 32800 marks it, and the mark stays when the axis returns.
        if (!e.baseline)
            e.baseline = raw.axes;
        DeviceState s;
        s.index = e.info.index;
        for (std::size_t i = 0; i < 8; ++i) {
            if (raw.axes[i] != (*e.baseline)[i])
                e.known[i] = true;
            // Maps 0 to 65535 onto 0 to 1, so 65535 gives 1.0 and 13107 gives 0.2. An axis the
            // device does not have keeps its initial value.
            if (e.info.axes[i])
                s.axes[i] = std::clamp(static_cast<float>(raw.axes[i]) / 65535.0f, 0.0f, 1.0f);
        }
        // The device may report more buttons than the raw state holds, so the smaller count bounds
        // the loop below.
        s.buttons.resize(std::min<std::size_t>(e.info.buttons, raw.buttons.size()));
        for (std::size_t j = 0; j < s.buttons.size(); ++j)
            s.buttons[j] = (raw.buttons[j] & 0x80) != 0;
        for (std::size_t h = 0; h < std::min<std::size_t>(e.info.povs, raw.povs.size()); ++h) {
            const std::uint32_t v = raw.povs[h];
            // A low word of 0xFFFF means a centred hat and becomes -1; a direction such as 9000
            // passes through unchanged.
            s.povs.push_back((v & 0xFFFF) == 0xFFFF ? -1 : static_cast<std::int32_t>(v));
        }
        s.known = e.known;
        out.push_back(std::move(s));
    }
    return out;
}

void emit_input_devices(const MonitorEnv& env, const std::vector<ac::input::DeviceInfo>& devices) {
    // Stored before the event goes out, so a command sent in reply to the event finds the same
    // list.
    env.state.feature<ControllerList>().devices.set(devices);
    env.emit("input-devices", ac::input::to_json(devices));
}

// Expects input_watching to be claimed already by whoever starts it, and no longer holds it when
// it returns.
void run_controller_monitor(const MonitorEnv& env) {
    for (;;) {
        const bool switched_off = run_once(env);
        release(*env.state.input_watching);
        // Watching switched on again while this monitor was leaving: the swap in input_watch found
        // the flag still set and started nothing, so this thread carries on in its place.
        if (!switched_off || !may_run(env) || !claim(*env.state.input_watching))
            return;
    }
}

Answer handle_input_watch(Call& call) {
    const bool on = call.flag("on");
    AppState& state = call.state();
    state.input_watch->exchange(on);
    // Switching off only clears the wish, and the monitor leaves at its next round. Switching on
    // while a monitor holds the claim starts no second thread.
    if (!on || !claim(*state.input_watching))
        return Json(nullptr);
    Context& ctx = call.ctx;
    try {
        // The detached thread keeps using ctx by reference, so the context has to outlive it.
        std::thread([&ctx] {
            vyre::platform::set_current_thread_name("input");
            prepare_thread_for_crash_log();
            MonitorEnv env{ctx.state, ctx.window,
                           [&ctx](std::string_view event, const Json& payload) { ctx.emit(event, payload); }};
            run_controller_monitor(env);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: nothing watches, and the next input_watch tries again.
        release(*state.input_watching);
    }
    return Json(nullptr);
}

Answer handle_input_rescan(Call& call) {
    // Without a running monitor the request stays set until the first round of the next one.
    call.state().input_rescan->store(true);
    return Json(nullptr);
}

} // namespace app::controls
