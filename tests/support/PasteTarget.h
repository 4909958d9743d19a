#pragma once
// Another application for the paste tests: a window holding one Qt text field, in a process of its own (the test
// program started again). It reports "ready <window id>" and each change of its text as "text <text>"; "copy <text>"
// on its standard input puts that text on the clipboard, as a user's Ctrl+C would. Each Ctrl+V first reports what the
// clipboard offers as this program reads it: "clipboard <format> <format>...", each clipboard-manager hint with its
// value ("x-kde-passwordManagerHint=secret"); while the clipboard holds a picture it also reports
// "image <width>x<height>".
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace lf::test {

inline int textFieldMain() {
    int argc = 1;
    char name[] = "paste-target";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QLineEdit field;
    field.resize(400, 40);
    field.setWindowTitle("paste target");
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& t) {
        std::printf("text %s\n", t.toStdString().c_str());
        std::fflush(stdout);
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("copy ", 0) == 0) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(line.substr(5)));
                std::printf("copied\n");
                std::fflush(stdout);
            }
        }
    });
    // A field takes no picture, so the paste of one is reported here, as an editor that takes images would show it.
    struct ImagePaste : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::KeyPress) return false;
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() != Qt::Key_V || !(k->modifiers() & Qt::ControlModifier)) return false;
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            std::string formats = "clipboard";
            for (const QString& f : data ? data->formats() : QStringList()) {
                formats += " " + f.toStdString();
                if (f.startsWith("x-kde-")) formats += "=" + data->data(f).toStdString();
            }
            std::printf("%s\n", formats.c_str());
            std::fflush(stdout);
            if (!data || !data->hasFormat("image/png")) return false;
            const QImage image = QImage::fromData(data->data("image/png"), "PNG");
            std::printf("image %dx%d\n", image.width(), image.height());
            std::fflush(stdout);
            return false;
        }
    } imagePaste;
    field.installEventFilter(&imagePaste);
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [&] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}

// Runs before the tests' main when the test program is started as the other application.
inline const int kPasteTargetChild = [] {
    if (std::getenv("LF_PASTE_TARGET")) std::exit(textFieldMain());
    return 0;
}();

// The test program started again as the other application, with pipes to its input and output.
class PasteTarget {
  public:
    PasteTarget() {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back("LF_PASTE_TARGET=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (::posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~PasteTarget() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        (void)!::write(in_, l.data(), l.size());
    }
    // Lines read so far.
    const std::vector<std::string>& lines() {
        char buf[512];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) {
            partial_.append(buf, static_cast<size_t>(n));
            for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
        return lines_;
    }
    bool saw(const std::string& line) {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    std::optional<std::string> find(const std::string& prefix) {
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

}  // namespace lf::test
