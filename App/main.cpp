// The process entry: the app runs until Quit, SIGTERM or SIGINT.
#include <malloc.h>

#include "App/Shell/AppRun.h"

int main(int argc, char** argv) {
    // Large buffers (window pictures, screen grabs, layers) go back to the system when freed. By default glibc raises
    // its threshold to the size of each large buffer freed, and from then on buffers that size stay in the heap after
    // they are freed: a closed capture or window kept its tens of megabytes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return lf::runApp(argc, argv);
}
