#pragma once
#include <optional>
#include <string_view>

#include "Platform/Services/AudioOut.h"

namespace lf {

// Decodes MP3 bytes held in memory (a clip a speech service sent) into float samples with libmpg123. Nothing when
// the bytes hold no MPEG audio frame; a stream cut short keeps the frames before the cut.
std::optional<AudioClip> decodeMp3(std::string_view bytes);

}  // namespace lf
