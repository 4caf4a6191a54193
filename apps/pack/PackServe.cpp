#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "PackCommands.h"

namespace kestrel::pack {

int Serve(const fs::path& dir, int port) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw PackError("not a folder: " + dir.string());
    if (port < 0 || port > 65535) throw PackError("--port must be 0..65535");

    // SIGINT and SIGTERM are taken by a thread of ours, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    // The library's default lets a second server share a port that one already holds
    // (SO_REUSEPORT), and the two would split the requests between their folders. Only
    // SO_REUSEADDR: a port left in TIME_WAIT can be taken again, one that is listened on cannot.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.set_mount_point("/", fs::absolute(dir).string()))
        throw PackError("cannot serve " + dir.string());
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::printf("%d %s %s\n", res.status, req.method.c_str(), req.target.c_str());
        std::fflush(stdout);
    });
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) throw PackError("cannot listen on 127.0.0.1:" + std::to_string(port) + " (is another server using it?)");

    std::thread waiter([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.stop();
    });
    std::printf("serving %s at http://127.0.0.1:%d/\n", dir.string().c_str(), bound);
    std::fflush(stdout);
    server.listen_after_bind();
    // listen_after_bind returned: either a signal stopped it, or it failed; make sure the
    // waiter ends too.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::printf("stopped\n");
    return 0;
}

}  // namespace kestrel::pack
