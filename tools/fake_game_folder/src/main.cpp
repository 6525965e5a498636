// vyre-fakegame: writes a fake game folder for tests, benchmarks and demos.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "vyre/tools/fake_game.hpp"

namespace {

// Returns 2, so a caller can tell a bad command line from a failed write, for which main returns
// 1.
int usage() {
    std::fprintf(stderr,
                 "usage: vyre-fakegame <folder> [--seed N] [--cars N] [--skins N] [--tracks N] [--layouts N]\n"
                 "                     [--weathers N] [--no-odd] [--no-images] [--csp]\n"
                 "                     [--benchmark]\n"
                 "Writes a fake game folder (the folder must be missing or empty).\n");
    return 2;
}

// Accepts the text only if all of it is a number that fits T: "12" gives 12, "12x" stops early and
// fails the pointer check, and "" or "+5" gives an error code. out may already hold 12 when "12x"
// is rejected, so use it only after true.
template <typename T>
bool number(const char* text, T& out) {
    const std::string_view s(text);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    vyre::tools::FakeGameOptions o;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The bounds check must come first, since argv[argc] is null. ++i consumes the value, so
        // the loop does not take it for the folder.
        auto value = [&](auto& out) { return i + 1 < argc && number(argv[++i], out); };
        bool ok = true;
        if (a == "--seed") ok = value(o.seed);
        else if (a == "--cars") ok = value(o.cars);
        else if (a == "--skins") ok = value(o.skins_per_car);
        else if (a == "--tracks") ok = value(o.tracks);
        else if (a == "--layouts") ok = value(o.layouts_per_track);
        else if (a == "--weathers") ok = value(o.weathers);
        else if (a == "--no-odd") o.odd_cases = false;
        else if (a == "--no-images") o.images = false;
        else if (a == "--csp") o.csp = true;
        else if (a == "--benchmark") o.benchmark = true;
        else if (!a.starts_with("--") && folder.empty()) folder = a;
        else ok = false;
        // A second plain argument also ends here, because the folder branch needs folder to be
        // empty.
        if (!ok) return usage();
    }
    // Options alone, such as "--csp", pass the argc check but name no folder.
    if (folder.empty()) return usage();
    if (auto r = vyre::tools::make_fake_game(folder, o); !r) {
        std::fprintf(stderr, "vyre-fakegame: %s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
