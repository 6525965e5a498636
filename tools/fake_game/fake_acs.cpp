// A stand-in for the game's executable on Windows, for tests of a drive: the same as acs.sh for a
// drive's main path. Copied into a game folder as acs.exe, with the game user folder's path
// (UTF-8) in fake_docs.txt beside it; it runs in the game folder.
//
// Each run is counted in fake_runs. The first run asks the launcher for a restart the way the game
// does: it sets ACTIVE=1 in [RESTART] of cfg/race.ini and exits. Every later run writes
// out/race_out.json with one player, one session and a drift score, and exits with 0. Its
// arguments go to fake_args beside the program, one a line (it stands in for Steam's program as
// well, which starts in no particular folder).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string trim_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    const fs::path self = argc > 0 ? fs::path(argv[0]) : fs::path();
    spill(self.is_absolute() ? self.parent_path() / "fake_args" : fs::path("fake_args"), args);
    // Without fake_docs.txt in its working folder it is not in a game folder: it only notes its arguments.
    if (!fs::is_regular_file("fake_docs.txt")) return 0;
    const std::string docs_text = trim_line_end(slurp("fake_docs.txt"));
    const fs::path docs(std::u8string(docs_text.begin(), docs_text.end()));
    int runs = 0;
    try {
        runs = std::stoi(slurp("fake_runs"));
    } catch (...) {
    }
    ++runs;
    spill("fake_runs", std::to_string(runs) + "\n");
    const fs::path race = docs / "cfg" / "race.ini";
    std::istringstream lines(slurp(race));
    std::string line, section, out, car, track;
    while (std::getline(lines, line)) {
        line = trim_line_end(line);
        if (line.starts_with("[")) section = line;
        if (runs == 1 && section == "[RESTART]" && line.starts_with("ACTIVE=")) line = "ACTIVE=1";
        if (car.empty() && line.starts_with("MODEL=")) car = line.substr(6);
        if (track.empty() && line.starts_with("TRACK=")) track = line.substr(6);
        out += line + "\r\n";
    }
    if (runs == 1) {
        spill(race, out);
        return 0;
    }
    fs::create_directories(docs / "out");
    spill(docs / "out" / "race_out.json",
          "\xEF\xBB\xBF{\"track\":\"" + track + "\",\"players\":[{\"name\":\"Player\",\"car\":\"" + car +
              "\",\"skin\":\"\"}],\"sessions\":[{\"name\":\"Drift Session\",\"type\":6,\"laps\":[],\"bestLaps\":[]}],"
              "\"extras\":[{\"name\":\"drift\",\"points\":4321,\"combos\":7,\"levels\":3}]}");
    return 0;
}
