// The preferences file as the app reads it at start-up: the defaults store, then the central state restoring its
// stored values from it (pill colours, outfit, chat models, integrations). A file that does not parse is kept
// byte for byte beside the new one; one that parses loses none of its keys when the state writes a preference.
#include <filesystem>

#include "StateWorld.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/JsonText.h"

using namespace lf;
using lf::fuzz::check;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDir();
    const std::string original(reinterpret_cast<const char*>(data), size);
    fuzz::StateWorld shell;
    check(!writeFileAtomically(shell.file, original, {.newFileMode = 0600}), "cannot write the input file");

    AppState& state = shell.start();
    const auto now = readFile(shell.file);
    const nlohmann::json parsed = nlohmann::json::parse(original, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object() || jsonNestsDeeperThan(original, 512)) {
        // Moved aside whole, under the name the store gives it.
        bool kept = false;
        for (const auto& e : fs::directory_iterator(shell.file.parent_path()))
            if (e.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0)
                kept = kept || readFile(e.path()) == original;
        check(kept, "a preferences file that does not parse was not kept beside the new one");
        return 0;
    }

    // Every reader of every key, as the settings pages read them.
    for (const auto& [key, value] : parsed.items()) {
        (void)shell.defaults->findBool(key);
        (void)shell.defaults->findDouble(key);
        (void)shell.defaults->findInteger(key);
        (void)shell.defaults->findString(key);
        (void)shell.defaults->findStringArray(key);
        (void)shell.defaults->findData(key);
        (void)shell.defaults->findDate(key);
    }

    state.soundEnabled = !state.soundEnabled.get();  // a write through
    const auto written = readFile(shell.file);
    check(written.has_value(), "the preferences file is gone after a write");
    const nlohmann::json after = nlohmann::json::parse(*written, nullptr, false);
    check(after.is_object(), "the preferences file written does not parse");
    for (const auto& [key, value] : parsed.items())
        check(after.contains(key), "the key \"" + key + "\" was lost by a write");
    (void)now;
    return 0;
}
