/*
 * Loads a named hook payload from the source tree, either as its exact text or parsed into JSON
 * through the same loader.
 */
#pragma once
// Hook payloads shaped as each coding agent documents them (tests/fixtures/agent-hooks).
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/TempHome.h"

namespace lf::test {

inline std::string agentFixtureText(const std::string& name) {
    const auto path = sourceDir() / "tests" / "fixtures" / "agent-hooks" / (name + ".json");
    std::ifstream in(path, std::ios::binary);
    // Throwing with the path makes a misspelt name fail as such, not as a JSON parse error on
    // empty text.
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline nlohmann::json agentFixture(const std::string& name) {
    return nlohmann::json::parse(agentFixtureText(name));
}

}  // namespace lf::test
