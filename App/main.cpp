// The process entry: the app runs until Quit, SIGTERM or SIGINT.
#include "App/Shell/AppRun.h"

int main(int argc, char** argv) {
    return lf::runApp(argc, argv);
}
