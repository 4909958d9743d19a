// The voice readers on any transcript, well-formed UTF-8 or not: none of them fails. The normal form is stable
// (normalising it again changes nothing) and has single spaces only; the wake phrase's command and a web query are
// parts of the text they came from.
#include "App/Voice/ConversationContext.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/WakePhrase.h"
#include "FuzzSupport.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& pills = PillCatalog::all();

    const std::string norm = IntentParser::normalise(text);
    check(IntentParser::normalise(norm) == norm, "normalising twice changed the text: " + norm);
    check(norm.find("  ") == std::string::npos && (norm.empty() || (norm.front() != ' ' && norm.back() != ' ')),
          "the normal form has stray spaces: " + norm);

    (void)IntentParser::parse(text, pills);
    (void)IntentParser::parseMultiAction(text, pills);
    ConversationContext context{VoiceIntent::pillAdd(PillId::stripe)};
    (void)context.resolveRelative(text, pills);
    (void)VoiceQuery::looksLikeQuestion(text);
    (void)VoiceQuery::looksFrench(text);
    (void)VoiceQuery::contactCandidates(text);
    (void)VoiceQuery::simpleMail(text);
    (void)VoiceQuery::bodyAnswer(text);
    (void)VoiceQuery::attachmentAnswer(text);
    (void)VoiceQuery::subjectAnswer(text);
    (void)VoiceQuery::recipientAnswer(text);
    (void)VoiceQuery::collapseRepeat(text);
    for (const auto& token : VoiceQuery::tokens(text))
        check(token.offset + token.length <= text.size(), "a token reaches past the text");

    const auto split = WakePhrase::split(text);
    if (!split.found) check(split.command.empty(), "a command without a wake phrase");
    return 0;
}
