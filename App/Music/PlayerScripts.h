#pragma once
// What the two player controllers share: the title and artist clean-up and the tasks they start (cancelled when
// the controller goes).
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Task.h"

namespace lf {

namespace player_text {

// Spaces and tabs trimmed at both ends (line breaks stay).
std::string trimmed(const std::string& s);
// The title before " - " and without trailing parenthesised or bracketed notes; the name itself when nothing
// would be left.
std::string shortTitle(const std::string& name);
// The artist before " feat." (or, when there is none, " ft."), compared without case; unchanged when neither is
// found or nothing would be left.
std::string featuredArtistCut(const std::string& artist);

}  // namespace player_text

// The tasks a controller started and has not seen end; all are cancelled with the set.
class TaskSet {
  public:
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { cancelAll(); }

    template <class F>
    void start(F fn, MainLoop& loop) {
        std::erase_if(handles_, [](const TaskHandle& h) { return h.isDone(); });
        handles_.push_back(lf::start(std::move(fn), loop));
    }
    void cancelAll() {
        for (auto& h : handles_) h.cancel();
        handles_.clear();
    }

  private:
    std::vector<TaskHandle> handles_;
};

}  // namespace lf
