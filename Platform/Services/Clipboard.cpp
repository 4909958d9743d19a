/*
 * Reads, replaces and restores the desktop clipboard through Qt, and counts its changes. A
 * snapshot holds at most one item with all its formats, and an empty snapshot makes restore clear
 * the clipboard, so the two undo each other. Without a GUI application the calls do nothing.
 */
#include "Platform/Services/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace lf {

namespace {

class QtClipboard final : public Clipboard {
  public:
    QtClipboard() {
        // The signal is connected only here, so the application must exist when shared() is first
        // called, or the count stays 0.
        if (auto* board = clipboard())
            QObject::connect(board, &QClipboard::dataChanged, [this] { ++count_; });
    }

    std::vector<ClipboardItem> snapshot() override {
        std::vector<ClipboardItem> out;
        auto* board = clipboard();
        if (!board) return out;
        const QMimeData* data = board->mimeData();
        if (!data || data->formats().isEmpty()) return out;
        ClipboardItem item;
        for (const QString& format : data->formats()) {
            const QByteArray bytes = data->data(format);
            // A format the owner offers but does not deliver is left out.
            if (bytes.isNull() && !data->hasFormat(format)) continue;
            item[format.toStdString()] = bytes.toStdString();
        }
        out.push_back(std::move(item));
        return out;
    }

    void restore(const std::vector<ClipboardItem>& items) override {
        auto* board = clipboard();
        if (!board) return;
        if (items.empty()) {
            board->clear();
            return;
        }
        // The X11 clipboard holds one item: the first one's formats.
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : items.front())
            data->setData(QString::fromStdString(format), QByteArray::fromStdString(bytes));
        // The clipboard takes ownership of the data, so it is not deleted here.
        board->setMimeData(data);
    }

    void writeText(const std::string& text, const ClipboardItem& markers) override {
        auto* board = clipboard();
        if (!board) return;
        auto* data = new QMimeData;
        data->setText(QString::fromStdString(text));
        for (const auto& [format, bytes] : markers)
            data->setData(QString::fromStdString(format), QByteArray::fromStdString(bytes));
        // Text and markers go out in one step, so a clipboard manager does not see the text
        // without its hint.
        board->setMimeData(data);
    }

    std::int64_t changeCount() const override { return count_; }

    void writeSelection(const std::string& text) override {
        auto* board = clipboard();
        // Setting the selection does not raise dataChanged, so the count stays as it is.
        if (board && board->supportsSelection()) board->setText(QString::fromStdString(text), QClipboard::Selection);
    }

  private:
    static QClipboard* clipboard() { return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr; }
    std::int64_t count_ = 0;
};

}  // namespace

Clipboard& Clipboard::shared() {
    static QtClipboard board;
    return board;
}

}  // namespace lf
