/*
 * Sets up the application's observable state and ties its preference fields to the defaults store.
 * The constructor first installs change handlers, then assigns the stored values through them, so
 * one path serves both start-up and later edits: an assignment runs the field's handler, which
 * writes the store and applies side effects such as volume or task colours. The island hot key is
 * the exception, as its values go through ShortcutLogic and changes made elsewhere come back by
 * subscription. The destructor ends the deferred work and waits for the reader thread.
 */
#include "App/State/AppState.h"

#include <string_view>

#include "App/State/QuestionLayout.h"
#include "App/State/ShortcutLogic.h"
#include "App/State/SoundEngine.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"
#include "YarvoKit/TextTrim.h"

namespace lf {

namespace {

// These overloads fall back to the process-wide instance for a null pointer. The state keeps the
// result as a reference, so an object handed in must outlive it.
Defaults& need(Defaults* d) {
    return d ? *d : Defaults::shared();
}
Clock& need(Clock* c) {
    return c ? *c : Clock::shared();
}
MainLoop& need(MainLoop* l) {
    return l ? *l : MainLoop::shared();
}

// An id the catalog does not know fails here, as does one outside the workspace category or still
// marked as coming soon. Restoring uses this to ignore a stored main pill that can no longer be
// chosen.
bool qualifiesAsMainPill(std::string_view id) {
    const PillDefinition* d = PillCatalog::definition(id);
    return d && d->category == PillCategory::workspace && !d->comingSoon;
}

}  // namespace

// The slot is a function-local static, so it is built on first use and does not depend on the
// order in which other files' globals are initialized.
Installed<AppState>& AppState::installed() {
    static Installed<AppState> slot("AppState");
    return slot;
}

AppState& AppState::shared() {
    return installed().get();
}

// Members are initialized in the order the header declares them, not the order written here.
// ownCalendar_ must stay declared before seasonalCache_, whose constructor is given the calendar
// it points to; it is left null when the environment supplies one.
AppState::AppState(AppStateEnvironment env)
    : defaults_(need(env.defaults)),
      clock_(need(env.clock)),
      loop_(need(env.loop)),
      sound_(env.sound),
      ownCalendar_(env.calendar ? nullptr : std::make_unique<LocalOutfitCalendar>()),
      seasonalCache_(clock_, env.calendar ? *env.calendar : *ownCalendar_),
      readCodexPlan_(std::move(env.readCodexPlan)),
      lifetime_(std::make_shared<AppState*>(this)) {
    // 1. Initial values; the few that come from the store are read here, without their handlers.
    lastActivity = clock_.now();
    recapEnabled.setSilently(defaults_.findBool("recapEnabled").value_or(true));
    recapHideProjects.setSilently(defaults_.findBool("recapHideProjects").value_or(false));
    // Just the first entry of the language list is used; a missing or empty list leaves
    // appLanguage empty.
    if (auto languages = defaults_.findStringArray("AppleLanguages"); languages && !languages->empty())
        appLanguage.setSilently(languages->front());

    // This has to precede restoreStoredValues. Otherwise a stored autoCloseInterval of 60 would
    // become 15 in memory while the store kept 60, and restored colours would not reach their
    // handler.
    installChangeHandlers();

    // 2. Stored values, through the change handlers so that they are written back and take effect.
    restoreStoredValues();

    // 3.
    if (env.statusLineInstalled) planRelayInstalled.setSilently(env.statusLineInstalled());

    // 4. The engine's volume, without writing the setting.
    applyVolumeToSound(soundVolume.get());

    // 5.
    loadIntegrationTasks();
}

AppState::~AppState() {
    // The token goes first, so deferred work that checks it from here on finds the state gone.
    lifetime_.reset();
    for (auto& [session, timer] : sessionDiffTimers_) timer.cancel();
    // Destroying a std::thread that is still joinable terminates the process, so the destructor
    // waits, for as long as a blocking read takes.
    if (codexReader_.joinable()) codexReader_.join();
}

// The constructor also calls this directly because the soundVolume handler runs only on
// assignment: with no stored volume, the engine would otherwise never be given the initial 0.12.
void AppState::applyVolumeToSound(double volume) {
    if (sound_) sound_->setVolume(static_cast<float>(volume));
}

// The set is stored as an array in sorted order, so equal sets produce the same array;
// restoreStoredValues turns it back into a set.
void AppState::writeSet(const std::string& key, const std::set<std::string>& value) {
    defaults_.setCodable(key, std::vector<std::string>(value.begin(), value.end()));
}

// Handlers receive the old value and read the new one from the field. They capture this and
// references to member fields, which stay valid because the fields live inside this object.
void AppState::installChangeHandlers() {
    auto writesBool = [this](Published<bool>& field, std::string key) {
        field.setDidSet([this, &field, key](const bool&) { defaults_.setBool(key, field.get()); });
    };
    writesBool(soundEnabled, "soundEnabled");
    writesBool(recapEnabled, "recapEnabled");
    writesBool(recapHideProjects, "recapHideProjects");
    writesBool(openOnHover, "openOnHover");
    writesBool(alertsFromAllPills, "alertsFromAllPills");
    hotkeyEnabled.setDidSet([this](const bool&) {
        ShortcutLogic::setEnabled(ShortcutAction::toggleIsland, hotkeyEnabled.get(), defaults_);
    });
    // A write by another view of the island hot key: the mirror follows, and views re-read the combination.
    islandHotKeyWatch_ = ShortcutLogic::changes().sink([this](const ShortcutAction& action) {
        if (action != ShortcutAction::toggleIsland) return;
        const bool stored = ShortcutLogic::isEnabled(ShortcutAction::toggleIsland, defaults_);
        // Assigning the mirror runs its handler, which writes the flag again. Should that write be
        // announced here too, the stored flag already equals the mirror and the cycle ends. Equal
        // flags can also mean that the combination changed; it is no published field, so observers
        // are notified by hand.
        if (stored != hotkeyEnabled.get())
            hotkeyEnabled = stored;
        else
            objectWillChange().send();
    });
    writesBool(showPlanInNotch, "showPlanInNotch");
    writesBool(showCodexPlanInNotch, "showCodexPlanInNotch");

    dudadOutfitSelection.setDidSet([this](const Outfit&) {
        defaults_.setString(kOutfitStoreKey, std::string(rawValue(dudadOutfitSelection.get())));
    });

    // Tasks carry their own colours, so a changed map must also be applied to the existing list.
    pillColors.setDidSet([this](const auto&) {
        PillColors::setStored(defaults_, pillColors.get());
        recolorTasks();
    });

    auto writesText = [this](Published<std::string>& field, std::string key) {
        field.setDidSet([this, &field, key](const std::string&) { defaults_.setString(key, field.get()); });
    };
    writesText(claudeModel, "claudeModel");
    writesText(googleChatModel, "googleChatModel");
    writesText(openAIChatModel, "openAIChatModel");
    writesText(ollamaChatModel, "ollamaChatModel");
    writesText(lmstudioChatModel, "lmstudioChatModel");
    writesText(deepseekChatModel, "deepseekChatModel");
    writesText(qwenChatModel, "qwenChatModel");
    writesText(moonshotChatModel, "moonshotChatModel");
    writesText(ollamaServerURL, "ollamaServerURL");
    writesText(lmstudioServerURL, "lmstudioServerURL");
    writesText(mainPillId, "mainPill");

    chatProvider.setDidSet([this](const ChatProvider&) {
        defaults_.setString("chatProvider", std::string(rawValue(chatProvider.get())));
    });

    soundVolume.setDidSet([this](const double&) {
        defaults_.setDouble("soundVolume", soundVolume.get());
        applyVolumeToSound(soundVolume.get());
    });

    autoCloseInterval.setDidSet(
        [this](const double&) { defaults_.setDouble("autoCloseInterval", autoCloseInterval.get()); });

    islandDisplay.setDidSet([this](const IslandDisplayChoice&) {
        defaults_.setString("islandDisplay", storageValue(islandDisplay.get()));
    });

    vercelProjectFilter.setDidSet([this](const auto&) { writeSet("vercelProjectFilter", vercelProjectFilter.get()); });
    n8nWorkflowFilter.setDidSet([this](const auto&) { writeSet("n8nWorkflowFilter", n8nWorkflowFilter.get()); });
    activeIntegrations.setDidSet([this](const std::set<std::string>& old) {
        writeSet("activeIntegrations", activeIntegrations.get());
        // Acts only when GitHub was just switched off: going from {github, n8n} to {n8n} clears
        // both records, while adding or keeping GitHub leaves them alone.
        if (old.contains(PillId::github) && !activeIntegrations->contains(PillId::github)) {
            githubPulse = std::nullopt;
            githubActivity = std::nullopt;
        }
    });

    // Clearing the usage keeps the last stored reading for the next launch.
    claudePlanUsage.setDidSet([this](const auto&) {
        if (claudePlanUsage.get()) defaults_.setCodable("claudePlanUsage", *claudePlanUsage.get());
    });

    // The layout height is shared outside this object, so it must be reset when the question goes
    // away, or the old estimate would stay in force.
    pendingQuestion.setDidSet([this](const auto&) {
        QuestionLayout::height =
            pendingQuestion.get() ? std::optional<double>(estimatedIslandHeight(*pendingQuestion.get())) : std::nullopt;
    });
}

// A key missing from the store leaves the field at its initial value from the header. The
// constructor loads the tasks after this, so they are built with the restored colours and
// integrations in place.
void AppState::restoreStoredValues() {
    if (auto v = defaults_.findBool("soundEnabled")) soundEnabled = *v;
    if (auto v = defaults_.findDouble("soundVolume")) soundVolume = *v;
    dudadOutfitSelection = storedOutfit(defaults_);
    pillColors = PillColors::stored(defaults_);

    // A model name of blanks is no choice; one with surrounding blanks is kept as written.
    if (auto v = defaults_.findString("claudeModel"); v && !trimWhitespace(*v, /*includeNewlines=*/false).empty())
        claudeModel = *v;
    // A provider name that fromRaw does not recognize is ignored, and the initial anthropic stays.
    if (auto v = defaults_.findString("chatProvider"))
        if (auto provider = fromRaw<ChatProvider>(*v)) chatProvider = *provider;

    const std::pair<Published<std::string>*, const char*> texts[] = {
        {&googleChatModel, "googleChatModel"},     {&openAIChatModel, "openAIChatModel"},
        {&ollamaChatModel, "ollamaChatModel"},     {&lmstudioChatModel, "lmstudioChatModel"},
        {&deepseekChatModel, "deepseekChatModel"}, {&qwenChatModel, "qwenChatModel"},
        {&moonshotChatModel, "moonshotChatModel"}, {&ollamaServerURL, "ollamaServerURL"},
        {&lmstudioServerURL, "lmstudioServerURL"},
    };
    // An empty string counts as no choice, so a stored "" for googleChatModel leaves
    // "gemini-2.0-flash". Unlike claudeModel, a value made of blanks is accepted here.
    for (auto [field, key] : texts)
        if (auto v = defaults_.findString(key); v && !v->empty()) *field = *v;

    if (auto v = defaults_.findBool("openOnHover")) openOnHover = *v;
    if (auto v = defaults_.findBool("alertsFromAllPills")) alertsFromAllPills = *v;
    // 60 s was the old default; such a store is moved to the current one.
    if (auto v = defaults_.findDouble("autoCloseInterval")) autoCloseInterval = *v == 60 ? 15.0 : *v;
    // absenceInterval is a plain number without a handler, so this reads it but an assignment does
    // not write it back.
    if (auto v = defaults_.findDouble("absenceInterval")) absenceInterval = *v;
    if (auto v = defaults_.findBool("hotkeyEnabled")) hotkeyEnabled = *v;
    // "hotkeyFlags" and "hotkeyCode" are read where they are kept, on every use (hotkeyFlags(), hotkeyCode()).
    if (auto v = defaults_.findString("islandDisplay")) islandDisplay = islandDisplayChoiceFromStorage(*v);

    const std::pair<Published<std::set<std::string>>*, const char*> sets[] = {
        {&vercelProjectFilter, "vercelProjectFilter"},
        {&n8nWorkflowFilter, "n8nWorkflowFilter"},
        {&activeIntegrations, "activeIntegrations"},
    };
    // An empty stored array is a real choice and differs from a missing key: [] for
    // activeIntegrations switches off the four initial integrations, while no key keeps them.
    for (auto [field, key] : sets)
        if (auto v = defaults_.json<std::vector<std::string>>(key))
            *field = std::set<std::string>(v->begin(), v->end());

    if (auto v = defaults_.findString("mainPill"); v && !v->empty() && qualifiesAsMainPill(*v)) mainPillId = *v;
    if (auto v = defaults_.json<PlanUsage>("claudePlanUsage")) claudePlanUsage = *v;
    if (auto v = defaults_.findBool("showPlanInNotch")) showPlanInNotch = *v;
    if (auto v = defaults_.findBool("showCodexPlanInNotch")) showCodexPlanInNotch = *v;
}

// The result refers to the field's own string, so copy it if it must survive a later change of
// that model.
const std::string& AppState::activeChatModel() const {
    switch (chatProvider.get()) {
        case ChatProvider::anthropic:
            return claudeModel.get();
        case ChatProvider::google:
            return googleChatModel.get();
        case ChatProvider::openai:
            return openAIChatModel.get();
        case ChatProvider::ollama:
            return ollamaChatModel.get();
        case ChatProvider::lmstudio:
            return lmstudioChatModel.get();
        case ChatProvider::deepseek:
            return deepseekChatModel.get();
        case ChatProvider::qwen:
            return qwenChatModel.get();
        case ChatProvider::moonshot:
            return moonshotChatModel.get();
    }
    // The switch has no default, which lets compilers warn when a new provider lacks a case; this
    // line serves a value matching no enumerator.
    return claudeModel.get();
}

uint64_t AppState::hotkeyFlags() const {
    return ShortcutLogic::hotKey(ShortcutAction::toggleIsland, defaults_).nsFlags;
}

uint16_t AppState::hotkeyCode() const {
    return ShortcutLogic::hotKey(ShortcutAction::toggleIsland, defaults_).keyCode;
}

// ShortcutLogic saves key code and flags as a pair, so each setter reads the other half back from
// the store. Changing both passes through a mixed pair: from code 1 and flags 8,
// setHotkeyFlags(16) saves {1, 16}, and setHotkeyCode(2) then saves {2, 16}.
void AppState::setHotkeyFlags(uint64_t flags) {
    ShortcutLogic::save({hotkeyCode(), flags}, ShortcutAction::toggleIsland, defaults_);
}

void AppState::setHotkeyCode(uint16_t code) {
    ShortcutLogic::save({code, hotkeyFlags()}, ShortcutAction::toggleIsland, defaults_);
}

}  // namespace lf
