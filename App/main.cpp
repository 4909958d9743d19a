// Placeholder entry until the island lands: says what it is and exits.
#include <cstdio>

#include "Platform/Foundation/Bundle.h"

int main() {
    std::printf("LedgeFinch %s: the island app is not built yet; this build holds the platform core.\n",
                lf::Bundle::version().c_str());
    return 0;
}
