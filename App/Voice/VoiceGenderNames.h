#pragma once
#include <optional>
#include <set>
#include <string>

namespace lf {

// Genders of system voices that do not declare one, from their identifier or the first word of their name.
namespace VoiceGenderNames {

const std::set<std::string>& female();  // 45 lower-case names
const std::set<std::string>& male();    // 31
// "female", "male" or none.
std::optional<std::string> gender(const std::string& name, const std::string& identifier);

}  // namespace VoiceGenderNames

}  // namespace lf
