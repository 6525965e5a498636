/*
 * Builds the Discord presence from three stored inputs, the preferences, the window's view and the
 * drive's phase, and sends it to the worker. The handlers that change an input store it first and
 * then call update_presence, which reads all three again, so no caller has to pass the others
 * along. The worker's handle appears only once start_presence has run; before that, updates are
 * dropped and the info command reports a stand-by status.
 */
#include "app/discord/presence.hpp"

#include "app/args.hpp"
#include "app/crash_log.hpp"
#include "app/shell_commands.hpp"

namespace app::discord {

namespace dc = ac::discord;

namespace {

constexpr const char* kProductName = "Vyre Ridirad Aduvode";

DiscordState& feature(AppState& state) { return state.feature<DiscordState>(); }

// Page ids are matched exactly. Any other page gives none, and the presence then shows its details
// line alone. The caller has already removed a car the player wants hidden.
std::optional<std::string> menu_state(const std::string& page, const std::optional<std::string>& car) {
    if (page == "cars") return "Picking a car";
    if (page == "mods") return "Installing mods";
    if (page == "drive") return car ? "Getting ready: " + *car : std::string("Getting ready to drive");
    if (page == "tracks") return "Picking a track";
    if (page == "settings") return "Tuning the setup";
    return std::nullopt;
}

// Stops at the first field that doesn't fit and returns its error, so callers get a whole view or
// none.
std::expected<DiscordView, std::string> decode_view(const Json& v) {
    auto rec = args::Record::open(v, "DiscordView", {"page", "car", "track"});
    if (!rec) return std::unexpected(rec.error());
    DiscordView view;
    auto page = rec->text("page");
    if (!page) return std::unexpected(page.error());
    view.page = *page;
    auto car = rec->opt_text("car");
    if (!car) return std::unexpected(car.error());
    view.car = *car;
    auto track = rec->opt_text("track");
    if (!track) return std::unexpected(track.error());
    view.track = *track;
    return view;
}

} // namespace

std::string invite_url() { return VYRE_DISCORD_INVITE_URL; }
std::string website_url() { return VYRE_WEBSITE_URL; }

std::optional<dc::Activity> build_presence(const DiscordPrefs& prefs, const DiscordView& view, const SessionPhase& phase) {
    if (!prefs.enabled) return std::nullopt;
    std::optional<std::string> car;
    // Filtered once here, so the preference holds both for the menu text and for the drive's text
    // below.
    if (view.car && prefs.show_car) car = view.car;

    dc::Activity a;
    std::uint64_t start = 0;
    if (phase.kind == kSessionKindMenus) {
        // Hides the menus only; a drive goes through the other branch and is still shown.
        if (!prefs.show_in_menus) return std::nullopt;
        a.details = std::string("In ") + kProductName;
        a.state = menu_state(view.page, car);
        // In the menus the timer counts from the app's start, in a drive from the drive's own
        // start.
        start = phase.app_started_at;
    } else {
        // Every kind other than menus and practice is shown as a drift challenge, so a new session
        // kind would need its own case here.
        const std::string mode = phase.kind == kSessionKindPractice ? "Free roam" : "Drift challenge";
        // With the track Ebisu shown, a drift drive reads "Drift challenge · Ebisu"; without a
        // track, or with it hidden, just the mode.
        a.details = (view.track && prefs.show_track) ? mode + " \u00B7 " + *view.track : mode;
        if (car) a.state = "In a " + *car;
        start = phase.started_at;
    }
    if (prefs.show_timer) a.timestamps = dc::ActivityTimestamps{static_cast<std::int64_t>(start)};
    a.assets = dc::ActivityAssets{std::string("logo"), std::string(kProductName), std::nullopt, std::nullopt};
    if (prefs.show_buttons) {
        a.buttons.push_back({"Join our Discord", invite_url()});
        a.buttons.push_back({std::string("Get ") + kProductName, website_url()});
    }
    return a;
}

void update_presence(AppState& state) {
    // Both the cell and the pointer in it are checked, as either can be empty.
    auto handle = feature(state).handle.get();
    if (!handle || !*handle) return;
    // One lock at a time: the settings, then the view, then the phase.
    const DiscordPrefs prefs = state.settings.with([](const Settings& s) { return s.discord; });
    // Copies are taken, so none of these locks is held while the presence is built and sent.
    const DiscordView view = feature(state).view.get();
    const SessionPhase phase = state.session_phase.get();
    (*handle)->send(dc::UpdateCommand{build_presence(prefs, view, phase)});
}

void start_presence(Context& ctx) {
    dc::WorkerOptions options;
    // The worker keeps this pointer for its status reports, so the context must outlive the
    // worker.
    Context* c = &ctx;
    // The status is passed on as text, dumped from the worker's JSON and parsed into the app's.
    options.emit = [c](const dc::Json& status) { c->emit("discord-status", Json::parse(status.dump())); };
    options.on_thread_start = prepare_thread_for_crash_log;
    auto handle = dc::start_discord_worker(std::move(options));
    feature(ctx.state).handle.set(std::move(handle)); // a second start's handle is released: its worker stops
    // Must follow the set above: without a stored handle this call returns without sending
    // anything.
    update_presence(ctx.state);
}

// Returns an empty string for a valid view and the error otherwise. It shares decode_view with the
// command's handler, so the two can't disagree on what is valid.
std::string check_discord_view(const Json& v) {
    auto view = decode_view(v);
    return view ? std::string() : view.error();
}

Answer handle_discord_info(Call& call) {
    auto handle = feature(call.state()).handle.get();
    // The stand-by status lets the settings page get a full answer even before the worker exists.
    const dc::DiscordStatus status = (handle && *handle) ? (*handle)->status() : dc::standby_discord_status();
    const DiscordPrefs p = call.state().settings.with([](const Settings& s) { return s.discord; });
    Json out = Json::object();
    out["status"] = Json::parse(dc::serialize_discord_status(status).dump());
    Json prefs = Json::object();
    prefs["enabled"] = p.enabled;
    prefs["show_in_menus"] = p.show_in_menus;
    prefs["show_car"] = p.show_car;
    prefs["show_track"] = p.show_track;
    prefs["show_timer"] = p.show_timer;
    prefs["show_buttons"] = p.show_buttons;
    out["prefs"] = std::move(prefs);
    out["invite_url"] = invite_url();
    out["website_url"] = website_url();
    return out;
}

Answer handle_discord_view(Call& call) {
    auto view = decode_view(call.arg("view"));
    if (!view) return call.invalid("view", view.error());
    // Reached only with a valid view, so a rejected one leaves the last good view in place. It is
    // stored before the update, which reads it back.
    feature(call.state()).view.set(*view);
    update_presence(call.state());
    return Json(nullptr);
}

Answer handle_discord_set_prefs(Call& call) {
    // If storing fails, the error goes back and the worker hears nothing, so the presence stays in
    // step with the stored preferences.
    Answer stored = app::handle_discord_set_prefs(call);
    if (!stored) return stored;
    if (auto handle = feature(call.state()).handle.get(); handle && *handle)
        (*handle)->send(dc::SetEnabledCommand{true});
    update_presence(call.state());
    return stored;
}

Answer handle_discord_open_invite(Call& call) {
    const std::string url = invite_url();
    if (!call.window().open_with_system(url))
        return std::unexpected("Failed to open " + url + " with the system's web browser.");
    return Json(nullptr);
}

} // namespace app::discord
