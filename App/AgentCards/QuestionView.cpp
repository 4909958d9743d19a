/*
 * Builds the question card from the app's pending questions and the answering state kept between
 * builds. Appearing, or a change of the pending questions, sizes the per-question lists and goes
 * back to the first question. A pick or a typed answer is written into those lists; then the card
 * moves on or, at the last question, hands the selections to the hook session model. Button
 * actions hold copies of the answering state and, where they need them, of the questions, so they
 * outlive the build that made them. Leaving the screen releases the question through the same
 * model.
 */
#include "App/AgentCards/QuestionView.h"

#include <algorithm>

#include "App/AgentCards/AgentPills.h"
#include "App/State/AskQuestion.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

// The card's answering state. Every list is read and written through an index check: outside the list a read is
// empty and a write is dropped.
struct Answering {
    // Zero-based and stored unclamped: body clamps it for display but takes the stored value to
    // decide whether this is the last question.
    State<int64_t> questionIndex;
    // One entry per question, in question order; the inner list holds the labels picked, in the
    // order they were picked, or the one typed answer.
    State<std::vector<std::vector<std::string>>> selections;
    State<std::vector<std::string>> otherTexts;
    State<std::vector<bool>> showOther;
    State<bool> otherFieldFocused;
    // Not null here: body returns before building this when it has no state, and reset() relies on
    // that.
    AppState* app;
    const AgentCardEnvironment* env;

    // Looked up at each call and possibly null, so callers test it before sending.
    HookSessionModel* hooks() const { return AgentCardEnvironment::of(env).hooks; }

    std::vector<std::string> selection(size_t qi) const {
        return qi < selections->size() ? (*selections)[qi] : std::vector<std::string>{};
    }
    std::string other(size_t qi) const { return qi < otherTexts->size() ? (*otherTexts)[qi] : std::string(); }
    bool isOpen(size_t qi) const { return qi < showOther->size() && (*showOther)[qi]; }
    void setOpen(size_t qi, bool open) const {
        if (qi < showOther->size()) showOther.mutate([&](std::vector<bool>& v) { v[qi] = open; });
    }
    void setOther(size_t qi, std::string text) const {
        if (qi < otherTexts->size()) otherTexts.mutate([&](std::vector<std::string>& v) { v[qi] = std::move(text); });
    }

    // Gives the three lists one empty entry per question, which is what lets later writes land.
    // With nothing pending the lists become empty, and picks or typed text are dropped until the
    // next reset.
    void reset() const {
        const auto& pending = app->pendingQuestion.get();
        const size_t n = pending ? pending->questions.size() : 0;
        questionIndex.set(0);
        selections.set(std::vector<std::vector<std::string>>(n));
        otherTexts.set(std::vector<std::string>(n));
        showOther.set(std::vector<bool>(n, false));
    }

    // Sends the selections alone: typed text counts once commitOtherAndProceed has copied it
    // there. Callers must store the last answer before calling this.
    void sendAnswers(const AskQuestion& q) const {
        if (auto* h = hooks()) h->sendQuestionAnswers(AskQuestion::buildAnswers(q.questions, *selections));
    }
    // Called when a later question exists, so the new index stays inside the list: with three
    // questions, from 0 to 1 or from 1 to 2.
    void advance(size_t qi) const {
        withAnimation([&] { questionIndex.set(static_cast<int64_t>(qi) + 1); });
    }

    // Multiple choice: adds the label or takes it out again and stays on the question. Picking A,
    // B, then A leaves just B.
    void toggleSelection(size_t qi, const std::string& label) const {
        if (qi >= selections->size()) return;
        selections.mutate([&](auto& all) {
            auto& sel = all[qi];
            auto it = std::find(sel.begin(), sel.end(), label);
            if (it != sel.end())
                sel.erase(it);
            else
                sel.push_back(label);
        });
    }
    // Single choice: the label replaces whatever was picked before, and the same click moves on.
    // The write comes first because sendAnswers reads the stored selections.
    void selectAndProceed(const AskQuestion& q, size_t qi, const std::string& label, bool isLast) const {
        if (qi >= selections->size()) return;
        selections.mutate([&](auto& all) { all[qi] = {label}; });
        if (isLast)
            sendAnswers(q);
        else
            advance(qi);
    }
    // For multiple choice, where toggleSelection has already stored the picks, so there is nothing
    // left to write.
    void proceedFromQuestion(const AskQuestion& q, size_t qi, bool isLast) const {
        if (isLast)
            sendAnswers(q);
        else
            advance(qi);
    }
    // The typed text becomes the question's whole answer: options picked earlier for it are
    // replaced, not added to.
    void commitOtherAndProceed(const AskQuestion& q, size_t qi, bool isLast) const {
        const std::string text = other(qi);
        // The Return key gets here even with an empty field, while the button beside the field is
        // disabled then; this check covers both.
        if (text.empty()) return;
        if (qi < selections->size()) selections.mutate([&](auto& all) { all[qi] = {text}; });
        if (isLast) {
            sendAnswers(q);
        } else {
            setOpen(qi, false);
            advance(qi);
        }
    }
};

// One shape both clips the background and draws the border, so the two follow the same corners.
// Picked options get the cyan fill and border, others a faint white.
View pickedBox(View label, bool picked, double radius) {
    const Shape box = RoundedRectangle(radius, RoundedCornerStyle::continuous);
    return label.background(View(picked ? ui::Color::hex("#22D3EE").opacity(0.22) : ui::Color::white().opacity(0.07)))
        .clipShape(box)
        .overlay(box.stroke(picked ? ui::Color::hex("#22D3EE").opacity(0.55) : ui::Color::white().opacity(0.1), 1));
}

}  // namespace

View QuestionView::body(Context& ctx) const {
    if (!state) return EmptyView();
    // It shows the waiting question alone: another agent's steps build nothing while it waits.
    ctx.observe(*state, [s = state] { return s->pendingQuestion.get(); });
    // The values fill the fields by position, so their order must match the declaration order in
    // Answering. The lists start empty and get their size from reset().
    const Answering a{ctx.state<int64_t>(0),
                      ctx.state(std::vector<std::vector<std::string>>{}),
                      ctx.state(std::vector<std::string>{}),
                      ctx.state(std::vector<bool>{}),
                      ctx.state(false),
                      state,
                      env};

    const std::optional<AskQuestion> pending = state->pendingQuestion.get();
    View content = EmptyView();
    // An empty question list draws the bare background. It also keeps the clamp below valid, which
    // needs an upper bound of at least 0.
    if (pending && !pending->questions.empty()) {
        // A copy the actions can capture by value; item below refers into it and is good for this
        // build alone, so no action captures item.
        const AskQuestion q = *pending;
        const size_t n = q.questions.size();
        // The stored index can belong to an earlier, longer set until reset() runs: index 2 with a
        // single new question shows question 0 instead of reading past the end.
        const size_t qi = static_cast<size_t>(std::clamp<int64_t>(*a.questionIndex, 0, int64_t(n) - 1));
        const AskQuestionItem& item = q.questions[qi];
        const auto sel = a.selection(qi);
        const std::string other = a.other(qi);
        const bool open = a.isOpen(qi);
        // With three questions, indexes 0 and 1 give "Next" and index 2 gives "Send". An index
        // past the end counts as last too, so nothing advances from there.
        const bool isLast = *a.questionIndex >= int64_t(n) - 1;
        const bool canProceed = !sel.empty() || (open && !other.empty());
        const char* proceedTitle = isLast ? "Send" : "Next";

        std::vector<View> rows;
        rows.push_back(HStack(4, VAlign::center,
                              {
                                  View(AgentWho{std::nullopt, "Claude Code is asking"}),
                                  Spacer(4),
                                  n >= 2 ? Text::verbatim(L("%lld/%lld", int64_t(qi) + 1, int64_t(n)))
                                               .font(Font::system(10))
                                               .foregroundColor(ui::Color::hex("#6B7079"))
                                               .testTag("question.counter")
                                         : EmptyView(),
                                  Button(
                                      [a] {
                                          // Hands the questions back without sending any picks
                                          // made so far.
                                          if (auto* h = a.hooks()) h->sendQuestionAsk();
                                      },
                                      Text::key("Reply in terminal")
                                          .font(Font::system(10))
                                          .foregroundColor(ui::Color::hex("#6B7079"))
                                          .underline())
                                      .buttonStyle(ButtonStyle::plain)
                                      .testTag("question.terminal"),
                              }));
        if (!item.header.empty())
            rows.push_back(Text::verbatim(item.header)
                               .font(Font::system(10))
                               .foregroundColor(ui::Color::hex("#6B7079"))
                               .testTag("question.header"));
        rows.push_back(Text::verbatim(item.question)
                           .font(Font::system(13, Weight::semibold))
                           .foregroundColor(ui::Color::hex("#F5F6F8"))
                           .testTag("question.text"));

        // Opening the field leaves the picks alone; they are replaced only if the typed text is
        // committed.
        auto openOther = [a, qi] { a.setOpen(qi, true); };
        View otherButton =
            View(SecondaryButton{"Other\u2026", false, std::nullopt, openOther}).testTag("question.other");

        // The open field takes the place of the options. Otherwise options with descriptions
        // become full-width rows, and plain ones become chips that wrap.
        if (open) {
            // Reads and writes go straight to this question's entry, so the text survives rebuilds
            // and stays apart from other questions' texts.
            Binding<std::string> text([a, qi] { return a.other(qi); },
                                      [a, qi](std::string v) { a.setOther(qi, std::move(v)); });
            auto commit = [a, q, qi, isLast] { a.commitOtherAndProceed(q, qi, isLast); };
            // Closing hides the field but keeps its text, so opening "Other" again shows what was
            // typed.
            auto close = [a, qi] { a.setOpen(qi, false); };
            TextFieldOptions plain;
            plain.style = TextFieldStyle::plain;
            rows.push_back(HStack(
                6, VAlign::center,
                {
                    TextField(L("Your answer\u2026"), text, plain)
                        .font(Font::system(12))
                        .foregroundColor(ui::Color::hex("#F5F6F8"))
                        .focused(a.otherFieldFocused.binding())
                        .onSubmit(commit)
                        .onExitCommand(close)
                        .padding(EdgeInsets{5, 8, 5, 8})
                        .background(View(ui::Color::white().opacity(0.07)))
                        .clipShape(RoundedRectangle(8, RoundedCornerStyle::continuous))
                        .onAppear([a] { a.otherFieldFocused.set(true); })
                        .testTag("question.field"),
                    Button(commit,
                           Text::key(proceedTitle)
                               .font(Font::system(11, Weight::medium))
                               .foregroundColor(other.empty() ? ui::Color::hex("#6B7079") : ui::Color::hex("#F5F6F8"))
                               .padding(EdgeInsets{5, 8, 5, 8})
                               .background(View(ui::Color::white().opacity(other.empty() ? 0.05 : 0.15)))
                               .clipShape(Capsule(RoundedCornerStyle::continuous)))
                        .buttonStyle(ButtonStyle::plain)
                        .disabled(other.empty())
                        .testTag("question.fieldSend"),
                    Button(close, Text::key("\u2715").font(Font::system(9)).foregroundColor(ui::Color::hex("#6B7079")))
                        .buttonStyle(ButtonStyle::plain)
                        .testTag("question.fieldClose"),
                }));
        } else if (item.hasDescriptions()) {
            std::vector<View> options;
            FrameLimits wide;
            wide.maxWidth = infinity;
            wide.alignment = Alignment::leading();
            for (size_t i = 0; i < item.options.size(); ++i) {
                const AskQuestionOption& option = item.options[i];
                // Picks are matched by label, so two options with the same label would be marked
                // together.
                const bool picked = std::find(sel.begin(), sel.end(), option.label) != sel.end();
                std::vector<View> texts{
                    Text::verbatim(option.label)
                        .font(Font::system(12, Weight::medium))
                        .foregroundColor(picked ? ui::Color::hex("#67E8F9") : ui::Color::hex("#F5F6F8"))};
                if (!option.description.empty())
                    texts.push_back(Text::verbatim(option.description)
                                        .font(Font::system(11))
                                        .foregroundColor(ui::Color::hex("#9AA0A8")));
                View label = VStack(2, HAlign::leading, std::move(texts))
                                 .multilineTextAlignment(TextAlignment::leading)
                                 .frame(wide)
                                 .padding(EdgeInsets{6, 10, 6, 10});
                // The label is copied into the action because option is a reference into this
                // build's data, gone by the time of the click.
                std::function<void()> action;
                if (item.multiSelect)
                    action = [a, qi, l = option.label] { a.toggleSelection(qi, l); };
                else
                    action = [a, q, qi, l = option.label, isLast] { a.selectAndProceed(q, qi, l, isLast); };
                options.push_back(Button(action, pickedBox(label, picked, 8))
                                      .buttonStyle(ButtonStyle::plain)
                                      .keyboardShortcut(KeyboardShortcut::character_(std::to_string(i + 1)))
                                      .testTag("question.option" + std::to_string(i + 1)));
            }
            // Added after the loop, so it comes last and has no number key.
            options.push_back(otherButton);
            rows.push_back(VStack(6, HAlign::leading, std::move(options)));
        } else {
            std::vector<View> chips;
            for (size_t i = 0; i < item.options.size(); ++i) {
                const AskQuestionOption& option = item.options[i];
                const bool picked = std::find(sel.begin(), sel.end(), option.label) != sel.end();
                View chip;
                // Multiple choice needs the box that shows a pick, since the question stays on
                // screen; a single choice moves on at once and uses the ordinary button.
                if (item.multiSelect) {
                    chip = Button([a, qi, l = option.label] { a.toggleSelection(qi, l); },
                                  pickedBox(Text::verbatim(option.label)
                                                .font(Font::system(12, Weight::medium))
                                                .foregroundColor(picked ? ui::Color::hex("#67E8F9")
                                                                        : ui::Color::hex("#C5C8CD"))
                                                .padding(EdgeInsets{4, 8, 4, 8}),
                                            picked, 7))
                               .buttonStyle(ButtonStyle::plain);
                } else {
                    chip = View(SecondaryButton{option.label, true, std::nullopt, [a, q, qi, l = option.label, isLast] {
                                                    a.selectAndProceed(q, qi, l, isLast);
                                                }});
                }
                chips.push_back(chip.keyboardShortcut(KeyboardShortcut::character_(std::to_string(i + 1)))
                                    .testTag("question.option" + std::to_string(i + 1)));
            }
            chips.push_back(otherButton);
            rows.push_back(ChipFlowLayout(6)(std::move(chips)));
        }

        // Single choice moves on by itself and the open field has its own button, so this one is
        // for multiple choice with the field closed. It stays disabled until something is picked.
        if (item.multiSelect && !open)
            rows.push_back(View(PrimaryButton{proceedTitle, false, std::nullopt,
                                              [a, q, qi, isLast] { a.proceedFromQuestion(q, qi, isLast); }})
                               .disabled(!canProceed)
                               .opacity(canProceed ? 1 : 0.4)
                               .testTag("question.proceed"));

        FrameLimits wide;
        wide.maxWidth = infinity;
        wide.alignment = Alignment::leading();
        content = VStack(4, HAlign::leading, std::move(rows)).padding(EdgeInsets{4, 116, 4, 16}).frame(wide);
    }

    return ZStack({View(CardBackground{CardBackground::Wash::cyan, nullptr}), content})
        .onAppear([a] { a.reset(); })
        .onChange<std::optional<AskQuestion>>(pending, [a](const auto&, const auto&) { a.reset(); })
        .onDisappear([a] {
            // Runs however the card goes away, after sent answers too, so the model's release has
            // to cope with both cases.
            if (auto* h = a.hooks()) h->releaseQuestionFD();
        });
}

}  // namespace lf
