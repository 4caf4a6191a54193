#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/Engine.h"
#include "webview/ChromiumBrowser.h"

namespace kestrel::test {

// Why the browser cannot run here, or empty when it can (its executable answers --version).
inline std::string BrowserMissing() {
    static const std::string why = [] {
        const std::string exe = ChromiumBrowser::FindExecutable();
        if (exe.empty()) return std::string("no chromium-headless-shell or chromium on the PATH (scripts/bootstrap installs it)");
        const std::string cmd = "'" + exe + "' --version >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return "the browser " + exe + " does not start (--version fails)";
        return std::string();
    }();
    return why;
}

#define KESTREL_NEEDS_BROWSER()                                   \
    do {                                                          \
        if (!::kestrel::test::BrowserMissing().empty())           \
            GTEST_SKIP() << ::kestrel::test::BrowserMissing();    \
    } while (0)

// Runs frames (each waiting for the browser's answers the way the host's loop does) until the
// predicate holds; false after `seconds` of wall time. The frames advance the virtual clock.
inline bool RunUntilBrowser(engine::Engine& e, const std::function<bool()>& predicate, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        e.WaitForNextFrame(1.0 / 30);
        e.Tick(1.0 / 30);
    }
    return true;
}

}  // namespace kestrel::test
