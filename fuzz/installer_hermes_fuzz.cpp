// The Hermes configuration (a YAML file merged line by line): the first byte picks whether approvals are wanted,
// the rest is ~/.hermes/config.yaml. A file is either refused and left exactly as it was, or the preview's text is
// what gets written, a second merge changes nothing, and without approvals every line the user wrote stays, in
// order.
#include <filesystem>
#include <set>
#include <vector>

#include "InstallerRig.h"
#include "Platform/Foundation/Files.h"

using namespace lf;
using lf::fuzz::check;
namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    fuzz::InputReader in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    while (!in.rest().empty()) lines.push_back(in.part('\n'));
    return lines;
}

bool isSubsequence(const std::vector<std::string_view>& part, const std::vector<std::string_view>& whole) {
    size_t at = 0;
    for (std::string_view line : whole)
        if (at < part.size() && part[at] == line) ++at;
    return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    fuzz::InstallerRig& rig = fuzz::InstallerRig::shared();
    ManualMainLoop* loop = &rig.loop;
    HookInstallers* installers = &rig.installers;

    const bool approvals = data[0] & 1;
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path file = fuzz::InstallerRig::place(".hermes/config.yaml", original);

    loop->advance(2);
    auto preview = installers->previewHermesConfig(approvals, /*supportsTransport=*/true);
    if (!preview) {
        check(readFile(file).value_or("<missing>") == original, "a refused config.yaml was changed");
        check(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()) == 1,
              "files were left beside a refused config.yaml");
        return 0;
    }
    const Status wrote = installers->writeHermesConfig();
    check(static_cast<bool>(wrote), "the write of a preview failed: " + (wrote ? "" : wrote.error().message));
    const std::string written = readFile(file).value_or("<missing>");
    check(written == preview.value(), "the file written is not the preview");

    const auto again = HookInstallers::mergedHermesConfig(written, approvals);
    check(again.has_value(), "the merged text is refused by the merge");
    check(*again == written, "a second merge changed the text:\n" + written + "\n---\n" + *again);

    // Without approvals the merge only adds lines, unless it takes out our own transport or rewrites the one line
    // that lists the enabled plug-ins.
    if (!approvals && original.find("transport") == std::string::npos && original.find("vimbel") == std::string::npos &&
        original.find("enabled") == std::string::npos)
        check(isSubsequence(linesOf(original), linesOf(written)), "the merge lost a line:\n" + original + "\n---\n" + written);
    return 0;
}
