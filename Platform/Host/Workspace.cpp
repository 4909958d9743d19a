#include "Platform/Host/Workspace.h"

#include <atomic>

#include "Platform/Host/X11Workspace.h"

namespace lf {

namespace {
std::atomic<Workspace*> g_installed{nullptr};
}  // namespace

Workspace& Workspace::shared() {
    if (Workspace* installed = g_installed.load()) return *installed;
    // Without an X11 session its window list finds nothing and says so once; opening still works.
    return host::X11Workspace::shared();
}

void Workspace::setShared(Workspace* workspace) {
    g_installed.store(workspace);
}

}  // namespace lf
