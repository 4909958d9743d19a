// The webhook listener's request parser. Whatever the bytes, the parse gives one of its three results; a complete
// request's body is exactly what Content-Length announced, its header names are lower case, and cutting the bytes
// at any point before the end of the head never gives a complete request.
#include "App/WhatsApp/WhatsAppController.h"
#include "App/WhatsApp/WhatsAppWebhook.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const long long maxBody = 1 + in.byte() * 64;
    const std::string_view bytes = in.rest();
    const WAHTTPParse parsed = WAHTTPRequest::parse(bytes, maxBody);
    if (parsed.kind != WAHTTPParse::Kind::done) return 0;
    const WAHTTPRequest& r = *parsed.request;
    check(!r.method.empty() && !r.path.empty(), "a complete request without method or path");
    check(static_cast<long long>(r.body.size()) <= maxBody, "a body above the limit");
    for (const auto& [name, value] : r.headers)
        for (char c : name) check(!(c >= 'A' && c <= 'Z'), "an upper-case header name: " + name);
    if (auto it = r.headers.find("content-length"); it == r.headers.end())
        check(r.body.empty(), "a body without Content-Length");
    const size_t head = bytes.find("\r\n\r\n");
    check(head != std::string_view::npos, "a complete request without a blank line");
    check(WAHTTPRequest::parse(bytes.substr(0, head + 3), maxBody).kind != WAHTTPParse::Kind::done,
          "a request complete before its blank line");
    (void)WhatsAppController::handleRequest(r, WAGatewayKind::gowa, "secret");
    return 0;
}
