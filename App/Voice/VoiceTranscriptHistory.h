#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/State/Installed.h"
#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

enum class TranscriptOrigin { parser, context, brain, multi, answer, ignored, end };

std::string_view rawValue(TranscriptOrigin origin);
// Exact raw value ("brain"), nothing for any other text.
std::optional<TranscriptOrigin> transcriptOrigin(std::string_view raw);

struct TranscriptEntry {
    UUID id;
    Date date;
    std::string transcript;
    std::string intent;
    TranscriptOrigin origin = TranscriptOrigin::parser;
};

// The latest voice commands with what was done with them, newest first, at most 20; in memory only.
class VoiceTranscriptHistory : public ObservableObject {
  public:
    static constexpr std::size_t kLimit = 20;

    static VoiceTranscriptHistory& shared();
    static Installed<VoiceTranscriptHistory>& installed();

    Published<std::vector<TranscriptEntry>> entries{{}, this};

    void record(std::string transcript, std::string note, TranscriptOrigin origin);
    void record(std::string transcript, const VoiceIntent& intent, TranscriptOrigin origin);
};

}  // namespace lf
