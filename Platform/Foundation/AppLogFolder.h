#pragma once
#include <filesystem>

namespace lf::AppLogWriter {

// Writes the lines logged from now on into this folder instead of the one chosen at the first line (tests that give
// each case a HOME of its own); the lines already waiting go where they were going.
void useFolder(const std::filesystem::path& folder);

}  // namespace lf::AppLogWriter
