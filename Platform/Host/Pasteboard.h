#pragma once
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"

namespace lf::host {

// The desktop clipboard (Qt's), installed as the view layer's general pasteboard by `install()`.
class SystemPasteboard : public ui::Pasteboard {
  public:
    std::optional<std::string> string() const override;
    void setString(const std::string& s) override;
    // Puts a picture on the clipboard as the only item.
    void setImage(const ui::Bitmap& image);
    static SystemPasteboard& shared();
    static void install() { ui::Pasteboard::setGeneral(&shared()); }
};

}  // namespace lf::host
