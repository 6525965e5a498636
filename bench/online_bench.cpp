// Online servers: the lobby list reader and one ping of a large batch.
//
//   online_bench lobby [--servers 2000] [--runs 31]
//     Generates a lobby answer of that many servers and times, on the same bytes, (a) our reading
//     of the body with the collection of its servers (what online_list does after the download)
//     and (b) nlohmann::json::parse of the body alone, a DOM parse without any collection. Prints
//     the median of each and their ratio.
//   online_bench ping [--targets 500] [--runs 5]
//     Starts that many UDP responders on the loopback address (one thread answers all of them at
//     once) and times one ping of all of them. The probes alone take 0.3 ms each (150 ms for 500),
//     the floor of any run; prints the wall time against that floor and the median of the times
//     measured for the responders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ac/online/lobby.hpp"
#include "ac/online/ping.hpp"

using Clock = std::chrono::steady_clock;

namespace {

int arg_int(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

template <typename F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A lobby answer shaped like the real one: a few hundred bytes per server.
std::string lobby_body(int servers) {
    std::string out = "[";
    for (int k = 0; k < servers; ++k) {
        if (k) out += ",\r\n";
        const std::string n = std::to_string(k);
        out += R"({"ip":"10.)" + std::to_string(k / 256 % 256) + "." + std::to_string(k % 256) + R"(.1","port":)" +
               std::to_string(9600 + k % 50) + R"(,"tport":)" + std::to_string(9600 + k % 50) + R"(,"cport":)" +
               std::to_string(8081 + k % 50) + R"(,"name":"Server )" + n +
               (k % 3 == 0 ? " | Drift Practice \u2139 " + std::to_string(9000 + k % 100) : " | Public Race") +
               R"(","clients":)" + std::to_string(k % 24) + R"(,"maxclients":24,"track":")" +
               (k % 4 == 0 ? "csp/2651/../ks_nordschleife" : "ks_drift_track") +
               R"(","cars":["ks_toyota_ae86_drift","ks_nissan_skyline_r34","bmw_m3_e30","ks_mazda_miata"],)"
               R"("timeofday":-16,"session":2,"sessiontypes":[1,2,3],"durations":[600,1200,20],"timeleft":)" +
               std::to_string(k * 7 % 5000) + R"(,"country":["Italy","IT"],"pass":)" + (k % 5 ? "false" : "true") +
               R"(,"timed":false,"pickup":true,"l":false,"extra":{"ignored":[1,2,3]}})";
    }
    out += "]";
    return out;
}

int bench_lobby(int argc, char** argv) {
    const int servers = arg_int(argc, argv, "--servers", 2000);
    const int runs = arg_int(argc, argv, "--runs", 31);
    const std::string body = lobby_body(servers);
    std::size_t kept = 0;
    const double ours = median_ms(runs, [&] {
        auto r = ac::online::read_lobby_body(body);
        kept = r.servers ? r.servers->size() : 0;
    });
    std::size_t parsed = 0;
    const double ref = median_ms(runs, [&] { parsed = nlohmann::json::parse(body).size(); });
    std::printf("lobby body: %d servers, %zu bytes (%zu kept, %zu parsed)\n", servers, body.size(), kept, parsed);
    std::printf("read and collect:       %8.2f ms (median of %d)\n", ours, runs);
    std::printf("nlohmann::json::parse:  %8.2f ms (median of %d)\n", ref, runs);
    std::printf("ratio ours / reference: %8.2f\n", ours / ref);
    return kept == static_cast<std::size_t>(servers) ? 0 : 1;
}

int bench_ping(int argc, char** argv) {
    const int n = arg_int(argc, argv, "--targets", 500);
    const int runs = arg_int(argc, argv, "--runs", 5);
    std::vector<int> fds;
    std::vector<ac::online::PingTarget> targets;
    for (int k = 0; k < n; ++k) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            std::perror("responder socket");
            return 1;
        }
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        fds.push_back(fd);
        targets.push_back({"127.0.0.1", ntohs(sa.sin_port), 1});
    }
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        std::vector<pollfd> pfds;
        for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
        while (!stop) {
            if (::poll(pfds.data(), pfds.size(), 20) <= 0) continue;
            for (pollfd& p : pfds) {
                if (!(p.revents & POLLIN)) continue;
                char buf[16];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t got = ::recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
                if (got == 4) {
                    const char reply[9] = {'\xC8', 1, 2, 3, 4, 5, 6, 7, 8};
                    ::sendto(p.fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
                }
            }
        }
    });
    std::vector<double> walls, medians;
    std::size_t answered = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        auto times = ac::online::ping_targets(targets);
        walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::vector<std::uint32_t> got;
        for (const auto& t : times)
            if (t) got.push_back(*t);
        answered = got.size();
        std::sort(got.begin(), got.end());
        medians.push_back(got.empty() ? -1.0 : got[got.size() / 2]);
    }
    stop = true;
    responder.join();
    for (int fd : fds) ::close(fd);
    std::sort(walls.begin(), walls.end());
    std::sort(medians.begin(), medians.end());
    const double floor_ms = n * 0.3;
    std::printf("ping: %d loopback responders, %zu answered over UDP in the last run\n", n, answered);
    std::printf("wall time:                  %8.1f ms (median of %d)\n", walls[walls.size() / 2], runs);
    std::printf("send floor (0.3 ms each):   %8.1f ms\n", floor_ms);
    std::printf("ratio wall / floor:         %8.2f\n", walls[walls.size() / 2] / floor_ms);
    std::printf("median measured time:       %8.1f ms (median over runs)\n", medians[medians.size() / 2]);
    return answered == static_cast<std::size_t>(n) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "lobby") return bench_lobby(argc - 1, argv + 1);
    if (argc >= 2 && std::string(argv[1]) == "ping") return bench_ping(argc - 1, argv + 1);
    std::fputs("usage: online_bench lobby [--servers N] [--runs N] | ping [--targets N] [--runs N]\n", stderr);
    return 2;
}
