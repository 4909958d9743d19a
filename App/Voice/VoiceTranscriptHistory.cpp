/*
 * Keeps a bounded list of what was heard and what came of it, and maps each origin to and from its
 * text form. Both record overloads end in the one that inserts, so the order and the limit are
 * kept in one place.
 */
#include "App/Voice/VoiceTranscriptHistory.h"

#include <array>

namespace lf {

namespace {

// Serves both directions of the mapping, so a new origin needs a row here and a larger array size.
constexpr std::array<std::pair<TranscriptOrigin, std::string_view>, 7> kOrigins{{
    {TranscriptOrigin::parser, "parser"},
    {TranscriptOrigin::context, "context"},
    {TranscriptOrigin::brain, "brain"},
    {TranscriptOrigin::multi, "multi"},
    {TranscriptOrigin::answer, "answer"},
    {TranscriptOrigin::ignored, "ignored"},
    {TranscriptOrigin::end, "end"},
}};

}  // namespace

std::string_view rawValue(TranscriptOrigin origin) {
    for (const auto& [o, raw] : kOrigins)
        if (o == origin) return raw;
    // An origin without a row gives an empty view.
    return {};
}

std::optional<TranscriptOrigin> transcriptOrigin(std::string_view raw) {
    for (const auto& [o, r] : kOrigins)
        if (r == raw) return o;
    return std::nullopt;
}

Installed<VoiceTranscriptHistory>& VoiceTranscriptHistory::installed() {
    static Installed<VoiceTranscriptHistory> slot("VoiceTranscriptHistory");
    return slot;
}

VoiceTranscriptHistory& VoiceTranscriptHistory::shared() { return installed().get(); }

void VoiceTranscriptHistory::record(std::string transcript, std::string note, TranscriptOrigin origin) {
    entries.mutate([&](std::vector<TranscriptEntry>& list) {
        list.insert(list.begin(), TranscriptEntry{UUID(), Date::now(), std::move(transcript), std::move(note), origin});
    });
    // The newest entry sits at the front, so cutting the tail drops the oldest: 21 entries become
    // 20.
    if (entries->size() > kLimit) entries.mutate([](std::vector<TranscriptEntry>& list) { list.resize(kLimit); });
}

void VoiceTranscriptHistory::record(std::string transcript, const VoiceIntent& intent, TranscriptOrigin origin) {
    record(std::move(transcript), intent.description(), origin);
}

}  // namespace lf
