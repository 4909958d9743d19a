#pragma once
// What a click on a link in text does.
#include <functional>
#include <string>

#include "Platform/UI/View.h"

namespace lf::ui {

// Opens the URL of a clicked link in text and answers whether it did; set for a subtree with
// `.environment(kOpenURL, action)`. The view layer only reports the URL: links in shown text may come from anyone,
// so the action checks it before opening anything. Without one, a click on a link opens nothing.
using OpenURLAction = std::function<bool(const std::string& url)>;
inline const EnvironmentKey<OpenURLAction> kOpenURL{"lf.openURL", nullptr};

}  // namespace lf::ui
