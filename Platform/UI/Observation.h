#pragma once
#include "Platform/UI/View.h"

namespace lf::ui {

// False in a subtree that is kept built but not shown (a page behind the one shown, kept for its state and its
// fade): the views in it observe nothing, so a change only they would show builds nothing. The subtree is built
// again with the view that sets this, which builds it anew when it shows the subtree again.
inline const EnvironmentKey<bool> observesChanges{"observesChanges", true};

}  // namespace lf::ui
