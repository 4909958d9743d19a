#pragma once
// What the dictation controller needs of the recognisers, the level meter and the floating pill, as small
// interfaces: the composition root adapts the real ones, and tests script them.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

// The pill as the controller drives it.
class FlowDictationPill {
  public:
    enum class Edge { bottom, left, right };
    // What the pill shows the dictation doing.
    enum class Phase { idle, listening, locked, thinking, failed, pastedAgain };
    // A short message card; the texts are localized by the producer.
    struct Announcement {
        UUID id;
        std::string symbol;
        std::string tint;
        std::string text;
        std::optional<std::string> action;
        bool operator==(const Announcement&) const = default;
    };
    struct Actions {
        std::function<void()> dictate, finishDictation, cancelDictation, toggleNote, openHub;
    };
    virtual ~FlowDictationPill() = default;
    virtual void setActions(Actions actions) = 0;
    virtual void setDictationOn(bool on) = 0;
    virtual void listen() = 0;
    virtual void rest(double afterSeconds) = 0;
    virtual void cancelRest() = 0;
    virtual void setEdge(Edge edge) = 0;
    virtual void setPhase(Phase phase) = 0;
    virtual Phase phase() const = 0;
    virtual void setKeyLabel(const std::string& label) = 0;
    virtual void announce(const Announcement& announcement, double seconds, std::function<void()> action) = 0;
};

// One recording's recogniser (the system one or the on-device one), fed by the microphone and the level meter.
class FlowDictationRecognizer {
  public:
    virtual ~FlowDictationRecognizer() = default;
    // Starts recording; a failure shows only as isRecording() staying false.
    virtual Task<void> start() = 0;
    virtual bool isRecording() const = 0;
    // Stops recording and gives the final transcript.
    virtual Task<std::string> finish() = 0;
    // Throws the recording away without transcribing.
    virtual void stop() = 0;
};

}  // namespace lf
