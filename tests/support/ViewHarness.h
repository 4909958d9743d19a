#pragma once
// One offscreen view graph on a virtual clock, laid out again after every input, for tests that drive views by
// keys and clicks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"

namespace lf::test {

struct ViewHarness {
  private:
    std::unique_ptr<ManualMainLoop> ownLoop_;

  public:
    ManualMainLoop& loop;
    ui::ViewGraph graph;
    ui::Size size;

    ViewHarness(std::function<ui::View()> root, ui::Size s)
        : ViewHarness(std::make_unique<ManualMainLoop>(), nullptr, std::move(root), s) {}
    // On the fixture's own loop, when the fixture's objects start tasks there and outlive the harness: a loop of
    // the harness's own would take their tasks with it.
    ViewHarness(ManualMainLoop& fixtureLoop, std::function<ui::View()> root, ui::Size s)
        : ViewHarness(nullptr, &fixtureLoop, std::move(root), s) {}
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    bool key(const ui::KeyEvent& e) {
        bool taken = graph.key(e);
        graph.inspect(size);
        return taken;
    }
    void type(const std::string& t) {
        graph.insertText(t);
        graph.inspect(size);
    }
    ui::Rect frame(const std::string& tag) {
        auto r = ui::frameOfTag(graph.inspect(size), tag);
        EXPECT_TRUE(r) << "no view tagged " << tag;
        return r.value_or(ui::Rect{});
    }
    bool click(const std::string& tag) {
        ui::Rect r = frame(tag);
        bool taken = graph.click({r.midX(), r.midY()});
        graph.inspect(size);
        return taken;
    }

  private:
    ViewHarness(std::unique_ptr<ManualMainLoop> own, ManualMainLoop* borrowed, std::function<ui::View()> root, ui::Size s)
        : ownLoop_(std::move(own)), loop(borrowed ? *borrowed : *ownLoop_), size(s) {
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.setRoot(std::move(root));
        graph.inspect(size);
    }
};

}  // namespace lf::test
