#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lf {

// One clipboard item: every format whose data could be read, with its bytes.
using ClipboardItem = std::map<std::string, std::string>;

// The format the desktop's clipboard managers (Klipper, CopyQ, GPaste) read to keep an item out of their history,
// and the value that asks for it: for content that is only passing through the clipboard.
inline constexpr const char* kClipboardManagerHint = "x-kde-passwordManagerHint";
inline constexpr const char* kClipboardManagerSecret = "secret";

// The desktop clipboard with everything it holds, for a paste that puts it back afterwards. The change count
// grows whenever the clipboard's content changes, by this process or another one. Main thread only.
class Clipboard {
  public:
    virtual ~Clipboard() = default;

    virtual std::vector<ClipboardItem> snapshot() = 0;
    // Clears the clipboard, then writes the items (none: the clipboard stays empty).
    virtual void restore(const std::vector<ClipboardItem>& items) = 0;
    // Replaces the clipboard with the text as plain text, plus each marker format with its data (such as
    // kClipboardManagerHint).
    virtual void writeText(const std::string& text, const ClipboardItem& markers) = 0;
    virtual std::int64_t changeCount() const = 0;
    // Makes the text the primary selection (X11 PRIMARY, what a middle click or Shift+Insert pastes), where the
    // desktop has one. It does not change the clipboard or its count.
    virtual void writeSelection(const std::string& text) = 0;

    // The application's clipboard (Qt's: the X11 CLIPBOARD selection on the desktop).
    static Clipboard& shared();
    // An in-memory clipboard for tests; `external` changes it as another program would.
    class Memory;
};

class Clipboard::Memory final : public Clipboard {
  public:
    std::vector<ClipboardItem> snapshot() override { return items_; }
    void restore(const std::vector<ClipboardItem>& items) override {
        items_ = items;
        ++count_;
    }
    void writeText(const std::string& text, const ClipboardItem& markers) override {
        ClipboardItem item = markers;
        item["text/plain"] = text;
        items_ = {item};
        ++count_;
    }
    std::int64_t changeCount() const override { return count_; }
    void writeSelection(const std::string& text) override { selection = text; }
    void external(std::vector<ClipboardItem> items) { restore(items); }

    std::string selection;

  private:
    std::vector<ClipboardItem> items_;
    std::int64_t count_ = 0;
};

}  // namespace lf
