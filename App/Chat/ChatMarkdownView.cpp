/*
 * Turns a chat answer's markdown into a column of styled views and gives code blocks a button that
 * copies them. Each build parses the text into blocks, hands them to blockView and keys every row
 * by its position, so a row keeps its identity while later blocks change. Text blocks pass through
 * inlineAttributed, while code is drawn as it stands. Clicked links go through the environment's
 * open action to openLink, which decides whether they open.
 */
#include "App/Chat/ChatMarkdownView.h"

#include <algorithm>

#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/Workspace.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/OpenURL.h"

namespace lf {

using namespace ui;

namespace {

// Shared by paragraphs, list items and quotes; headings (14 or 13) and code (11) set their own
// sizes.
constexpr double kBodySize = 12.5;

// Lets the width follow the column but keeps the text's full height, so a long line wraps instead
// of being cut off.
View wrapping(View text) { return text.fixedSize(false, true).textSelection(); }

}  // namespace

// Joins one styled piece per run. The styles are separate tests, so a run that is both strong and
// a link gets both treatments. No font is set here: blockView adds the one that fits the kind of
// block.
Text ChatMarkdownView::inlineAttributed(const std::string& source) {
    std::optional<Text> out;
    for (const InlineRun& run : ChatInline::parse(source)) {
        Text piece = Text::verbatim(run.text);
        if (run.strong) piece = piece.bold();
        if (run.emphasis) piece = piece.italic();
        if (run.strikethrough) piece = piece.strikethrough();
        if (run.code) piece = piece.monospaced().foregroundColor(Color::hex("#D6DAE0"));
        if (!run.link.empty()) piece = piece.link(run.link).foregroundColor(Color::hex("#8AB4F8"));
        out = out ? *out + piece : piece;
    }
    return out ? *out : Text::verbatim("");
}

// Hands on the address as safeWebURL returned it, not the string from the answer, so what opens is
// what was checked. A refused address never reaches the workspace.
bool ChatMarkdownView::openLink(const std::string& url, Workspace& workspace) {
    auto safe = safeWebURL(url);
    if (!safe) return false;
    return workspace.openURL(safe->toString());
}

View ChatMarkdownView::blockView(const MDBlock& block) {
    return std::visit(
        [](const auto& b) -> View {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, md::Heading>) {
                // Levels 1 and 2 share the larger bold font, 3 to 6 the smaller one.
                const Font font = b.level <= 2 ? Font::system(14, Weight::bold) : Font::system(13, Weight::semibold);
                return wrapping(inlineAttributed(b.text).font(font).foregroundColor(Color::hex("#F1F2F4")));
            } else if constexpr (std::is_same_v<B, md::Paragraph>) {
                return wrapping(
                    inlineAttributed(b.text).font(Font::system(kBodySize)).foregroundColor(Color::hex("#B0B5BE")));
            } else if constexpr (std::is_same_v<B, md::CodeBlock>) {
                Shape box = RoundedRectangle(8, RoundedCornerStyle::continuous);
                return HStack(std::nullopt, VAlign::top,
                              {
                                  wrapping(Text::verbatim(b.code)
                                               .font(Font::system(11, Weight::regular, FontDesign::monospaced))
                                               .foregroundColor(Color::hex("#C8CDD4")))
                                      .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}),
                                  CopyButton{b.code},
                              })
                    .padding(10)
                    .background(Color::hex("#0D0E12"))
                    .clipShape(box)
                    .overlay(box.stroke(Color::white().opacity(0.08), 1));
            } else if constexpr (std::is_same_v<B, md::ListItem>) {
                // Characters, not bytes: the bullet "•" is one character of three bytes.
                const auto characters = std::count_if(b.prefix.begin(), b.prefix.end(),
                                                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
                // A minimum width for the marker, so neighbouring items line up: "•" and "9."
                // count 1 and 2 characters and get 10, "10." counts 3 and gets 20.
                const double column = characters >= 3 ? 20 : 10;
                return HStack(6, VAlign::top,
                              {
                                  Text::verbatim(b.prefix)
                                      .font(Font::system(kBodySize))
                                      .foregroundColor(Color::hex("#6B7079"))
                                      .frame(FrameLimits{.minWidth = column, .alignment = Alignment::leading()}),
                                  wrapping(inlineAttributed(b.text)
                                               .font(Font::system(kBodySize))
                                               .foregroundColor(Color::hex("#B0B5BE"))),
                              })
                    .padding(Edges::leading, double(b.indent) * 12);
            } else if constexpr (std::is_same_v<B, md::Quote>) {
                // The bar is the text's background, so it runs the text's full height.
                return wrapping(inlineAttributed(b.text)
                                    .font(Font::system(kBodySize))
                                    .foregroundColor(Color::hex("#8A8F98")))
                    .padding(Edges::leading, 10)
                    .background(View(Capsule(RoundedCornerStyle::continuous).fill(Color::hex("#4B5563")))
                                    .frame(FrameLimits{.minWidth = 2, .maxWidth = 2, .maxHeight = infinity}),
                                Alignment::leading());
            } else {
                // Only Rule is left here; a new type added to MDBlock would also land in this
                // branch until it gets its own.
                return Divider().opacity(0.3);
            }
        },
        block);
}

View ChatMarkdownView::body(Context&) const {
    std::vector<std::pair<uint64_t, View>> rows;
    const auto blocks = ChatMarkdown::parse(markdown);
    for (size_t i = 0; i < blocks.size(); ++i) rows.emplace_back(identityHash(int(i)), blockView(blocks[i]));
    OpenURLAction open = [](const std::string& url) { return openLink(url, Workspace::shared()); };
    return VStack(6, HAlign::leading, {ForEachIdentified(std::move(rows))}).environment(kOpenURL, open);
}

View CopyButton::body(Context& ctx) const {
    State<bool> copied = ctx.state(false);
    // Copied out of the view, so the press handler owns its text and does not depend on this
    // object still existing when clicked.
    const std::string code = text;
    // Pressed at 0 s and again at 1 s, the first timer clears the mark at 1.5 s and the second
    // finds it already cleared at 2.5 s.
    auto press = [copied, code] {
        Pasteboard::general().setString(code);
        withAnimation([&] { copied.set(true); });
        // Each press resets on its own clock; an earlier reset is not put off by a later press.
        MainLoop::shared().postAfter(1.5, [copied] { withAnimation([&] { copied.set(false); }); });
    };
    return Button(press, Image::systemName(*copied ? "checkmark" : "doc.on.doc")
                             .font(Font::system(10))
                             .foregroundColor(Color::hex(*copied ? "#22C55E" : "#6B7079"))
                             .frame(22, 22)
                             .background(Color::white().opacity(0.06))
                             .clipShape(RoundedRectangle(4, RoundedCornerStyle::continuous)))
        .buttonStyle(ButtonStyle::plain)
        .testTag("chat.copy");
}

}  // namespace lf
