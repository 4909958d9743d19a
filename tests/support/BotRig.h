#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/BotEngine.h"

namespace lf::test {

// Random numbers from a script, then a fixed value.
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(double fallback = 0.5) : fallback_(fallback) {}
    void push(std::initializer_list<double> values) { queue_.insert(queue_.end(), values); }
    void setFallback(double v) { fallback_ = v; }
    double next() override {
        if (queue_.empty()) return fallback_;
        double v = queue_.front();
        queue_.pop_front();
        return v;
    }

  private:
    std::deque<double> queue_;
    double fallback_;
};

// One engine on a virtual-time main loop, with its sounds and "dizzy" notifications recorded. frame() is one host
// frame: time moves on by the step (running delayed steps that fall due), then update(step).
struct BotRig {
    explicit BotRig(std::shared_ptr<RandomSource> random = std::make_shared<SeededRandom>(7)) : random(random) {
        BotEngineDeps deps;
        deps.loop = &loop;
        deps.random = random;
        deps.playSound = [this](const std::string& s) { sounds.push_back(s); };
        deps.notifications = &center;
        engine = std::make_unique<BotEngine>(deps);
        dizzySub = center.addObserver(kBotDizzyNotification, [this](const std::any&) { ++dizzyPosts; });
    }

    void frame(double dt = 0.05) {
        loop.advance(dt);
        engine->update(dt);
    }
    // Frames of 0.05 s until `seconds` have passed.
    void run(double seconds) {
        int n = int(seconds / 0.05 + 0.5);
        for (int i = 0; i < n; ++i) frame();
    }
    double now() const { return engine->now(); }
    int soundCount(const std::string& name) const {
        int n = 0;
        for (const auto& s : sounds) n += s == name;
        return n;
    }

    ManualMainLoop loop;
    NotificationCenter center;
    std::shared_ptr<RandomSource> random;
    std::vector<std::string> sounds;
    int dizzyPosts = 0;
    std::unique_ptr<BotEngine> engine;
    Subscription dizzySub;
};

// The five passes in the hosts' order, as a canvas.
inline ui::View botCanvas(const BotEngine& engine, bool dance = true) {
    return ui::Canvas([&engine, dance](ui::GraphicsContext& ctx, ui::Size size) {
        ui::GraphicsContext c = ctx;
        if (dance) engine.applyDance(c, size);
        engine.drawHandsBehind(c, size);
        engine.drawOutfitBehind(c, size);
        engine.draw(c, size);
        engine.drawOutfitFront(c, size);
        engine.drawHandsAndExtras(c, size);
    });
}

}  // namespace lf::test
