#pragma once
// A waiting card (an approval or a question) that takes the place of another on the open island ignores clicks, and
// the question card its digit keys, for a moment: a click aimed at the card that was there, or a digit typed for it,
// must not answer the one that replaced it.
#include <optional>
#include <vector>

#include "App/State/AskQuestion.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class AppState;

class CardClickGuard : public ObservableObject {
  public:
    // Longer than the half second in which a click already on its way still lands after the card changed, short
    // enough that someone who reads the new card never meets it.
    static constexpr double holdSeconds = 0.6;

    CardClickGuard(AppState& state, MainLoop& loop);
    ~CardClickGuard() override;
    CardClickGuard(const CardClickGuard&) = delete;
    CardClickGuard& operator=(const CardClickGuard&) = delete;

    // True for holdSeconds after a waiting card took the place of another, or appeared less than holdSeconds after
    // one left.
    Published<bool> holding{false, this};

  private:
    struct Shown {
        IslandMode mode = IslandMode::hidden;
        IslandView view = IslandView::overview;
        std::optional<ApprovalInfo> approval;
        std::optional<AskQuestion> question;
    };
    // The waiting card a state shows: none, or the approval's id or the question.
    struct Card {
        IslandView view = IslandView::overview;
        std::optional<UUID> approval;
        std::optional<AskQuestion> question;
        bool operator==(const Card&) const = default;
    };
    static std::optional<Card> cardOf(const Shown& s);
    void changed();

    MainLoop& loop_;
    Shown shown_;
    std::optional<Card> card_;
    double lastCardGoneAt_ = -1e300;
    std::optional<CancelHandle> release_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace lf
