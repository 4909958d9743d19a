// The weekly recap's log as the store reads it at start-up, and the release notes as What's New reads them. The
// first byte picks the file. A log the store cannot read is kept byte for byte under its corrupt- name and the store
// starts empty; one it reads is written back in a form it reads again to the same turns and decisions.
#include <filesystem>

#include "App/Recap/RecapStore.h"
#include "App/WhatsNew/WhatsNew.h"
#include "FuzzSupport.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"

using namespace lf;
using lf::fuzz::check;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDir();
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 1) {
        for (const auto& release : WhatsNew::parseFile(bytes))
            for (const auto& item : release.items) (void)WhatsNew::text(item.title, {"fr-CA", "en"});
        return 0;
    }
    fuzz::InputDir dir;
    const fs::path file = dir.path() / "recap.json";
    check(!writeFileAtomically(file, bytes), "cannot write the input file");
    Defaults defaults(dir.path() / "defaults.json");
    // Late enough that the 12-week prune keeps recent fuzzed dates and drops old ones.
    ManualClock clock(2'000'000'000.0);
    std::vector<RecapTurn> turns;
    std::vector<RecapDecision> decisions;
    {
        RecapStore store(file, defaults, clock);
        if (store.turns().empty() && store.decisions().empty() && !fs::exists(file)) {
            int aside = 0;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string().rfind("recap.corrupt-", 0) == 0) {
                    ++aside;
                    check(readFile(e.path()) == bytes, "the file moved aside is not the unreadable one");
                }
            check(aside == 1, "an unreadable log was not kept aside");
            return 0;
        }
        check(readFile(file) == bytes, "loading changed the file");
        (void)store.weeklySummary();
        (void)store.keptTotals();
        store.recordDecision("fuzz", "allow");  // one write of everything kept
        turns = store.turns();
        decisions = store.decisions();
    }
    RecapStore again(file, defaults, clock);
    check(again.turns().size() == turns.size(), "the written log reads back with other turns");
    check(again.decisions().size() == decisions.size(), "the written log reads back with other decisions");
    return 0;
}
