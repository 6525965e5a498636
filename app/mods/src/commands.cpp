/*
 * Carries mods from a scan to an install or a cancel. A scan gets a new job id, keeps its stop
 * flag in `running` while it works, and on success stores its items and staging folder in `jobs`.
 * Install and cancel both take the job out of that map under its lock, so the first to come owns
 * it and a later one finds nothing. Apart from that, the start-up step collects interrupted
 * installs in a list that the front end fetches once.
 */
#include "app/mods/commands.hpp"

#include <chrono>

#include "ac/install/install.hpp"
#include "app/executor.hpp"
#include "vyre/platform/text.hpp"

namespace fs = std::filesystem;
using namespace ac::install;

namespace app::mods {

namespace {

constexpr std::string_view kNoGame = "Set your Assetto Corsa folder first.";

ModsState& mods_of(Call& call) { return call.state().feature<ModsState>(); }

// Gives nothing for a value that is not text or not one of the three words; check_mod_choices
// turns that into its error message.
std::optional<ModAction> action_of(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s == "install") return ModAction::Install;
    if (s == "clean") return ModAction::Clean;
    if (s == "skip") return ModAction::Skip;
    return std::nullopt;
}

// Expects a list that check_mod_choices has accepted, since it indexes the elements and
// dereferences the action without looking. [2,"skip"] and {"index":2,"action":"skip"} give the
// same choice.
std::vector<ModChoice> decode_choices(const Json& list) {
    std::vector<ModChoice> out;
    for (const auto& c : list) {
        const Json& index = c.is_array() ? c[0] : c.at("index");
        const Json& action = c.is_array() ? c[1] : c.at("action");
        out.push_back({index.get<std::uint64_t>(), *action_of(action)});
    }
    return out;
}

} // namespace

// Returns an empty string when all choices are good, otherwise the message for the first bad one.
// An empty list passes.
std::string check_mod_choices(const Json& value) {
    for (const auto& c : value) {
        const Json* index = nullptr;
        const Json* action = nullptr;
        if (c.is_array()) {
            if (c.size() != 2) return "invalid length " + std::to_string(c.size()) + ", expected struct ModChoice with 2 elements";
            index = &c[0];
            action = &c[1];
        } else if (c.is_object()) {
            if (!c.contains("index")) return "missing field `index`";
            if (!c.contains("action")) return "missing field `action`";
            index = &c.at("index");
            action = &c.at("action");
        } else {
            return "invalid type, expected struct ModChoice";
        }
        // The library keeps signed and unsigned integers apart, so a signed value is accepted too
        // as long as it is not negative. -1 and 1.5 are refused.
        if (!index->is_number_unsigned() && !(index->is_number_integer() && index->get<std::int64_t>() >= 0))
            return "invalid value for `index`, expected u64";
        if (!action_of(*action)) return "unknown variant, expected one of `install`, `clean`, `skip`";
    }
    return {};
}

std::string next_job_id(ModsState& mods) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would turn into a huge id as an
    // unsigned number; it counts as 0 here.
    const auto ms = std::uint64_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::uint64_t last = mods.last_job_id.load();
    std::uint64_t id;
    do {
        // Ids strictly rise even when the clock stands still or is set back: with last 5000, a
        // time of 5000 or 4000 gives 5001 and a time of 9000 gives 9000.
        id = std::max(ms, last + 1);
    } while (!mods.last_job_id.compare_exchange_weak(last, id));
    return std::to_string(id);
}

Json mod_progress_json(const ModProgress& p, const std::string& job_id) {
    Json j = Json::object();
    j["stage"] = p.stage;
    j["source"] = p.source;
    j["done"] = p.done;
    j["total"] = p.total;
    j["job_id"] = job_id;
    return j;
}

Answer handle_mod_scan(Call& call) {
    std::vector<fs::path> paths;
    for (const auto& p : call.arg("paths")) paths.emplace_back(vyre::platform::utf8_path(p.get<std::string>()));
    auto game = current_game_root(call.state());
    if (!game) return std::unexpected(std::string(kNoGame));
    for (const auto& p : paths) {
        std::error_code ec;
        // With the error code, a path that cannot be read counts as no folder and does not throw.
        if (fs::is_directory(p, ec)) call.window().allow_asset_dir(vyre::platform::path_utf8(p));
    }
    ModsState& mods = mods_of(call);
    const std::string job_id = next_job_id(mods);
    Context& ctx = call.ctx;
    // The job can be stopped from its first progress report on (it carries the id).
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    mods.running.with([&](auto& running) { running[job_id] = cancel; });
    // The destructor takes the flag out of `running` on every way out, a cancelled scan or an
    // exception included. It holds references, so `mods` and `job_id` have to be declared before
    // it.
    struct Unregister {
        ModsState& mods;
        const std::string& id;
        ~Unregister() {
            mods.running.with([&](auto& running) { running.erase(id); });
        }
    } unregister{mods, job_id};
    auto outcome = scan_mod_sources(
        *game, job_id, paths, [&ctx, &job_id](const ModProgress& p) { ctx.emit("mod-progress", mod_progress_json(p, job_id)); },
        cancel.get());
    // Returning here stores no job, so a cancelled scan's id cannot be installed.
    if (outcome.cancelled) return std::unexpected(std::string("Cancelled."));
    Json items = Json::array();
    for (const auto& it : outcome.items) items.push_back(mod_item_json(it));
    Json answer = Json::object();
    answer["job_id"] = job_id;
    answer["items"] = std::move(items);
    answer["warnings"] = outcome.warnings;
    // Comes after the answer is built, because items and warnings are moved out of `outcome` here.
    mods.jobs.with([&](auto& jobs) {
        jobs[job_id] = ModJob{std::move(outcome.items), std::move(outcome.warnings), std::move(outcome.staging_folder)};
    });
    return answer;
}

// Covers a job in either state, still scanning or waiting for a decision. An id found in neither
// map changes nothing and is answered with null as well.
Answer handle_mod_cancel(Call& call) {
    const std::string id = call.text("jobId");
    ModsState& mods = mods_of(call);
    // A scan still unpacking stops at its next piece of data and removes its own folder.
    mods.running.with([&](auto& running) {
        if (auto it = running.find(id); it != running.end()) it->second->store(true);
    });
    // The folder is renamed aside at once (so a new scan never meets it) and deleted on the pool.
    std::optional<fs::path> aside;
    mods.jobs.with([&](auto& jobs) {
        auto it = jobs.find(id);
        if (it == jobs.end()) return;
        // Copied, because erasing the entry destroys the job that holds the path.
        const fs::path folder = it->second.staging_folder;
        jobs.erase(it);
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            fs::remove(folder.parent_path(), ec); // only when empty
            return;
        }
        // The new name stays in the same parent folder, so the rename need not copy data: a folder
        // named abc becomes .cancelled-abc.
        fs::path target = folder.parent_path() / vyre::platform::utf8_path(".cancelled-" + vyre::platform::path_utf8(folder.filename()));
        fs::rename(folder, target, ec);
        // If the rename fails, the folder is deleted under its old name.
        aside = ec ? folder : target;
    });
    // The task takes its own copy of the path, since `aside` ends with this call and the task may
    // run later.
    if (aside) call.ctx.exec.spawn_blocking([folder = *aside] { remove_staging_job_dir(folder); });
    return Json(nullptr);
}

Answer handle_mod_install(Call& call) {
    const std::string id = call.text("jobId");
    const std::vector<ModChoice> choices = decode_choices(call.arg("choices"));
    auto game = current_game_root(call.state());
    // Returns before the job is taken, so it stays in the map and can be installed once a folder
    // is set.
    if (!game) return std::unexpected(std::string(kNoGame));
    std::optional<ModJob> job;
    // Finding, moving and erasing happen under one lock, so of two installs with the same id one
    // gets the job and the other the expired message. The install itself runs after the lock is
    // released and does not hold up other jobs.
    mods_of(call).jobs.with([&](auto& jobs) {
        auto it = jobs.find(id);
        if (it == jobs.end()) return;
        job = std::move(it->second);
        jobs.erase(it);
    });
    if (!job) return std::unexpected(std::string("This install session has expired. Add the files again."));
    Context& ctx = call.ctx;
    auto results = install_mod_items(*game, job->items, job->staging_folder, choices, [&ctx, &id](const ModProgress& p) {
        ctx.emit("mod-progress", mod_progress_json(p, id));
    });
    Json answer = Json::array();
    for (const auto& r : results) {
        Json e = Json::object();
        e["index"] = r.index;
        e["kind"] = mod_kind_name(r.kind);
        e["id"] = r.id;
        e["name"] = r.name;
        // A result carries a message only when its item failed, so a missing message means
        // success.
        e["ok"] = !r.message.has_value();
        e["message"] = r.message ? Json(*r.message) : Json(nullptr);
        answer.push_back(std::move(e));
    }
    return answer;
}

Answer handle_take_interrupted(Call& call) {
    std::vector<InterruptedInstall> taken;
    // The swap empties the shared list in one step, so a second call answers []. The JSON is built
    // outside the lock.
    mods_of(call).interrupted.with([&](auto& list) { taken.swap(list); });
    Json out = Json::array();
    for (const auto& i : taken) {
        Json j = Json::object();
        j["name"] = i.name;
        j["restored"] = i.restored;
        j["message"] = i.message;
        out.push_back(std::move(j));
    }
    return out;
}

FeatureSetup recovery_setup() {
    FeatureSetup step;
    step.with_game_folder = [](Context& ctx, const fs::path& game) {
        auto found = recover_interrupted_installs(game);
        if (found.empty()) return;
        // Found installs are added to the list, not put in its place, so entries not yet fetched
        // are kept.
        ctx.state.feature<ModsState>().interrupted.with([&](auto& list) {
            for (auto& f : found) list.push_back(std::move(f));
        });
    };
    return step;
}

} // namespace app::mods
