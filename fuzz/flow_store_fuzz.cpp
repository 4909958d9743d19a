// The dictation store's five files as the store reads them at start-up, and a language model's answer as the
// clean-up reads it. The first byte picks the file. A file the store cannot read is kept byte for byte beside the
// one it then writes; one it reads is written back in a form it reads again to the same value.
#include <filesystem>

#include "App/Dictation/FlowCleanup.h"
#include "App/Dictation/FlowStore.h"
#include "FuzzSupport.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"

using namespace lf;
using lf::fuzz::check;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDir();
    if (size == 0) return 0;
    static const char* files[] = {"history.json", "stats.json", "words.json", "snippets.json", "styles.json"};
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned pick = data[0] % 6;
    if (pick == 5) {
        (void)FlowCleanup::answerText(bytes);
        return 0;
    }
    const std::string file = files[pick];
    fuzz::InputDir dir;
    const fs::path folder = dir.path() / "Flow";
    fs::create_directories(folder);
    check(!writeFileAtomically(folder / file, bytes), "cannot write the input file");
    Defaults defaults(dir.path() / "defaults.json");
    defaults.setInteger("flowKeepDays", -1);
    ManualClock clock;
    {
        FlowStore store(folder, defaults, clock);
        check(readFile(folder / file) == bytes, "loading changed the file");
        // One save of every file.
        store.record("fuzzed words here", std::string("App"), 1.5);
        store.addWord("Word");
        store.snippets = std::vector<FlowSnippet>(*store.snippets);
        store.appStyles = std::vector<FlowAppStyle>(*store.appStyles);
    }
    int aside = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(file + ".unreadable-", 0) == 0) {
            ++aside;
            check(readFile(e.path()) == bytes, "the file moved aside is not the unreadable one");
        }
    check(aside <= 1, "moved aside more than once");
    // What the store wrote over it, it reads back.
    FlowStore again(folder, defaults, clock);
    check(!again.history->empty(), "the recorded dictation was not read back");
    check(!again.words->empty(), "the dictionary word was not read back");
    return 0;
}
