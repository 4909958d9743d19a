#pragma once
// Installs a test's own object behind `T::shared()` for the fixture's lifetime, then puts back what was there
// (usually nothing): app objects that nobody installed stop the process, as they would in a miswired app.
#include "App/State/Installed.h"

namespace lf::test {

template <class T>
class InstalledFor {
  public:
    explicit InstalledFor(T& object) : previous_(T::installed().swap(&object)) {}
    ~InstalledFor() { T::installed().swap(previous_); }
    InstalledFor(const InstalledFor&) = delete;
    InstalledFor& operator=(const InstalledFor&) = delete;

  private:
    T* previous_;
};

}  // namespace lf::test
