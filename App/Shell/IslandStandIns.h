#pragma once
// Stand-ins the app wires in DesktopAppServices until the real parts land.
#include <memory>

#include "App/Island/IslandHost.h"
#include "Platform/Foundation/MainLoop.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class NotificationCenter;

// With no panel on screen no greeting scene plays, so the greeting ends as soon as it starts: "greetComplete" is
// posted on the next turn of the loop after the island opens on its greeting page, and the island folds as it
// does after a real greeting. Goes when the panel shows the island's views.
class StandInGreetingEnd {
  public:
    StandInGreetingEnd(Published<IslandView>& page, NotificationCenter& center, MainLoop& loop);

  private:
    Subscription watch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lf
