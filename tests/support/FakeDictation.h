/*
 * Test doubles for dictation: a recogniser that replays a script and a pill that records what it
 * is told to show. The test and the recogniser share one script object, so the test can set the
 * outcome beforehand and read the call counts afterwards. The pill turns the calls that change its
 * phase into entries of one history, and keeps announcements beside their actions so a test can
 * run those itself.
 */
#pragma once
// Scripted recognisers and a recording pill for the dictation controller's tests.
#include <memory>
#include <string>
#include <vector>

#include "App/Dictation/FlowDictationPorts.h"

namespace lf::test {

// A recogniser whose start succeeds (or not) after `startDelay` seconds and which hears `text`.
class ScriptedRecognizer final : public FlowDictationRecognizer {
  public:
    // Held by shared pointer, so the counters can still be read after the recogniser that used
    // them is gone.
    struct Script {
        std::string text;
        bool microphoneWorks = true;
        double startDelay = 0;
        int starts = 0, finishes = 0, stops = 0;
    };
    explicit ScriptedRecognizer(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Task<void> start() override {
        ++script_->starts;
        // With a delay of 0 the start doesn't suspend here. The microphone's outcome is read after
        // the wait, so a test can still change it while the start is pending.
        if (script_->startDelay > 0) co_await sleepFor(script_->startDelay);
        recording_ = script_->microphoneWorks;
    }
    bool isRecording() const override { return recording_; }
    Task<std::string> finish() override {
        ++script_->finishes;
        // Text comes only from a finish that ends a recording: a second finish, or one after a
        // stop, gives an empty string but is still counted.
        const bool was = recording_;
        recording_ = false;
        co_return was ? script_->text : std::string();
    }
    void stop() override {
        ++script_->stops;
        recording_ = false;
    }

  private:
    std::shared_ptr<Script> script_;
    bool recording_ = false;
};

class RecordingPill final : public FlowDictationPill {
  public:
    Actions actions;
    FlowDictationPill::Phase current = FlowDictationPill::Phase::idle;
    bool on = false;
    FlowDictationPill::Edge edge = FlowDictationPill::Edge::bottom;
    std::string keyLabel;
    std::vector<FlowDictationPill::Phase> phases;  // every phase shown, in order
    std::vector<FlowDictationPill::Announcement> announcements;
    std::vector<std::function<void()>> announcementActions;
    std::vector<double> rests;

    void setActions(Actions a) override { actions = std::move(a); }
    void setDictationOn(bool value) override {
        on = value;
        show(FlowDictationPill::Phase::idle);
    }
    void listen() override { show(FlowDictationPill::Phase::listening); }
    void rest(double after) override {
        rests.push_back(after);
        // The pill's own delay is not under test here: it rests at once.
        show(FlowDictationPill::Phase::idle);
    }
    void cancelRest() override {}
    void setEdge(FlowDictationPill::Edge e) override { edge = e; }
    void setPhase(FlowDictationPill::Phase p) override { show(p); }
    FlowDictationPill::Phase phase() const override { return current; }
    void setKeyLabel(const std::string& label) override { keyLabel = label; }
    void announce(const FlowDictationPill::Announcement& a, double, std::function<void()> action) override {
        announcements.push_back(a);
        announcementActions.push_back(std::move(action));
    }

  private:
    void show(FlowDictationPill::Phase p) {
        current = p;
        // Repeats are collapsed: idle, listening, listening, idle is kept as idle, listening,
        // idle. The first phase shown is kept even if it is idle, because the list is still empty
        // then.
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    }
};

}  // namespace lf::test
