// The readers of the gateways' webhook bodies and REST answers. The first byte picks the reader. None may fail on
// any bytes; messages they give carry an id and a chat, and the inbox takes them without breaking its bounds.
#include "App/WhatsApp/WAReaders.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t choice = in.byte();
    const std::string_view text = in.rest();
    const std::optional<std::string> me = (choice & 0x80) ? std::optional<std::string>("33612345678") : std::nullopt;
    std::vector<WAMessage> messages;
    switch (choice % 8) {
        case 0:
        case 1: {
            const nlohmann::json body = waParse(text);
            if (!body.is_object()) return 0;
            auto e = choice % 8 == 0 ? WAWebhook::parseGOWA(body, me, Date(1e9)) : WAWebhook::parseOpenWA(body, me, Date(1e9));
            if (e.message) messages.push_back(*e.message);
            break;
        }
        case 2:
            messages = WAGOWA::messages(text, me);
            break;
        case 3:
            messages = WAOpenWA::messages(text, me);
            break;
        case 4:
            (void)WAGOWA::device(text);
            (void)WAGOWA::qrPath(text);
            (void)WAGOWA::errorCode(text);
            break;
        case 5:
            (void)WAGOWA::chats(text);
            (void)WAOpenWA::errorMessage(text);
            break;
        case 6:
            (void)WAOpenWA::qrPNG(text);
            break;
        default:
            (void)WAJID::normalized(text);
            (void)WAJID::displayNumber(text);
            (void)WAJID::initials(text);
            break;
    }
    WAInbox inbox;
    for (const auto& m : messages) {
        check(!m.chat.empty(), "a message without a chat");
        inbox.add(m, WAFilters{}, std::nullopt, false);
        (void)m.previewKey();
    }
    for (const auto& [id, c] : inbox.conversations) check(c.messages.size() <= 20, "more than 20 messages kept");
    return 0;
}
