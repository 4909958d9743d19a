// A window of the view layer to try by hand and to drive from the end-to-end tests: a lazy list of messages of many
// heights beside a long editable note under a form whose controls are reached by Tab. What changes is reported on the
// standard output as "[Demo] ..." lines, so a test driving the window from outside can follow it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/Application.h"
#include "Platform/Host/Panel.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/OpenURL.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Each line is flushed at once, because standard output is fully buffered when it goes to a pipe
// and a waiting test would otherwise not see the line until the buffer filled.
void report(const std::string& line) {
    std::printf("[Demo] %s\n", line.c_str());
    std::fflush(stdout);
}

// The start of a text on one line, for the report.
std::string head(const std::string& s, size_t n = 32) {
    // The limit counts bytes of the input, before escaping, so the result can be longer than n:
    // every newline or tab among them becomes two characters. A text shorter than n is taken
    // whole.
    std::string out;
    for (char c : s.substr(0, n)) out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return out;
}

const char* roleName(AccessibilityRole r) {
    switch (r) {
        case AccessibilityRole::button:
            return "button";
        case AccessibilityRole::toggle:
            return "toggle";
        case AccessibilityRole::picker:
            return "picker";
        case AccessibilityRole::slider:
            return "slider";
        case AccessibilityRole::stepper:
            return "stepper";
        case AccessibilityRole::textField:
            return "textField";
        case AccessibilityRole::secureField:
            return "secureField";
        case AccessibilityRole::textEditor:
            return "textEditor";
        case AccessibilityRole::tab:
            return "tab";
        case AccessibilityRole::staticText:
            return "staticText";
    }
    // Reached for any role without a case above, so the focus report still has a word in that
    // place.
    return "?";
}

std::string longNote() {
    static const char* words[] = {"ledger", "finch", "the", "island", "note", "window", "meeting", "a", "summary",
                                  "keeps", "every", "line", "of", "transcript", "and"};
    std::string note;
    for (int i = 1; i <= 3000; ++i) {
        note += "Line " + std::to_string(i) + ":";
        for (int w = 0; w < 3 + (i * 7) % 13; ++w) note += std::string(" ") + words[(i * 3 + w * 5) % 15];
        note += '\n';
    }
    return note;
}

struct Message {
    int id;
    std::string author, text;
};

std::vector<Message> messages() {
    static const char* sentences[] = {"The build is green again.", "Can you look at the approval card tomorrow?",
                                      "Notes from the meeting are in the hub.",
                                      "The transcript has three speakers and a long pause in the middle.",
                                      "Ship it."};
    std::vector<Message> out;
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        // One to seven sentences: rows from one line to several.
        for (int s = 0; s <= (i * 5) % 7; ++s) text += std::string(s ? " " : "") + sentences[(i + s) % 5];
        // The id equals the position in the list and is unique, as the sidebar needs: it
        // identifies its rows and the selection by it.
        out.push_back({i, i % 3 == 0 ? "Ana" : i % 3 == 1 ? "Bao" : "Chidi", text});
    }
    return out;
}

// The state behind all the controls. Bindings made by reported() keep references into it, so it
// must stay at one address and outlive the views built from it.
struct Model {
    std::string note = longNote();
    std::string name, apiKey;
    bool sync = true;
    int theme = 0;
    double copies = 2, volume = 0.5;
    int tab = 0;
    std::optional<int> selected;
    double sidebarWidth = 300;
    std::vector<Message> list = messages();
};

template <class T, class Say>
Binding<T> reported(T& field, Say say) {
    // The setter stores the value before calling say, so the report describes what the field now
    // holds. The field is captured by reference and say by copy, since both closures run long
    // after this function has returned.
    return Binding<T>([&field] { return field; },
                      [&field, say](T v) {
                          field = std::move(v);
                          report(say(field));
                      });
}

View compose(Model& m) {
    // The titles share a fixed width of 90, so the controls beside them start at the same x.
    auto row = [](const char* title, View control) {
        return HStack(10, {Text::verbatim(title).frame(90, std::nullopt, Alignment::leading()), control});
    };
    // The API key is reported by its length alone, so its text doesn't reach the output. The
    // "Copies" label is put together from the model when this runs, so a new count shows only once
    // the form is composed again.
    View form = Form({Section(
        Text::verbatim("PROFILE"),
        {row("Name", TextField("Your name", reported(m.name, [](auto& v) { return "name " + v; }))),
         row("API key", SecureField("Key", reported(m.apiKey, [](auto& v) { return "key " + std::to_string(v.size()); }))),
         Toggle(Text::verbatim("Sync notes"), reported(m.sync, [](bool v) { return std::string("sync ") + (v ? "on" : "off"); })),
         Picker(Text::verbatim("Theme"), reported(m.theme, [](int v) { return "theme " + std::to_string(v); }),
                std::vector<PickerOption<int>>{{0, "Dark"}, {1, "Darker"}, {2, "Black"}}, PickerStyle::segmented),
         Stepper(Text::verbatim("Copies: " + std::to_string(int(m.copies))), reported(m.copies, [](double v) { return "copies " + std::to_string(int(v)); }), 1, 9),
         row("Volume", Slider(reported(m.volume, [](double v) { return "volume " + std::to_string(v); }), 0, 1, 0.1)
                             .accessibilityLabel("Volume"))})});
    // Reports the size in bytes and both ends of the note, enough to tell where an edit landed
    // without printing some 3000 lines. The min keeps the unsigned subtraction from wrapping when
    // the note is under 32 bytes: with 10 bytes the tail starts at 0.
    View note = TextEditor(reported(m.note, [](const std::string& v) {
                    return "note " + std::to_string(v.size()) + " " + head(v) + " ... " +
                           head(v.substr(v.size() - std::min<size_t>(v.size(), 32)));
                }))
                    .accessibilityLabel("Meeting note")
                    .padding(6)
                    .background(RoundedRectangle(8).fill(Color::white(1, 0.05)))
                    .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    return VStack(12, HAlign::leading,
                  {form, HStack({Spacer(), Button("Save", [] { report("saved"); })}),
                   Text::verbatim("Meeting note").font(Font::system(11, Weight::semibold)), note})
        .padding(16);
}

View about() {
    // Selectable, with a link whose clicks are reported rather than opened.
    Text text = Text::verbatim("A demo of the view layer's containers, lists, editor and form.\nDrag over this text to "
                               "select it, double click a word, triple click a line; Ctrl+C copies. ") +
                Text::verbatim("A link").link("https://example.com/ledgefinch") + Text::verbatim(" and ") +
                Text::verbatim("code").monospaced() + Text::verbatim(" runs.");
    return text.textSelection()
        .environment(kOpenURL, OpenURLAction([](const std::string& url) {
                         report("link " + url);
                         return true;
                     }))
        .padding(16);
}

View sidebar(Model& m) {
    // No selection is reported as -1, which can't be mistaken for a message because ids start at
    // 0.
    auto selection = reported(m.selected, [](std::optional<int> v) { return "selected " + std::to_string(v.value_or(-1)); });
    View list = List(
        m.list, [](const Message& msg) { return msg.id; }, selection,
        [](const Message& msg) {
            // The appear handler copies the id instead of keeping msg, a reference that need not
            // be valid when the row is shown later.
            return VStack(2, HAlign::leading,
                          {HStack(6, {Text::verbatim(msg.author).font(Font::system(11, Weight::semibold)),
                                      Text::verbatim("#" + std::to_string(msg.id)).font(Font::system(10)).opacity(0.5)}),
                           Text::verbatim(msg.text).font(Font::system(12)).opacity(0.85)})
                .padding(Edges::vertical, 4)
                .onAppear([id = msg.id] { report("row " + std::to_string(id) + " shown"); });
        });
    return VStack(0, HAlign::leading,
                  {Text::verbatim("Messages").font(Font::system(13, Weight::semibold)).padding(12), list})
        .background(Color::hex("#141518"));
}

// Reports the focused control whenever it changes, as assistive technology sees it.
void watchFocus(host::Window& window, MainLoop& loop, std::string last = "") {
    // Stays "none" when no element has the focus; if several claimed it, the last one would be
    // named.
    std::string now = "none";
    for (const auto& e : window.graph().accessibilityElements())
        if (e.focused) now = std::string(roleName(e.role)) + " " + e.name;
    // The default for last is empty and now never is, so the first call always reports, even if
    // only "focus none".
    if (now != last) report("focus " + now);
    // Polls by posting itself again with the current text as the next call's last, so the stack
    // doesn't grow. Nothing here stops the chain, and it holds references: the window and the loop
    // must live as long as posted calls can run.
    loop.postAfter(0.03, [&window, &loop, now] { watchFocus(window, loop, now); });
}

}  // namespace

int main(int argc, char** argv) {
    host::Application app(argc, argv);
    Model m;
    // Declared after app and the model, so it is destroyed before both, while the root closure
    // still refers to a live model.
    host::Window window("LedgeFinch view demo");
    window.setRoot([&m] {
        return NavigationSplitView(sidebar(m),
                                   TabView({{"Compose", "pencil", compose(m)}, {"About", "doc.text", about()}},
                                           reported(m.tab, [](int v) { return "tab " + std::to_string(v); })),
                                   SidebarColumn{220, 300, 420},
                                   reported(m.sidebarWidth, [](double v) { return "sidebar " + std::to_string(int(v)); }))
            .foregroundColor(Color::hex("#F1F2F4"))
            .background(Color::hex("#0E0F11"));
    });
    window.setMinimumSize({760, 520});
    window.setFrame({0, 0, 1000, 680});
    // The frame set above gives the size to start with; the window is centred only if the autosave
    // call returns false.
    if (!window.setFrameAutosaveName("ViewDemoWindow")) window.center();
    // Closing the window and a termination request both leave through quit(0), so either way the
    // run ends with the same exit code.
    window.setOnClose([&app] { app.quit(0); });
    app.onTerminationRequest([&app](int) { app.quit(0); });
    window.show();
    window.makeKey();
    // Read after the window is shown and reported as whole numbers, together with the native id,
    // so that a driver can find the window and work out where to click.
    const ui::Rect f = window.frame();
    report("window " + std::to_string(window.nativeId()) + " " + std::to_string(int(f.x)) + " " +
           std::to_string(int(f.y)) + " " + std::to_string(int(f.width)) + " " + std::to_string(int(f.height)));
    // The first check runs right here; the repeats need the loop that exec() starts.
    watchFocus(window, app.loop());
    return app.exec();
}
