// The app log's line escaping, which keeps every message on one line of valid UTF-8 however hostile its text
// (agents' payloads and file names end up in it): no control character and no invalid byte comes out, and text
// that needs no escaping comes out unchanged.
#include "FuzzSupport.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Text.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string escaped = escapedForLog(text);
    check(Text::isValidUtf8(escaped), "an escaped line is not UTF-8");
    bool plain = Text::isValidUtf8(text);
    for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7f;
    for (unsigned char c : escaped) check(c >= 0x20 && c != 0x7f, "a control byte in an escaped line");
    if (plain) check(escaped == text, "text that needs no escaping was changed");
    return 0;
}
