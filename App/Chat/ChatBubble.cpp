/*
 * Builds the views for chat entries, choosing the layout by role and by whether the answer is
 * still arriving. Streaming text is rebuilt by a periodic timeline, and its caret depends on the
 * clock alone, so no blink state is stored; a finished answer is handed to the markdown view.
 */
#include "App/Chat/ChatBubble.h"

#include <cmath>

#include "App/Chat/ChatMarkdownView.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Canvas.h"

namespace lf {

using namespace ui;

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970: the caret keeps step with that reference's half seconds.
constexpr double kReferenceDate = 978'307'200.0;

}  // namespace

std::string ChatBubble::streamingText(const std::string& content, double wallTime) {
    // Counts whole half seconds since the reference. At 1.3 s past it, 2.6 truncates to 2, which
    // is even, so the caret shows; at 1.7 s, 3.4 gives 3 and a space takes its place.
    const auto ticks = static_cast<long long>(std::trunc((wallTime - kReferenceDate) * 2));
    return content + (ticks % 2 == 0 ? "\u258C" : " ");
}

View ChatBubble::body(Context&) const {
    // Tested before role and streaming state, so the caret appears only once the first text has
    // arrived.
    if (message.content.empty()) return EmptyView();
    if (message.role == ChatRole::user) {
        return HStack(std::nullopt, VAlign::top,
                      {
                          Spacer(32),
                          Text::verbatim(message.content)
                              .font(Font::system(12.5))
                              .foregroundColor(Color::hex("#F1F2F4"))
                              .fixedSize(false, true)
                              .textSelection()
                              .padding(EdgeInsets{6, 10, 6, 10})
                              .background(Color::white().opacity(0.13))
                              .clipShape(RoundedRectangle(12, RoundedCornerStyle::continuous)),
                      })
            .testTag("chat.bubble.user");
    }
    View answer;
    if (isStreaming) {
        // Copied because the timeline calls the closure again after body() has returned.
        const std::string content = message.content;
        // The 0.5 s period matches the half-second ticks of streamingText(); a longer one would
        // skip caret phases.
        answer = TimelineView(TimelineSchedule::periodic(0, 0.5), [content](const TimelineContext&) -> View {
            return Text::verbatim(streamingText(content, Clock::shared().now()))
                .font(Font::system(12.5))
                .foregroundColor(Color::hex("#B0B5BE"))
                .fixedSize(false, true);
        });
    } else {
        answer = ChatMarkdownView{message.content};
    }
    return HStack(std::nullopt, VAlign::top,
                  {
                      answer.padding(EdgeInsets{6, 8, 6, 8})
                          .background(Color::white().opacity(0.05))
                          .clipShape(RoundedRectangle(8, RoundedCornerStyle::continuous)),
                      Spacer(8),
                  })
        .testTag(isStreaming ? "chat.bubble.streaming" : "chat.bubble.assistant");
}

View CodeBlock::body(Context&) const {
    // One shape serves both border and clip, so their corners coincide.
    Shape box = RoundedRectangle(10, RoundedCornerStyle::continuous);
    return Text::verbatim(text)
        .font(Font::system(12, Weight::regular, FontDesign::monospaced))
        .padding(EdgeInsets{5, 10, 5, 10})
        .background(Color::white().opacity(0.07))
        .overlay(box.stroke(Color::white().opacity(0.06), 1))
        .clipShape(box)
        .foregroundColor(Color::hex("#E8E9EC"));
}

}  // namespace lf
