// Online servers: the lobby list reader and one ping of a large batch.
//
//   online_bench lobby [--servers 2000] [--runs 31]
//     Generates a lobby answer of that many servers and times, on the same bytes, (a) our reading
//     of the body with the collection of its servers (what online_list does after the download)
//     and (b) nlohmann::json::parse of the body alone, a DOM parse without any collection. Prints
//     the median of each and their ratio.
//   online_bench lobby-body --shape realistic|cars|tiny [--mb 53] > list
//     Writes a lobby answer of about that many megabytes: `realistic` is many servers shaped like
//     the real ones, `cars` a few thousand servers with thousands of cars each, `capped` servers
//     with as many cars as a server keeps (the most the caps let through), `tiny` one server whose
//     car list is millions of one-digit numbers (the most values per byte).
//   online_bench serve-lobby FILE
//     Serves FILE as the lobby's list on a free loopback port (printed on the first line) until
//     killed.
//   online_bench lobby-memory --host 127.0.0.1:PORT [--reference body|dom]
//     Peak resident memory of one fetch of the list as online_list does it (download, reading into
//     the server records, the JSON answer and its text), or of a reference on the same answer:
//     `body` the download alone (the floor: the body must be held once), `dom` the download and
//     nlohmann::json::parse of it. One measurement per process.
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
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include "ac/core/json.hpp"
#include "ac/online/error.hpp"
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

// One lobby entry shaped like the real ones: a few hundred bytes.
std::string lobby_entry(int k) {
    const std::string n = std::to_string(k);
    return R"({"ip":"10.)" + std::to_string(k / 256 % 256) + "." + std::to_string(k % 256) + R"(.1","port":)" +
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

// A lobby answer of that many servers.
std::string lobby_body(int servers) {
    std::string out = "[";
    for (int k = 0; k < servers; ++k) {
        if (k) out += ",\r\n";
        out += lobby_entry(k);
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

std::string arg_text(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return argv[i + 1];
    return fallback;
}

int lobby_body_file(int argc, char** argv) {
    const std::string shape = arg_text(argc, argv, "--shape", "realistic");
    const std::size_t bytes = static_cast<std::size_t>(arg_int(argc, argv, "--mb", 53)) << 20;
    std::string out = "[";
    if (shape == "realistic") {
        for (int k = 0; out.size() < bytes; ++k) {
            if (k) out += ",\r\n";
            out += lobby_entry(k);
        }
    } else if (shape == "cars") {
        for (int k = 0; out.size() < bytes; ++k) {
            if (k) out += ",";
            out += R"({"ip":"10.0.)" + std::to_string(k % 256) + R"(.1","tport":9600,"name":"Pack )" + std::to_string(k) +
                   R"(","track":"ks_drift","cars":[)";
            for (int c = 0; c < 5000; ++c) out += (c ? ",\"car_" : "\"car_") + std::to_string(c) + "\"";
            out += "]}";
        }
    } else if (shape == "capped") {
        // As much as the caps keep: servers with as many cars, each name long enough to live on
        // the heap.
        for (int k = 0; out.size() < bytes; ++k) {
            if (k) out += ",";
            out += R"({"ip":"10.0.)" + std::to_string(k % 256) + R"(.1","tport":9600,"name":"Full )" + std::to_string(k) +
                   R"(","track":"ks_drift","cars":[)";
            for (std::size_t c = 0; c < ac::online::kMaxLobbyListItems; ++c)
                out += (c ? ",\"ks_car_model_" : "\"ks_car_model_") + std::to_string(1000 + c) + "\"";
            out += "]}";
        }
    } else if (shape == "tiny") {
        out += R"({"ip":"10.0.0.1","tport":9600,"name":"One","cars":[)";
        while (out.size() < bytes) out += "0,";
        out += "0]}";
    } else {
        std::fputs("unknown shape\n", stderr);
        return 2;
    }
    out += "]";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int serve_lobby(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string body;
    if (std::FILE* f = std::fopen(argv[1], "rb")) {
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) body.append(buf, n);
        std::fclose(f);
    }
    httplib::Server srv;
    srv.Get("/lobby.ashx/list", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/json", [&](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            return sink.write(body.data() + off, std::min<std::size_t>(len, 1 << 20));
        });
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    std::fflush(stdout);
    srv.listen_after_bind();
    return 0;
}

long peak_rss_mib() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

int lobby_memory(int argc, char** argv) {
    const std::string host = arg_text(argc, argv, "--host", "");
    const std::string reference = arg_text(argc, argv, "--reference", "");
    const std::string url = "http://" + host + "/lobby.ashx/list?guid=1&r=1";
    std::size_t servers = 0, answer_bytes = 0;
    if (reference == "body" || reference == "dom") {
        auto body = ac::online::http_get_text(url, 120, 64ull << 20);
        if (!body) {
            std::fprintf(stderr, "%s\n", body.error().c_str());
            return 1;
        }
        answer_bytes = body->size();
        if (reference == "dom") servers = nlohmann::json::parse(*body).size();
    } else {
        auto list = ac::online::fetch_lobby_servers(1, {host, host}, 1);
        if (!list) {
            std::fprintf(stderr, "%s\n", ac::online::fmt_online_error(list.error()).c_str());
            return 1;
        }
        servers = list->size();
        ac::online::ServerListing listing{std::make_shared<const std::vector<ac::online::LobbyServer>>(std::move(*list)), 1};
        answer_bytes = ac::core::dump_json(ac::online::serialize_server_listing(listing)).size();
    }
    std::printf("%-9s peak RSS %6ld MiB  (%zu servers, %zu bytes)\n", reference.empty() ? "ours" : reference.c_str(),
                peak_rss_mib(), servers, answer_bytes);
    return 0;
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
    if (argc >= 2 && std::string(argv[1]) == "lobby-body") return lobby_body_file(argc - 1, argv + 1);
    if (argc >= 2 && std::string(argv[1]) == "serve-lobby") return serve_lobby(argc - 1, argv + 1);
    if (argc >= 2 && std::string(argv[1]) == "lobby-memory") return lobby_memory(argc - 1, argv + 1);
    std::fputs("usage: online_bench lobby [--servers N] [--runs N] | ping [--targets N] [--runs N]\n"
               "       online_bench lobby-body --shape S [--mb N] | serve-lobby FILE | lobby-memory --host H [--reference R]\n",
               stderr);
    return 2;
}
