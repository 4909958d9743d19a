#pragma once
#include "Platform/UI/Controls.h"

namespace lf::host {

// The desktop clipboard (Qt's), installed as the view layer's general pasteboard by `install()`.
class SystemPasteboard : public ui::Pasteboard {
  public:
    std::optional<std::string> string() const override;
    void setString(const std::string& s) override;
    static SystemPasteboard& shared();
    static void install() { ui::Pasteboard::setGeneral(&shared()); }
};

}  // namespace lf::host
