// The process entry: the app runs until Quit, SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>

#include "App/Shell/AppRun.h"

int main(int argc, char** argv) {
    lf::setLargeBuffersApart();
    const int code = lf::runApp(argc, argv);
    // Everything of ours is stopped, saved and logged by now; what is left are the libraries' static destructors, and
    // some of them tear down while threads still run. Qt Multimedia's PulseAudio engine frees its context without
    // its own lock while its thread still handles a stream (an abort in libpulse at quit, seen after a recorded
    // call), and the worker pool would wait for jobs whose results have nowhere to go. The process ends without them.
    std::fflush(nullptr);
    std::_Exit(code);
}
