#pragma once
// The hub pages that edit dictation: its settings with the recognition engines, the dictionary, the snippets and
// the per-application writing styles. They hold no data of their own: every control is one call on the dictation
// controller or store, or one preference. Main thread only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Dictation/FlowDictation.h"
#include "App/Dictation/FlowStore.h"
#include "App/Hub/HubPages.h"

namespace lf {

class Defaults;

struct HubSettingsPage {
    FlowDictation* flow = nullptr;
    FlowStore* store = nullptr;
    Defaults* defaults = nullptr;  // the shared preferences when none
    ui::View body(ui::Context& ctx) const;

    // The double press of the hold key that starts hands-free dictation: its key name twice ("Alt Alt").
    static std::string handsFreeCap(FlowKey key);
    // The history retention menu: label keys and the days each keeps (0 none, -1 forever).
    static const std::vector<std::pair<std::string, int>>& keepChoices();
    // "flow.translate-on %@" with the target's name, else "flow.translate-detail".
    static std::string translateDetail(const std::string& code);
};

// The recogniser choice with the on-device model's state, and the language of the system recogniser.
struct HubRecognitionSettings {
    ui::Binding<std::string> language;
    FlowStore* store = nullptr;
    Parakeet* parakeet = nullptr;
    ui::View body(ui::Context& ctx) const;
};

struct HubDictionaryPage {
    FlowStore* store = nullptr;
    ui::View body(ui::Context& ctx) const;

    // The page's actions: each hands the typed text to the store and empties the field(s), kept or not.
    static void addWord(FlowStore& store, std::string& field);
    static void removeWord(FlowStore& store, const std::string& word);
    static void addReplacement(FlowStore& store, std::string& from, std::string& to);
    static void removeReplacement(FlowStore& store, const UUID& id);
    // The Add buttons' test: white space without line breaks trimmed.
    static bool hasText(const std::string& text);
};

struct HubSnippetsPage {
    FlowStore* store = nullptr;
    ui::View body(ui::Context& ctx) const;

    struct Editor {
        std::string trigger, text;
        std::optional<UUID> editing;
        bool operator==(const Editor&) const = default;
    };
    static bool canSave(const Editor& editor);
    static void save(FlowStore& store, Editor& editor);
    static void edit(const FlowSnippet& snippet, Editor& editor);
    // The id by value: a caller may pass one held by the list this replaces.
    static void remove(FlowStore& store, UUID id, Editor& editor);
};

struct HubStylesPage {
    HubRouter* router = nullptr;
    FlowStore* store = nullptr;
    ui::View body(ui::Context& ctx) const;

    // Running applications not yet listed, one per identifier, by name; this app itself never.
    static std::vector<std::pair<std::string, std::string>> addableApps(const std::vector<RunningApplication>& running,
                                                                        const std::vector<FlowAppStyle>& listed,
                                                                        const std::string& ownBundleID);
    static void addApp(FlowStore& store, const std::string& bundleID, const std::string& name);
    static FlowStyle styleOf(const FlowStore& store, const std::string& bundleID);
    static void setStyle(FlowStore& store, const std::string& bundleID, FlowStyle style);
    static void removeApp(FlowStore& store, const std::string& bundleID);
};

// An installed application's icon, or a grey rounded square.
struct HubAppIcon {
    std::string bundleID;
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
