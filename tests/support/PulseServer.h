#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lf::test {

// A private PulseAudio daemon for one test: no configuration of the machine, its runtime folder and socket in
// `dir`, one null sink as the default output (its monitor is what a program records as the desktop's sound) and
// anonymous clients. Ended with the object, and with the test's process if that dies first.
class PulseServer {
  public:
    static constexpr const char* kSink = "lf_test_out";

    explicit PulseServer(std::filesystem::path dir);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return failure_.empty(); }
    // Why it does not run (not installed, refused to start, no socket in time).
    const std::string& failure() const { return failure_; }
    // "unix:<socket>", for PULSE_SERVER.
    std::string address() const;
    // What a client of this server needs in its environment ("NAME=value").
    std::vector<std::string> clientEnvironment() const;
    // Plays a sound file into the null sink in real time and waits for the end (true when paplay finished well).
    bool play(const std::filesystem::path& file, double limitSeconds = 30) const;
    std::string logText() const;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string failure_;
};

}  // namespace lf::test
