/*
 * Logs the first report of each component and drops later ones, even when their text differs.
 */
#include "App/Shell/NotInThisBuild.h"

#include "Platform/Foundation/AppLog.h"

namespace lf {

void NotInThisBuild::report(const std::string& component, const std::string& what) {
    if (!reported_.insert(component).second) return;
    appendAppLog("[" + component + "] " + what + " not available in this build");
}

}  // namespace lf
