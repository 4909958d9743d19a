#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Published.h"

namespace lf {

// The desktop's low-power mode: the power profile daemon's active profile on the system bus (net.hadess.PowerProfiles
// or its newer name org.freedesktop.UPower.PowerProfiles) being "power-saver". Where no daemon runs the mode is
// never on. Changes arrive on the main thread; a subscription ends on destruction.
class PowerSaverWatch {
  public:
    struct Options {
        std::optional<std::string> systemBusAddress;  // none: the process's system bus
    };
    explicit PowerSaverWatch(Options options);
    ~PowerSaverWatch();
    PowerSaverWatch(const PowerSaverWatch&) = delete;
    PowerSaverWatch& operator=(const PowerSaverWatch&) = delete;

    bool isOn() const;
    // Whether a power profile daemon answered.
    bool available() const;
    [[nodiscard]] Subscription observe(std::function<void(bool on)> fn);

    static PowerSaverWatch& shared();
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
