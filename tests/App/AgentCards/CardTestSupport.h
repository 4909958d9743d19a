#pragma once
// A view hosted the way a window hosts it, on the virtual clock of a test loop: frames, tags, clicks and keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"

namespace lf::test {

struct HostedView {
    ui::ViewGraph graph;
    ui::Size size;
    std::vector<ui::TaggedFrame> frames;

    HostedView(ManualMainLoop& loop, std::function<ui::View()> root, ui::Size size) : size(size) {
        graph.setClock([&loop] { return loop.clock().monotonic(); });
        graph.setRoot(std::move(root));
        refresh();
    }

    // Builds frames until nothing changed (appearance handlers run after their first frame).
    void refresh() {
        for (int i = 0; i < 4; ++i) {
            frames = graph.inspect(size);
            if (!graph.isDirty()) break;
        }
    }
    std::optional<ui::Rect> frame(const std::string& tag) const { return ui::frameOfTag(frames, tag); }
    bool has(const std::string& tag) const { return frame(tag).has_value(); }
    std::string text(const std::string& tag) const {
        for (const auto& f : frames)
            if (f.tag == tag) return f.text;
        return {};
    }
    // Clicks the centre of a tagged view; false when it is not shown or nothing took the click.
    bool click(const std::string& tag) {
        auto f = frame(tag);
        if (!f) return false;
        bool taken = graph.click({f->midX(), f->midY()});
        refresh();
        return taken;
    }
    bool key(ui::KeyEvent e) {
        bool taken = graph.key(e);
        refresh();
        return taken;
    }
    bool typeCharacter(const std::string& c) { return key({ui::Key::character, c, {}}); }
    // Renders at 2x and saves the picture among the test artefacts.
    ui::Bitmap png(const std::string& name) {
        ui::Bitmap b = graph.render(size, 2);
        EXPECT_TRUE(b.savePNG(artifactsDir() / name)) << name;
        frames = graph.inspect(size);
        return b;
    }
};

inline void expectColorNear(const ui::Color& got, const ui::Color& want, double tol, const std::string& what) {
    EXPECT_NEAR(got.red, want.red, tol) << what;
    EXPECT_NEAR(got.green, want.green, tol) << what;
    EXPECT_NEAR(got.blue, want.blue, tol) << what;
}

// Source-over of a colour on an opaque one.
inline ui::Color over(const ui::Color& top, const ui::Color& bottom) {
    auto c = [&](double t, double b) { return t * top.alpha + b * (1 - top.alpha); };
    return {c(top.red, bottom.red), c(top.green, bottom.green), c(top.blue, bottom.blue), 1};
}

}  // namespace lf::test
