#pragma once
#include <set>
#include <string>

namespace lf {

// Subsystems that are not part of this build: each call that reaches one does nothing, and the first says so in the
// app log, once per subsystem ("[Capture] screen capture not available in this build"). Main thread only.
class NotInThisBuild {
  public:
    void report(const std::string& component, const std::string& what);
    bool reported(const std::string& component) const { return reported_.count(component) != 0; }

  private:
    std::set<std::string> reported_;
};

}  // namespace lf
