#pragma once

// Runs the built tlsprobe and reads its output.

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestPki.h"

namespace tlsprobe::test {

inline std::string tlsprobe_path() { return std::string(QUILLET_BIN_DIR) + "/tlsprobe"; }

inline ChildResult run_tlsprobe(std::vector<std::string> args, ChildOptions options = {}) {
    args.insert(args.begin(), tlsprobe_path());
    return run_child(args, options);
}

// tlsprobe with a database, the port and further options, against localhost.
inline ChildResult probe_localhost(
    std::uint16_t port, const std::vector<std::string>& options = {},
    const std::filesystem::path& database = TestPki::get().database) {
    std::vector<std::string> args = {"-d", database, "-p", std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("localhost");
    return run_tlsprobe(args);
}

// Every match of `pattern` in `text`, in order; each entry holds the groups.
inline std::vector<std::vector<std::string>> all_matches(const std::string& text,
                                                         const std::string& pattern) {
    std::vector<std::vector<std::string>> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        std::vector<std::string> groups;
        for (std::size_t i = 0; i < it->size(); ++i) {
            groups.push_back((*it)[i].str());
        }
        found.push_back(std::move(groups));
    }
    return found;
}

// Standard output without the launch line of slot 0, which the launcher
// prints once the thread runs, so it may come after the thread's own lines.
inline std::string without_launch_line(std::string out) {
    const std::string line = "Launched thread in slot 0 \n";
    const std::size_t at = out.find(line);
    return at == std::string::npos ? "launch line missing\n" + out : out.erase(at, line.size());
}

inline std::string usage_text() {
    return "Usage: " + tlsprobe_path() +
           " [-n rsa_nickname] -p port [-d dbdir] [-c connections]\n"
           "          [-w dbpasswd] [-C cipher(s)] hostname\n";
}

}  // namespace tlsprobe::test
