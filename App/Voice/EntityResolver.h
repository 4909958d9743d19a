#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "YarvoKit/PillCatalog.h"

namespace lf {

// Maps a spoken pill name, as the recogniser wrote it, to the id of one of the given pills: known mishearings,
// exact names, one word of a name, then a small edit distance; nothing whenever two pills are equally plausible.
namespace EntityResolver {

std::optional<std::string> resolve(std::string_view spoken, const std::vector<PillDefinition>& pills,
                                   std::optional<PillCategory> category = std::nullopt);
// Edit distance in characters.
int levenshtein(std::string_view a, std::string_view b);

}  // namespace EntityResolver

}  // namespace lf
