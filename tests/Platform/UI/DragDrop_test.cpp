// Drop targets on the offscreen view layer: drags delivered as the host window delivers them.
#include <gtest/gtest.h>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"

using namespace lf;
using namespace lf::ui;

namespace {

DropInfo files(std::vector<std::string> urls) {
    DropInfo d;
    d.fileURLs = std::move(urls);
    return d;
}
DropInfo text(std::string t) {
    DropInfo d;
    d.text = std::move(t);
    return d;
}

// Every delegate call as "<target>.<call>@x,y" in the target's own points.
struct Recorder {
    std::vector<std::string> calls;
    bool accept = true;
    DropDelegate delegate(const std::string& name) {
        auto at = [](const DropInfo& i) {
            return "@" + std::to_string(int(i.location.x)) + "," + std::to_string(int(i.location.y));
        };
        DropDelegate d;
        d.dropEntered = [this, name, at](const DropInfo& i) { calls.push_back(name + ".entered" + at(i)); };
        d.dropUpdated = [this, name, at](const DropInfo& i) { calls.push_back(name + ".updated" + at(i)); };
        d.dropExited = [this, name](const DropInfo&) { calls.push_back(name + ".exited"); };
        d.performDrop = [this, name, at](const DropInfo& i) {
            std::string what = i.fileURLs.empty() ? (i.text ? *i.text : "") : i.fileURLs.front();
            calls.push_back(name + ".drop" + at(i) + ":" + what);
            return accept;
        };
        return d;
    }
};

}  // namespace

// A window-wide file target with a text-only well inside it at (100, 50) 100 × 50.
TEST(DragDrop, DragsFollowThePointerFromTargetToTargetAndDropOnTheInnermost) {
    Recorder r;
    ViewGraph g;
    g.setRoot(ZStack(Alignment::topLeading(),
                     {View(Color::clear()).frame(400, 200).onDrop({DropType::fileURL}, r.delegate("window")),
                      View(Color::rgb(0, 0, 1))
                          .frame(100, 50)
                          .onDrop({DropType::text}, r.delegate("well"))
                          .padding(EdgeInsets{50, 100, 0, 0})}));
    g.inspect({400, 200});

    struct Step {
        const char* what;
        Point at;
        DropInfo info;
        bool accepted;
        std::vector<std::string> calls;
    };
    const std::vector<Step> steps = {
        {"a file enters the window", {10, 10}, files({"file:///tmp/a.txt"}), true, {"window.entered@10,10"}},
        {"moves within it", {20, 30}, files({"file:///tmp/a.txt"}), true, {"window.updated@20,30"}},
        // The well takes no files: the window keeps the drag over it.
        {"over the text well", {150, 70}, files({"file:///tmp/a.txt"}), true, {"window.updated@150,70"}},
    };
    for (const auto& s : steps) {
        r.calls.clear();
        EXPECT_EQ(g.dragMoved(s.at, s.info), s.accepted) << s.what;
        EXPECT_EQ(r.calls, s.calls) << s.what;
    }
    r.calls.clear();
    EXPECT_TRUE(g.performDrop({150, 70}, files({"file:///tmp/a.txt"})));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"window.drop@150,70:file:///tmp/a.txt"}));

    // Text: the well inside takes it in its own coordinates; leaving it goes back to nothing (the window takes no
    // text), and leaving the window ends the drag.
    r.calls.clear();
    EXPECT_FALSE(g.dragMoved({10, 10}, text("hi")));
    EXPECT_TRUE(g.dragMoved({110, 60}, text("hi")));
    EXPECT_TRUE(g.dragMoved({120, 65}, text("hi")));
    EXPECT_FALSE(g.dragMoved({300, 150}, text("hi")));
    EXPECT_TRUE(g.dragMoved({130, 70}, text("hi")));
    g.dragExited();
    g.dragExited();  // a second leave reaches nobody
    EXPECT_EQ(r.calls, (std::vector<std::string>{"well.entered@10,10", "well.updated@20,15", "well.exited",
                                                 "well.entered@30,20", "well.exited"}));
    // A drop where nothing takes the kind is refused and calls nothing.
    r.calls.clear();
    EXPECT_FALSE(g.performDrop({10, 10}, text("hi")));
    EXPECT_TRUE(r.calls.empty());
    // A target that declines the drop reports so.
    r.accept = false;
    g.dragMoved({5, 5}, files({"file:///tmp/b.txt"}));
    EXPECT_FALSE(g.performDrop({5, 5}, files({"file:///tmp/b.txt"})));
}

// validateDrop can refuse a drag; a disabled view takes none; the isTargeted form follows the drag.
TEST(DragDrop, ValidationDisabledViewsAndTheTargetedBinding) {
    bool targeted = false;
    std::vector<std::string> dropped;
    bool disabled = false;
    ViewGraph g;
    g.setRoot([&] {
        DropDelegate onlyPng;
        onlyPng.validateDrop = [](const DropInfo& i) {
            return i.fileURLs.size() == 1 && i.fileURLs[0].ends_with(".png");
        };
        onlyPng.performDrop = [&](const DropInfo& i) {
            dropped.push_back("png:" + i.fileURLs[0]);
            return true;
        };
        return HStack(0, {View(Color::rgb(1, 0, 0)).frame(100, 100).onDrop({DropType::fileURL}, onlyPng),
                          View(Color::rgb(0, 1, 0))
                              .frame(100, 100)
                              .onDrop({DropType::fileURL, DropType::text},
                                      Binding<bool>([&] { return targeted; }, [&](bool v) { targeted = v; }),
                                      [&](const DropInfo& i) {
                                          dropped.push_back(i.text ? *i.text : i.fileURLs[0]);
                                          return true;
                                      })
                              .disabled(disabled)});
    });
    g.inspect({200, 100});
    EXPECT_FALSE(g.dragMoved({50, 50}, files({"file:///tmp/a.txt"})));
    EXPECT_TRUE(g.dragMoved({50, 50}, files({"file:///tmp/a.png"})));
    EXPECT_FALSE(g.dragMoved({50, 50}, files({"file:///tmp/a.png", "file:///tmp/b.png"})));
    EXPECT_TRUE(g.dragMoved({150, 50}, text("note")));
    EXPECT_TRUE(targeted);
    g.dragExited();
    EXPECT_FALSE(targeted);
    EXPECT_TRUE(g.dragMoved({150, 50}, text("note")));
    EXPECT_TRUE(g.performDrop({150, 50}, text("note")));
    EXPECT_FALSE(targeted);
    EXPECT_TRUE(g.performDrop({50, 50}, files({"file:///tmp/a.png"})));
    EXPECT_EQ(dropped, (std::vector<std::string>{"note", "png:file:///tmp/a.png"}));

    disabled = true;
    g.inspect({200, 100});
    EXPECT_FALSE(g.dragMoved({150, 50}, text("note")));
    EXPECT_FALSE(g.performDrop({150, 50}, text("note")));
    EXPECT_FALSE(targeted);
}
