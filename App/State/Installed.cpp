/*
 * Ends the process when Installed::get() finds neither an object nor a maker.
 */
#include "App/State/Installed.h"

#include <cstdio>
#include <cstdlib>

namespace lf {

void abortNotInstalled(const char* name) {
    std::fprintf(stderr, "%s::shared() used before the composition root installed one\n", name);
    std::abort();
}

}  // namespace lf
