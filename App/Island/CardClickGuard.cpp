#include "App/Island/CardClickGuard.h"

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"

namespace lf {

CardClickGuard::CardClickGuard(AppState& state, MainLoop& loop) : loop_(loop) {
    shown_ = {state.mode.get(), state.view.get(), state.pendingApproval.get(), state.pendingQuestion.get()};
    card_ = cardOf(shown_);
    // Each value comes before it is stored, so the guard keeps its own copy of what the island shows.
    const SinkOptions later{.dropFirst = true};
    subscriptions_.push_back(state.mode.sink([this](const IslandMode& m) { shown_.mode = m, changed(); }, later));
    subscriptions_.push_back(state.view.sink([this](const IslandView& v) { shown_.view = v, changed(); }, later));
    subscriptions_.push_back(state.pendingApproval.sink(
        [this](const std::optional<ApprovalInfo>& a) { shown_.approval = a, changed(); }, later));
    subscriptions_.push_back(state.pendingQuestion.sink(
        [this](const std::optional<AskQuestion>& q) { shown_.question = q, changed(); }, later));
}

CardClickGuard::~CardClickGuard() {
    if (release_) release_->cancel();
}

std::optional<CardClickGuard::Card> CardClickGuard::cardOf(const Shown& s) {
    if (s.mode != IslandMode::expanded) return std::nullopt;
    if (s.view == IslandView::approval && s.approval) return Card{s.view, s.approval->id, std::nullopt};
    if (s.view == IslandView::question && s.question) return Card{s.view, std::nullopt, s.question};
    return std::nullopt;
}

void CardClickGuard::changed() {
    std::optional<Card> next = cardOf(shown_);
    if (next == card_) return;
    const double now = loop_.clock().monotonic();
    // Replaced at once, or through a moment without a card (the answered one gone before the next one is set).
    const bool replaced = next && (card_ || now - lastCardGoneAt_ < holdSeconds);
    if (card_ && !next) lastCardGoneAt_ = now;
    card_ = std::move(next);
    if (!replaced) return;
    if (release_) release_->cancel();
    if (!holding.get()) holding = true;
    release_ = loop_.postAfter(holdSeconds, [this] {
        release_.reset();
        holding = false;
    });
}

}  // namespace lf
