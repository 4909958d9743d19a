/*
 * Draws the chat page and the picker for its provider and model, both from the shared AppState.
 * Typed text, focus and dictation live in the page's view state; PromptPage bundles them so that
 * buttons, the text field and notification observers act through the same functions. A question
 * goes into the chat history, sets the thinking state and is passed to the environment's service,
 * and the page redraws as the state changes. The environment's service, sound, notification centre
 * and dictation maker may each be unset, so they are tested before use.
 */
#include "App/Chat/PromptView.h"

#include "App/Chat/ChatBubble.h"
#include "App/Chat/ClaudeService.h"
#include "App/Dictation/DictationLanguageMenu.h"
#include "App/Dictation/MacDictation.h"
#include "App/Overview/CardKit.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// Built on first use and returned by reference, so what is filled in elsewhere is what the page
// and the picker see.
ChatPageEnvironment& ChatPageEnvironment::shared() {
    static ChatPageEnvironment environment;
    return environment;
}

namespace {

ChatPageEnvironment& env() { return ChatPageEnvironment::shared(); }

void play(const char* sound) {
    if (env().playSound) env().playSound(sound);
}

// Gives a reference to the provider's own setting, so the picker can assign through it and each
// provider remembers its model. The return after the switch covers only a value outside the enum's
// cases.
Published<std::string>& modelSetting(AppState& s, ChatProvider p) {
    switch (p) {
        case ChatProvider::anthropic:
            return s.claudeModel;
        case ChatProvider::google:
            return s.googleChatModel;
        case ChatProvider::openai:
            return s.openAIChatModel;
        case ChatProvider::ollama:
            return s.ollamaChatModel;
        case ChatProvider::lmstudio:
            return s.lmstudioChatModel;
        case ChatProvider::deepseek:
            return s.deepseekChatModel;
        case ChatProvider::qwen:
            return s.qwenChatModel;
        case ChatProvider::moonshot:
            return s.moonshotChatModel;
    }
    return s.claudeModel;
}

}  // namespace

// --- Model picker

void ModelPickerView::refresh(AppState& state, ChatProvider provider) {
    // A local server's list and error are dropped before the fetch, so a refresh starts with
    // neither. Other providers keep what they already have.
    if (isLocal(provider)) {
        state.fetchedProviderModels.mutate([&](auto& m) { m.erase(provider); });
        state.providerModelFetchError.mutate([&](auto& m) { m.erase(provider); });
    }
    if (env().service) env().service->fetchModelsIfNeeded(state, provider);
}

// Keeps the table's order. A local provider without an address is hidden unless it is the current
// one: with the Ollama address empty and the chat set to Ollama, its chip stays, so the selection
// never vanishes from the row.
std::vector<ChatProvider> ModelPickerView::shownProviders(const AppState& state) {
    std::vector<ChatProvider> out;
    for (const auto& [p, raw] : RawCases<ChatProvider>::table) {
        const bool current = state.chatProvider.get() == p;
        if (p == ChatProvider::ollama && state.ollamaServerURL.get().empty() && !current) continue;
        if (p == ChatProvider::lmstudio && state.lmstudioServerURL.get().empty() && !current) continue;
        out.push_back(p);
    }
    return out;
}

// Choosing the current provider again does nothing: no animation, notification or sound. No models
// are fetched here; the picker's onChange does that once the provider has changed.
void ModelPickerView::choose(AppState& state, ChatProvider provider) {
    if (state.chatProvider.get() == provider) return;
    withAnimation(Animation::spring(0.25, 0.7, 0), [&] { state.chatProvider = provider; });
    if (env().center) env().center->post(IslandNotification::triggerEmote, BotEmote::surprised);
    play("pop");
}

View ModelPickerView::body(Context& ctx) const {
    AppState& s = *state;
    ctx.observe(s);
    const ChatProvider p = s.chatProvider.get();
    const ui::Color accent = ui::Color::hex(std::string(colorHex(p)));

    std::vector<View> chips;
    for (ChatProvider c : shownProviders(s)) {
        const bool current = c == p;
        const ui::Color tint = ui::Color::hex(std::string(colorHex(c)));
        Shape capsule = Capsule(RoundedCornerStyle::continuous);
        // The button outlives this build, so it captures the state pointer and the provider, not
        // the view.
        AppState* st = state;
        chips.push_back(
            Button([st, c] { choose(*st, c); },
                   HStack(5, VAlign::center,
                          {
                              View(Circle().fill(tint)).frame(7, 7),
                              ui::Text::verbatim(std::string(displayName(c)))
                                  .font(Font::system(12, current ? Weight::semibold : Weight::regular))
                                  .foregroundColor(ui::Color::hex("#E6E8EB")),
                          })
                       .padding(EdgeInsets{6, 10, 6, 10})
                       .background(current ? tint.opacity(0.18) : ui::Color::white().opacity(0.06))
                       .overlay(capsule.stroke(current ? tint.opacity(0.5) : ui::Color::white().opacity(0.10), 1))
                       .clipShape(capsule))
                .buttonStyle(ButtonStyle::plain)
                .id(std::string(rawValue(c)))
                .testTag("picker.chip." + std::string(rawValue(c))));
    }

    // One of four contents, tested in this order: loading, error, model list, nothing. Loading
    // comes first, so an older error or list is not shown while a fetch for this provider runs.
    View area;
    if (s.loadingProviderModels.get().count(p)) {
        area = HStack(8, VAlign::center,
                      {
                          ProgressView().scaleEffect(0.7),
                          ui::Text("Loading models…").font(Font::system(12)).foregroundColor(ui::Color::hex("#8A8F98")),
                      })
                   .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                   .padding(Edges::vertical, 4)
                   .testTag("picker.loading");
    } else if (auto error = s.providerModelFetchError.get().find(p); error != s.providerModelFetchError.get().end()) {
        area = ui::Text::verbatim(error->second)
                   .font(Font::system(11))
                   .foregroundColor(ui::Color::hex("#8A8F98"))
                   .fixedSize(false, true)
                   .padding(Edges::vertical, 4)
                   .testTag("picker.error");
    } else if (auto list = s.fetchedProviderModels.get().find(p); list != s.fetchedProviderModels.get().end()) {
        // Rows are keyed by a hash of the model's id, so a row's identity follows its model and
        // not its place in the list.
        std::vector<std::pair<uint64_t, View>> rows;
        const std::string active = s.activeChatModel();
        AppState* st = state;
        Binding<bool> presented = isPresented;
        for (const ProviderModel& m : list->second) {
            const bool selected = active == m.id;
            rows.emplace_back(
                identityHash(m.id),
                Button(
                    [st, p, id = m.id, presented] {
                        // The provider and id were copied when the row was built, so the choice is
                        // stored for the provider whose list was on screen. Then the picker
                        // closes.
                        modelSetting(*st, p) = id;
                        presented.set(false);
                        play("blip");
                    },
                    HStack(std::nullopt, VAlign::center,
                           {
                               ui::Text::verbatim(m.label)
                                   .font(Font::system(12))
                                   .foregroundColor(selected ? accent : ui::Color::hex("#C8CDD4"))
                                   .lineLimit(1),
                               Spacer(),
                               selected ? View(Image::systemName("checkmark")
                                                   .font(Font::system(10, Weight::semibold))
                                                   .foregroundColor(accent))
                                        : EmptyView(),
                           })
                        .padding(EdgeInsets{6, 8, 6, 8})
                        .background(selected ? accent.opacity(0.10) : ui::Color::clear())
                        .clipShape(RoundedRectangle(6, RoundedCornerStyle::continuous))
                        .contentShape(Rectangle()))
                    .buttonStyle(ButtonStyle::plain)
                    .testTag("picker.model." + m.id));
        }
        // The list scrolls inside the fixed height set below, however many models there are.
        area = ScrollView(ScrollAxes::vertical, true, VStack(2, HAlign::leading, {ForEachIdentified(std::move(rows))}));
    } else {
        area = EmptyView();
    }

    AppState* st = state;
    // The content area has the same minimum and maximum height, so the picker keeps its size as
    // loading, error and list replace each other. The models are refreshed when the picker appears
    // and again on each change of provider, the second time with the new value handed to the
    // callback.
    return VStack(12, HAlign::leading,
                  {
                      ChipFlowLayout(6)(std::move(chips)),
                      Divider().opacity(0.2),
                      area.frame(FrameLimits{.maxWidth = infinity,
                                             .minHeight = 260,
                                             .maxHeight = 260,
                                             .alignment = Alignment::top()}),
                  })
        .padding(14)
        .background(ui::Color::hex("#16171B"))
        .onAppear([st] { refresh(*st, st->chatProvider.get()); })
        .onChange<ChatProvider>(p, [st](const ChatProvider&, const ChatProvider& now) { refresh(*st, now); })
        .testTag("picker");
}

// --- Chat page

namespace {

// The page's view state and what it does, shared by its controls and its notification observers.
struct PromptPage {
    AppState* state;
    // Handles to the page's state, not the values themselves: a const method can set them, and
    // copies of this struct held by callbacks write to the same text and focus.
    State<std::string> text;
    State<bool> focused;
    // Null when the environment makes no dictation; the methods test it first.
    std::shared_ptr<MacDictation> dictation;

    // While recording, this only ends the dictation, puts its final text into the field and calls
    // itself again. The second pass finds isRecording false and sends that text, so the last
    // spoken words are not lost.
    void send() const {
        if (dictation && dictation->isRecording.get()) {
            // The task may finish after this call has returned, so it works on its own copy of the
            // page.
            PromptPage self = *this;
            start([self]() -> Task<void> {
                std::string heard = co_await self.dictation->finish();
                self.text.set(heard);
                self.send();
            });
            return;
        }
        // A field with only spaces ends here and keeps its text, since the clearing comes after
        // the test.
        const std::string question = lf::Text::trimmed(text.get());
        if (question.empty()) return;
        text.set("");
        focused.set(false);
        AppState& s = *state;
        // The question joins the history before the service is called, so it is on screen at once
        // and does not wait for an answer.
        s.chatHistory.mutate([&](auto& h) { h.push_back(ChatMessage{UUID(), ChatRole::user, question}); });
        s.stateOverride = BotState::thinking;
        if (!env().service) return;
        // The callback needs only the focus handle, which puts the cursor back in the field when
        // the service calls it.
        State<bool> focus = focused;
        env().service->chat(question, s.promptContext.get(), s, [focus] { focus.set(true); });
    }

    // Not while a question still waits for its first words: the answer would land in the new conversation.
    void newConversation() const {
        AppState& s = *state;
        if (s.stateOverride.get() == BotState::thinking) return;
        text.set("");
        s.chatHistory = std::vector<ChatMessage>{};
        // The service's conversation is reset along with the shown history; otherwise the next
        // question would continue a dialogue the page no longer shows.
        if (env().service) env().service->resetConversation();
        focused.set(true);
    }

    // Stopping replaces the field with the final text. Starting hands over what is already typed,
    // so dictation can carry on from it. Which of the two happens is decided inside the task, from
    // the recording state at that time.
    void toggleDictation() const {
        if (!dictation) return;
        PromptPage self = *this;
        start([self]() -> Task<void> {
            if (self.dictation->isRecording.get()) {
                std::string heard = co_await self.dictation->finish();
                self.text.set(heard);
            } else {
                co_await self.dictation->start(self.text.get());
            }
        });
    }
};

// Kept in the page's state, so the subscriptions last beyond the build that made them.
struct PageObservers {
    Subscription send, clear;
};

// Equality decides whether the list scrolls. A reply growing from 12 to 40 bytes changes only
// lastLength. A new empty message changes count, while lastNonEmpty stays on the message before
// it.
struct ScrollKey {
    size_t count = 0;
    std::optional<UUID> lastNonEmpty;
    size_t lastLength = 0;
    bool operator==(const ScrollKey&) const = default;
};

// Searches from the newest message back, so a reply that has no text yet is passed over and the
// question before it is found. Gives nothing when no message has text.
std::optional<UUID> lastNonEmpty(const std::vector<ChatMessage>& history) {
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (!it->content.empty()) return it->id;
    return std::nullopt;
}

View sendButtonStyle(const ButtonConfiguration& c) {
    return c.label.frame(28, 28)
        .background(ui::Color::hex("#F5F6F8"))
        .clipShape(Circle())
        .scaleEffect(c.isPressed ? 0.94 : 1.0);
}

}  // namespace

View PromptView::body(Context& ctx) const {
    AppState& s = *state;
    ctx.observe(s);
    State<std::string> text = ctx.state(std::string());
    State<bool> focused = ctx.state(false);
    State<bool> showModelPicker = ctx.state(false);
    // Made once, with the page's identity (not on every build).
    State<std::shared_ptr<MacDictation>> dictationSlot = ctx.state(std::shared_ptr<MacDictation>());
    if (!*dictationSlot && env().makeDictation) dictationSlot.set(env().makeDictation());
    const std::shared_ptr<MacDictation> dictation = *dictationSlot;
    // Dictation is observed apart from the app state, so that the microphone button and the field
    // follow its recording and transcript.
    if (dictation) ctx.observe(*dictation);
    const PromptPage page{state, text, focused, dictation};

    State<std::shared_ptr<PageObservers>> observers = ctx.state(std::shared_ptr<PageObservers>());
    // Registered once, not on every build. The observers keep the page value of that first build,
    // which stays usable because its members are handles and pointers to lasting objects. If there
    // is no notification centre yet, a later build tries again.
    if (!*observers && env().center) {
        auto o = std::make_shared<PageObservers>();
        AppState* st = state;
        o->send = env().center->addObserver(IslandNotification::islandSendMessage, [st, page](const std::any&) {
            // The notification can arrive while the island shows another view; the page then
            // leaves it alone. The same test guards the one below.
            if (st->view.get() == IslandView::prompt) page.send();
        });
        o->clear = env().center->addObserver(IslandNotification::islandNewConversation, [st, page](const std::any&) {
            if (st->view.get() == IslandView::prompt) page.newConversation();
        });
        observers.set(o);
    }

    const auto& history = s.chatHistory.get();
    // Whether any override is set matters here, not which one: it drives the typing row, the
    // streaming mark and the scrolling.
    const std::optional<BotState> pending = s.stateOverride.get();
    std::vector<View> rows;

    if (auto context = s.promptContext.get()) rows.push_back(View(ContextChip{*context}).padding(Edges::top, 4));

    if (!history.empty()) {
        std::vector<std::pair<uint64_t, View>> bubbles;
        for (size_t i = 0; i < history.size(); ++i) {
            const ChatMessage& m = history[i];
            // Only the last message can be streaming, and only if it is the assistant's. With a
            // question and a reply in the history, i = 1 gives 1 + 1 == 2 and the reply is marked;
            // with the question alone, nothing is.
            const bool streaming = pending && m.role == ChatRole::assistant && i + 1 == history.size();
            // Keyed by the message's id, so a bubble keeps its identity while its text grows.
            bubbles.emplace_back(identityHash(m.id), ChatBubble{m, streaming});
        }
        std::vector<View> items{ForEachIdentified(std::move(bubbles))};
        // The typing row follows the bubbles for as long as an override is set. Its id is the
        // target the scrolling below looks for.
        if (pending)
            items.push_back(HStack(std::nullopt, VAlign::center, {TypingDotsView{}, Spacer(32)})
                                .id(std::string("typing"))
                                .testTag("chat.typing"));
        // What the list scrolls on: a new message, or the last one growing as its answer streams in. Compared each
        // frame, so it stays small however long the conversation is.
        const ScrollKey key{history.size(), lastNonEmpty(history), history.back().content.size()};
        // On appearing, the list goes to the last message even if it is empty. Later moves aim at
        // the last one with text.
        const std::optional<UUID> lastId = history.back().id;
        rows.push_back(
            ScrollViewReader([items, key, lastId, pending](ScrollViewProxy proxy) {
                // Lazy: only the rows in view are built, so a long conversation costs what a short one does.
                return ScrollView(ScrollAxes::vertical, false,
                                  LazyVStack(6, HAlign::leading, items).padding(Edges::vertical, 2))
                    .onAppear([proxy, lastId] {
                        if (lastId) proxy.scrollTo(*lastId, UnitPoint::bottom());
                    })
                    .onChange<ScrollKey>(key,
                                         [proxy](const ScrollKey&, const ScrollKey& now) {
                                             if (now.lastNonEmpty) proxy.scrollTo(*now.lastNonEmpty, UnitPoint::bottom());
                                         })
                    .onChange<std::optional<BotState>>(
                        pending, [proxy, key](const auto&, const std::optional<BotState>& now) {
                            // When waiting begins, the list moves to the typing row. When it ends
                            // that row is gone, so the target becomes the last message with text.
                            withAnimation([&] {
                                if (now)
                                    proxy.scrollTo(std::string("typing"), UnitPoint::bottom());
                                else if (key.lastNonEmpty)
                                    proxy.scrollTo(*key.lastNonEmpty, UnitPoint::bottom());
                            });
                        });
            })
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
                .testTag("chat.messages"));
    } else {
        // Without messages the spacer takes up the free height and keeps the model row and the
        // input at the bottom.
        rows.push_back(Spacer());
    }

    // The model row.
    const ChatProvider provider = s.chatProvider.get();
    AppState* st = state;
    // The popover and the picker inside it share this binding, so choosing a model there closes
    // the popover.
    Binding<bool> pickerShown = showModelPicker.binding();
    View modelButton =
        Button(
            [showModelPicker] {
                withAnimation(Animation::spring(0.3, 0.75, 0), [&] { showModelPicker.set(!*showModelPicker); });
            },
            HStack(5, VAlign::center,
                   {
                       View(Circle().fill(ui::Color::hex(std::string(colorHex(provider))))).frame(6, 6),
                       ui::Text::verbatim(s.activeChatModel())
                           .font(Font::system(10.5, Weight::medium))
                           .foregroundColor(ui::Color::hex("#7B8089"))
                           .lineLimit(1),
                       Image::systemName("chevron.up.chevron.down")
                           .font(Font::system(8))
                           .foregroundColor(ui::Color::hex("#5C6370")),
                   })
                .padding(EdgeInsets{4, 8, 4, 8})
                .background(ui::Color::white().opacity(0.06))
                .clipShape(Capsule(RoundedCornerStyle::continuous)))
            .buttonStyle(ButtonStyle::plain)
            .testTag("chat.modelButton");
    modelButton = popoverModifier(
        modelButton, pickerShown, Edges::bottom, [st, pickerShown] { return View(ModelPickerView{st, pickerShown}); },
        300);
    rows.push_back(HStack(0, VAlign::center, {Spacer(), modelButton}).padding(Edges::horizontal, 10));

    // The input row.
    const bool recording = dictation && dictation->isRecording.get();
    std::vector<MenuItem> languages;
    // Without a dictation object the menu stays empty, and pressing the microphone does nothing.
    if (dictation) languages = DictationLanguageMenu::make(dictation).items();
    TextFieldOptions plain;
    plain.style = TextFieldStyle::plain;
    View field = TextField(history.empty() ? localized("Ask me anything…") : localized("Continue…"), text.binding(),
                           plain)
                     .font(Font::system(13))
                     .focused(focused.binding())
                     .onSubmit([page] { page.send(); })
                     .testTag("chat.field");
    View mic = Button([page] { page.toggleDictation(); },
                      Image::systemName(recording ? "mic.fill" : "mic")
                          .font(Font::system(11, Weight::semibold))
                          .foregroundColor(ui::Color::hex(recording ? "#F4505E" : "#8E939C"))
                          .frame(18, 18))
                   .buttonStyle(ButtonStyle::plain)
                   .help(localized(recording ? "Stop dictation" : "Dictate (right-click to choose the language)"))
                   .contextMenu(std::move(languages))
                   .testTag("chat.mic");
    // Return in the field, this button and the send notification all go through page.send, so each
    // of them first ends a running dictation.
    View sendButton = Button([page] { page.send(); }, Image::systemName("arrow.up")
                                                          .font(Font::system(11, Weight::semibold))
                                                          .foregroundColor(ui::Color::hex("#0B0C0E")))
                          .buttonStyle(CustomButtonStyle(sendButtonStyle))
                          .disabled(text->empty())
                          .testTag("chat.send");
    // A tap anywhere on the row's background puts the cursor in the field, not just a tap on the
    // text itself.
    rows.push_back(HStack(8, VAlign::center, {field, mic, sendButton})
                       .padding(EdgeInsets{6, 10, 6, 10})
                       .background(ui::Color::white().opacity(0.07))
                       .clipShape(RoundedRectangle(12, RoundedCornerStyle::continuous))
                       .onTapGesture([focused] { focused.set(true); }));

    View column = VStack(6, HAlign::leading, std::move(rows)).padding(EdgeInsets{12, 84, 14, 16});
    // The background lies behind the column. The handlers below ask for the provider's models on
    // appearing, on a switch to this view and on a change of provider, each time only while the
    // prompt view is the one shown, so a hidden page starts no fetch.
    return ZStack(Alignment::leading(), {CardBackground{CardBackground::Wash::indigo, {}}, column})
        .padding(Edges::bottom, 10)
        .onAppear([focused, st] {
            focused.set(true);
            if (st->view.get() == IslandView::prompt && env().service)
                env().service->fetchModelsIfNeeded(*st, st->chatProvider.get());
        })
        .onChange<IslandView>(s.view.get(),
                              [st](const IslandView&, const IslandView& now) {
                                  if (now == IslandView::prompt && env().service)
                                      env().service->fetchModelsIfNeeded(*st, st->chatProvider.get());
                              })
        .onChange<ChatProvider>(provider,
                                [st](const ChatProvider&, const ChatProvider& now) {
                                    if (st->view.get() == IslandView::prompt && env().service)
                                        env().service->fetchModelsIfNeeded(*st, now);
                                })
        .onChange<std::string>(dictation ? dictation->transcript.get() : std::string(),
                               [page](const std::string&, const std::string& now) {
                                   // While recording, the field shows the text from before plus
                                   // the transcript so far: prefix "Buy " and transcript "milk"
                                   // give "Buy milk". Changes outside a recording are ignored, so
                                   // a late one cannot overwrite what was typed or cleared since.
                                   if (page.dictation && page.dictation->isRecording.get())
                                       page.text.set(page.dictation->prefix.get() + now);
                               })
        .testTag("slot.PromptView");
}

}  // namespace lf
