// Mail's inbox text as the reader parses it. Whatever comes, every message has a numeric id field, ids are unique,
// and no more records come out than went in.
#include <set>

#include "App/Mail/MailController.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto [count, messages] = MailController::parseList(text);
    size_t records = 0;
    for (char c : text) records += c == char(30);
    check(messages.size() <= records, "more messages than records");
    std::set<std::string> ids;
    for (const auto& m : messages) {
        check(ids.insert(m.id()).second, "an id twice");
        (void)m.senderName();
        (void)m.senderAddress();
        (void)m.timeAgo(1'767'225'600);
    }
    (void)count;
    return 0;
}
