#pragma once
// The Online page's commands: the lobby's server list, ping of a batch of servers, one server's
// information, slots and details; downloading a server's content; joining a server.
#include <string>

#include <ac/online/lobby.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"

namespace app::online {

// The feature's own record in the shared state: the cached server list and the flag that stops a
// server content download.
struct OnlineState {
    ac::online::ServerListSource servers;
    SharedFlag cancel = make_shared_flag();
};

Answer handle_online_list(Call& call);
Answer handle_online_ping(Call& call);
Answer handle_online_server(Call& call);
Answer handle_online_join(Call& call);
Answer handle_online_install(Call& call);
Answer handle_online_cancel(Call& call);

// Argument checks: the ping's list of targets, and a server address that may go into a URL.
std::string check_ping_targets(const Json& v);
std::string check_server_ip(const Json& v);
std::string check_online_join(const Json& v);
std::string check_content_requests(const Json& v);

} // namespace app::online
