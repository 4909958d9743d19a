#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace lf {

namespace host {
class HotKeyRegistrar;
}

// The identifier given with a registration and handed back with each press.
struct HotKeyIdentifier {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const HotKeyIdentifier&) const = default;
};

// Status codes in the encoding the shortcut logic logs.
namespace HotKeyStatus {
inline constexpr int noErr = 0;
inline constexpr int eventHotKeyExistsErr = -9878;  // the combination is taken
inline constexpr int eventHotKeyInvalidErr = -9879;
inline constexpr int eventNotHandledErr = -9874;
inline constexpr int unavailable = -9870;  // no global hot keys on this desktop
}  // namespace HotKeyStatus

// System-wide hot keys. Key codes are the virtual key codes of the US layout positions and modifiers the bit set
// 256 command, 512 shift, 2048 option, 4096 control. A combination this process already holds is refused with
// eventHotKeyExistsErr whatever the backend, so two actions can never share one combination silently; a backend
// refuses what the desktop or another application holds. Main thread only.
class HotKeyRegistrar {
  public:
    using Ref = std::uint64_t;
    struct Result {
        int status = HotKeyStatus::noErr;
        std::optional<Ref> ref;  // present on success
    };
    // Returns noErr when it took the press, eventNotHandledErr to pass it on.
    using PressHandler = std::function<int(HotKeyIdentifier)>;

    virtual ~HotKeyRegistrar() = default;

    // Installs the press handler; true when installed now, false when one was installed before (it is kept).
    bool installHandler(PressHandler handler);
    bool hasHandler() const { return static_cast<bool>(handler_); }

    Result registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyIdentifier identifier);
    void unregisterHotKey(Ref ref);

    // Combinations this process holds now.
    std::size_t registeredCount() const { return held_.size(); }

  protected:
    // Backends take the combination from the desktop; a non-zero status refuses it.
    virtual int grab(std::uint16_t keyCode, std::uint32_t modifiers) = 0;
    virtual void ungrab(std::uint16_t keyCode, std::uint32_t modifiers) = 0;
    // Backends report a press of a held combination here (on the main thread).
    int deliverPress(std::uint16_t keyCode, std::uint32_t modifiers);

  private:
    struct Held {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        HotKeyIdentifier identifier;
    };
    PressHandler handler_;
    std::map<Ref, Held> held_;
    Ref nextRef_ = 1;
};

// The stand-in until the desktop backend exists: every registration is refused (each action then shows as a
// conflict, the shortcut logic's own failure path), and one log line says why.
class UnavailableHotKeyRegistrar final : public HotKeyRegistrar {
  protected:
    int grab(std::uint16_t, std::uint32_t) override;
    void ungrab(std::uint16_t, std::uint32_t) override {}
};

// Global hot keys through a desktop backend (X11 grabs): each combination held is one backend id; presses come
// back as the combination. The backend's answers map onto the status codes above.
class DesktopHotKeyRegistrar final : public HotKeyRegistrar {
  public:
    explicit DesktopHotKeyRegistrar(host::HotKeyRegistrar& backend);
    ~DesktopHotKeyRegistrar() override;

  protected:
    int grab(std::uint16_t keyCode, std::uint32_t modifiers) override;
    void ungrab(std::uint16_t keyCode, std::uint32_t modifiers) override;

  private:
    struct Combination {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
    };
    host::HotKeyRegistrar& backend_;
    std::map<std::uint32_t, Combination> grabs_;  // backend id -> combination
    std::uint32_t nextId_ = 1;
};

// The process's registrar: the desktop backend where there is one, else the unavailable stand-in.
HotKeyRegistrar& systemHotKeyRegistrar();

}  // namespace lf
