/*
 * Runs a PulseAudio daemon as a child process and plays files through it with paplay. The
 * constructor writes a startup script, forks the daemon and polls its socket until a connection
 * succeeds; whatever goes wrong on the way is put in failure_, and an empty failure_ is what
 * running() reports. The daemon and each player go through the same spawn(), with output appended
 * to log files in dir_, and waitChild() bounds how long either may take to end.
 */
#include "support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace lf::test {

namespace {

namespace fs = std::filesystem;

// Gives the full path of the first executable match, or an empty string. spawn() needs that full
// path because execve does not search PATH.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// A child that gets SIGKILL when the test's thread ends, so that a crashed or timed-out test leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output) {
    // The pointer arrays are built before the fork, since allocating memory in the child is not
    // async-signal-safe. The copies give execve the mutable strings it asks for.
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would ever come. A
    // changed parent pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    // Append mode keeps the output of earlier runs, so several play() calls add up in one
    // paplay.log.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// The exit status, or -1 when the child still runs after `seconds` (it is then killed).
int waitChild(pid_t pid, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // WNOHANG makes this a poll every 20 ms, so the time limit can be checked between looks.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal gets the shell's form of status: SIGTERM, number 15, gives 143,
    // which cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tries a real connection, because a socket file can exist with nobody listening on it.
bool accepts(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // is the longest that fits.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PulseServer::PulseServer(fs::path dir) : dir_(std::move(dir)) {
    const std::string daemon = findProgram("pulseaudio");
    if (daemon.empty() || findProgram("paplay").empty()) {
        failure_ = "pulseaudio or paplay is not installed";
        return;
    }
    std::error_code ec;
    fs::create_directories(dir_ / "state", ec);
    fs::permissions(dir_, fs::perms::owner_all, ec);
    const fs::path socket = dir_ / "native";
    // Checked before the start, since accepts() refuses such a path each time and the loop below
    // would use up its whole 20 s.
    if (socket.string().size() >= sizeof(sockaddr_un::sun_path)) {
        failure_ = "the socket path is too long: " + socket.string();
        return;
    }
    // The sink first and the socket last: once the socket accepts, the default output is there.
    {
        // The inner block closes the stream, so the script is completely written before the daemon
        // reads it.
        std::ofstream script(dir_ / "test.pa");
        script << "load-module module-null-sink sink_name=" << kSink << " rate=48000\n"
               << "set-default-sink " << kSink << "\n"
               << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n";
    }
    // As root the daemon warns that it is meant for a user session, and runs.
    const std::vector<std::string> args = {daemon,
                                           "-n",
                                           "--file=" + (dir_ / "test.pa").string(),
                                           "--daemonize=no",
                                           "--use-pid-file=no",
                                           "--exit-idle-time=-1",
                                           "--disable-shm=yes",
                                           "--high-priority=no",
                                           "--realtime=no",
                                           "--log-level=notice",
                                           "--log-target=stderr"};
    // This is the daemon's whole environment, as execve passes on nothing else; home, config and
    // state all point into dir_.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "HOME=" + dir_.string(),
                                          "XDG_RUNTIME_DIR=" + dir_.string(),
                                          "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                          "PULSE_RUNTIME_PATH=" + dir_.string(),
                                          "PULSE_STATE_PATH=" + (dir_ / "state").string(),
                                          "LANG=C.UTF-8"};
    pid_ = spawn(args, env, dir_ / "pulse.log");
    if (pid_ < 0) {
        failure_ = "fork failed";
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (!accepts(socket)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped here and its pid may be reused, so the destructor must
            // not signal it.
            pid_ = -1;
            failure_ = "pulseaudio ended at start:\n" + logText();
            return;
        }
        // Generous: the daemon is ready in a few tens of milliseconds.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > 20) {
            // pid_ stays set on this path: running() turns false, but the destructor still ends
            // the daemon.
            failure_ = "pulseaudio's socket did not accept within 20 s:\n" + logText();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseServer::~PulseServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)waitChild(pid_, 5);  // killed there when it outlives the wait
}

std::string PulseServer::address() const { return "unix:" + (dir_ / "native").string(); }

std::vector<std::string> PulseServer::clientEnvironment() const {
    return {"PULSE_SERVER=" + address(), "PULSE_RUNTIME_PATH=" + dir_.string()};
}

bool PulseServer::play(const fs::path& file, double limitSeconds) const {
    // Tells only how the start went. If the daemon dies later, it is paplay's own failure that
    // makes this return false.
    if (!running()) return false;
    std::vector<std::string> env = clientEnvironment();
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                           "XDG_CONFIG_HOME=" + (dir_ / "config").string()});
    const pid_t player = spawn({findProgram("paplay"), "--device=" + std::string(kSink), file.string()}, env,
                               dir_ / "paplay.log");
    // Only exit status 0 counts: a failed exec gives 127 and a player past the limit is killed and
    // gives -1, both false.
    return player > 0 && waitChild(player, limitSeconds) == 0;
}

std::string PulseServer::logText() const {
    // A log that cannot be opened reads as an empty string.
    std::ifstream in(dir_ / "pulse.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lf::test
