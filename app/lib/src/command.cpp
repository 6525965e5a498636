/*
 * Carries events from commands to whoever listens, and checks and reads the arguments of a call.
 * check_args compares the arguments with the command's specification and words the refusal. The
 * readers on Call report no errors: an absent or wrongly typed argument reads as empty, false or
 * 0. Handlers therefore count on check_args having accepted the arguments first.
 */
#include "app/command.hpp"

#include <limits>

#include "app/args.hpp"

namespace app {

void Context::emit(std::string_view event, const Json& payload) const {
    EventFn sink;
    {
        std::lock_guard lock(sink_mu_);
        // The sink is copied under the lock and called after it is released, so a sink may itself
        // emit or replace the sink without a deadlock. A sink replaced at that moment can still
        // receive this one event.
        sink = sink_;
    }
    if (sink) sink(event, payload);
}

void Context::set_event_sink(EventFn sink) {
    std::lock_guard lock(sink_mu_);
    sink_ = std::move(sink);
}

namespace {
const Json& null_json() {
    // Static, because arg() returns a reference that has to stay valid after the call.
    static const Json n;
    return n;
}
} // namespace

const Json& Call::arg(std::string_view key) const {
    if (!args_.is_object()) return null_json();
    auto it = args_.find(std::string(key));
    return it == args_.end() ? null_json() : *it;
}

std::string Call::text(std::string_view key) const {
    const Json& v = arg(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool Call::flag(std::string_view key) const {
    const Json& v = arg(key);
    return v.is_boolean() && v.get<bool>();
}

std::int64_t Call::integer(std::string_view key) const {
    const Json& v = arg(key);
    // True for signed and unsigned storage alike; a float such as 2.0 reads as 0.
    return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::uint64_t Call::unsigned_integer(std::string_view key) const {
    const Json& v = arg(key);
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

std::unexpected<std::string> Call::invalid(std::string_view key, std::string_view detail) const {
    return std::unexpected(args::invalid_arg(command, key, detail));
}

Answer not_available(Call&) { return std::unexpected(std::string(kNotAvailable)); }

namespace {
// Returns an empty text when the value fits.
std::string check_value(const ArgSpec& spec, const Json& v) {
    std::expected<void, std::string> ok;
    auto fail = [](const std::string& e) { return e; };
    switch (spec.kind) {
    case ArgKind::String:
        if (auto r = args::as_string(v); !r) return fail(r.error());
        break;
    case ArgKind::Bool:
        if (auto r = args::as_bool(v); !r) return fail(r.error());
        break;
    case ArgKind::U16:
        if (auto r = args::as_int(v, 0, 0xFFFF, "u16"); !r) return fail(r.error());
        break;
    case ArgKind::U32:
        if (auto r = args::as_int(v, 0, 0xFFFFFFFFll, "u32"); !r) return fail(r.error());
        break;
    case ArgKind::U64:
        if (auto r = args::as_u64(v); !r) return fail(r.error());
        break;
    case ArgKind::I64:
        if (auto r = args::as_i64(v); !r) return fail(r.error());
        break;
    case ArgKind::Variant:
        if (auto r = args::as_variant(v, spec.variants); !r) return fail(r.error());
        break;
    case ArgKind::Record:
        // Both forms pass because args::Record reads a struct from either; the members are left to
        // spec.check.
        if (!v.is_object() && !v.is_array())
            return args::invalid_type(v, "struct " + std::string(spec.type_name));
        break;
    case ArgKind::Object:
        if (!v.is_object())
            return args::invalid_type(v, spec.type_name.empty() ? std::string("a map") : std::string(spec.type_name));
        break;
    case ArgKind::List:
        if (!v.is_array()) return args::invalid_type(v, "a sequence");
        break;
    }
    // Runs only once the kind has matched, so a check can rely on the basic shape of the value.
    if (spec.check) return spec.check(v);
    return {};
}
} // namespace

// Follows the order of the specification and stops at the first fault. Arguments that the
// specification does not name are ignored, and arguments that are not an object count as all
// absent.
std::string check_args(const Command& cmd, const Json& args) {
    for (const ArgSpec& spec : cmd.args) {
        const Json* v = nullptr;
        if (args.is_object()) {
            auto it = args.find(std::string(spec.key));
            if (it != args.end()) v = &*it;
        }
        // Null stands for absent only when the argument is optional; a required one that is null
        // goes on to check_value and fails there as a wrong type.
        if (v == nullptr || (spec.optional && v->is_null())) {
            if (spec.optional) continue;
            return args::missing_key(cmd.name, spec.key);
        }
        if (auto err = check_value(spec, *v); !err.empty()) return args::invalid_arg(cmd.name, spec.key, err);
    }
    return {};
}

} // namespace app
