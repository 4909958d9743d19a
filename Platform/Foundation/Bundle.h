#pragma once
#include <filesystem>
#include <string>

namespace lf {

namespace Bundle {
inline constexpr const char* identifier = "fr.vaskeldrune.LedgeFinch";
inline constexpr const char* displayName = "LedgeFinch";
std::string version();
// The resources folder: $LEDGEFINCH_RESOURCES, else "Resources" next to the executable (build tree), else
// share/ledgefinch beside the installed bin folder, else the source tree's Resources.
std::filesystem::path resourcesDir();
std::filesystem::path resource(const std::string& relative);
std::filesystem::path executablePath();
}  // namespace Bundle

}  // namespace lf
