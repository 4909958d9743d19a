#pragma once
// One offscreen view graph on a virtual clock, laid out again after every input, for tests that drive views by
// keys and clicks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"

namespace lf::test {

struct ViewHarness {
    ManualMainLoop loop;
    ui::ViewGraph graph;
    ui::Size size;

    ViewHarness(std::function<ui::View()> root, ui::Size s) : size(s) {
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.setRoot(std::move(root));
        graph.inspect(size);
    }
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
};

}  // namespace lf::test
