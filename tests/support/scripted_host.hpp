#pragma once

// Engraving hosts for tests, started through the real launcher from scripts
// written for the test.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "score/host/host_launch.hpp"
#include "score/host/verovio_host.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::test_support {

// Script lines that write a host's first frame, unasked, as every host does.
inline std::string hello_frame(const std::string& version) {
    return "const body = Buffer.from(JSON.stringify({ok: true, result: {version: '" + version +
           "', pid: process.pid}}));\n"
           "const header = Buffer.alloc(4); header.writeUInt32BE(body.length);\n"
           "process.stdout.write(Buffer.concat([header, body]));\n";
}

// The engraving host of the source tree the test was built from, wherever
// its build folder is; the program itself looks for its host beside it.
inline std::filesystem::path engraving_host_script() {
    return std::filesystem::path(CANTARO_SOURCE_DIR) / score::HOST_SCRIPT_RELATIVE_PATH;
}

inline score::HostLaunch engraving_host_launch() { return {score::find_node_executable(), engraving_host_script()}; }

// A path as a script's string literal.
inline std::string script_text_of(const std::filesystem::path& path) { return nlohmann::json(path.string()).dump(); }

// Whether a host's mark appears, as long as a host may take to answer.
inline bool wait_for_mark(const std::filesystem::path& mark) {
    constexpr std::chrono::milliseconds poll{10};
    const auto give_up = std::chrono::steady_clock::now() + score::VerovioHostToolkit::HOST_REPLY_TIMEOUT;
    while (!std::filesystem::exists(mark)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The first host takes requests and never answers them (it leaves a mark
// when the first arrives), as a host busy for minutes would; every later
// host is the real one.
class FirstHostBusy {
public:
    FirstHostBusy()
        : script_(dir_.write("first-busy.mjs",
                             "import fs from 'node:fs';\n"
                             "if (fs.existsSync(" + script_text_of(dir_.path() / "started") + ")) {\n"
                             "  await import(" + script_text_of(engraving_host_script()) + ");\n"
                             "} else {\n"
                             "  fs.writeFileSync(" + script_text_of(dir_.path() / "started") + ", '');\n" +
                                 hello_frame("busy") + "  process.stdin.on('data', () => fs.writeFileSync(" +
                                 script_text_of(busy_mark()) + ", ''));\n}\n")) {}

    score::HostLaunch launch() const { return {score::find_node_executable(), script_}; }

    // Whether the first host got a request, which is then in flight.
    bool wait_until_busy() const { return wait_for_mark(busy_mark()); }

private:
    std::filesystem::path busy_mark() const { return dir_.path() / "busy"; }

    TemporaryDirectory dir_;
    std::filesystem::path script_;
};

// The real host, which from hold() until release() takes a request and
// never answers it (leaving a mark as it arrives), as a host held up for
// minutes would; stopping the host is the only way to end that request.
class HeldUpHost {
public:
    HeldUpHost()
        : script_(dir_.write("held-up.mjs",
                             "import fs from 'node:fs';\n"
                             "process.stdin.on('data', () => {\n"
                             "  if (!fs.existsSync(" + script_text_of(hold_mark()) + ")) return;\n"
                             "  fs.writeFileSync(" + script_text_of(busy_mark()) + ", '');\n"
                             "  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);\n"
                             "});\n"
                             "await import(" + script_text_of(engraving_host_script()) + ");\n")) {}

    score::HostLaunch launch() const { return {score::find_node_executable(), script_}; }

    void hold() const { dir_.write(hold_mark().filename(), ""); }
    void release() const { std::filesystem::remove(hold_mark()); }

    // Whether a request came while held, which is then in flight.
    bool wait_until_busy() const { return wait_for_mark(busy_mark()); }

private:
    std::filesystem::path hold_mark() const { return dir_.path() / "hold"; }
    std::filesystem::path busy_mark() const { return dir_.path() / "busy"; }

    TemporaryDirectory dir_;
    std::filesystem::path script_;
};

}  // namespace cantaro::test_support
