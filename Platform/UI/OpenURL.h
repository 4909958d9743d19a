#pragma once
// What a click on a link in text does.
#include <functional>
#include <string>

#include "Platform/UI/View.h"

namespace lf::ui {

// Opens the URL of a clicked link in text and answers whether it did; set for a subtree with
// `.environment(kOpenURL, action)`. Without one, web and mail links go to the desktop's browser or mail program
// and other schemes are left alone (links in shown text may come from anyone).
using OpenURLAction = std::function<bool(const std::string& url)>;
inline const EnvironmentKey<OpenURLAction> kOpenURL{"lf.openURL", nullptr};

}  // namespace lf::ui
