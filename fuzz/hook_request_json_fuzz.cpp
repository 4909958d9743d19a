// A hook request line read as the JSON reader reads it, less the tool output the app never reads: whatever the
// bytes, the same requests refused, and the same values with the same kinds of number (the usual request is read by
// a reading of its own, which must end where the reader does).
#include "App/Hooks/HookRequestJson.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;
using json = nlohmann::json;

namespace {
bool sameKinds(const json& a, const json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !sameKinds(it.value(), b.at(it.key()))) return false;
    } else if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameKinds(a[i], b[i])) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    json reader = json::parse(request, nullptr, /*allow_exceptions=*/false);
    if (reader.is_object())
        for (std::string_view member : kUnreadHookMembers)
            if (auto at = reader.find(member); at != reader.end()) *at = nullptr;
    const json parsed = parseHookRequest(request);
    check(parsed.is_discarded() == reader.is_discarded(), "refused where the reader is not, or the other way round");
    if (!reader.is_discarded())
        check(parsed == reader && sameKinds(parsed, reader), "read otherwise than the reader reads it");
    return 0;
}
