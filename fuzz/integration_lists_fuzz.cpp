// The n8n workflow list and the Vercel project list as the settings' filter rows read them: the first byte picks
// the reader, the rest is the body. Whatever comes, nothing throws and the names come out sorted.
#include <algorithm>

#include "App/Settings/IntegrationsSettings.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t pick = in.byte();
    const std::string_view body = in.rest();
    const std::vector<std::string> names = (pick & 1) ? IntegrationsSettingsModel::vercelNames(body)
                                                      : IntegrationsSettingsModel::n8nNames(body);
    check(std::is_sorted(names.begin(), names.end()), "names out of order");
    return 0;
}
