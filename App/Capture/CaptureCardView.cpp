/*
 * Builds the card from the capture and, when there is one, the dictation object: the thumbnail if
 * an image exists, then the texts above the four actions. Both objects are observed, so that the
 * card follows their changes. The buttons only call the capture's methods; the card keeps no state
 * of its own.
 */
#include "App/Capture/CaptureCardView.h"

#include "App/Dictation/FlowDictation.h"
#include "App/Overview/CardKit.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

std::string CaptureCardView::hint() const {
    // The key's label fills the %@ of the text, so the hint names the key set at the moment;
    // without dictation, or with it switched off, the plain hint stands in.
    if (flow && flow->isEnabled.get()) return L("capture.flow-hint %@", flowKeyLabel(flow->key.get()));
    return L("capture.hint");
}

View CaptureCardView::body(Context& ctx) const {
    ctx.observe(*capture);
    if (flow) ctx.observe(*flow);
    // The buttons capture this pointer and not the view, so the capture must live as long as they
    // can be clicked.
    ScreenCapture* c = capture;
    std::vector<View> row;
    if (const auto& image = c->image.get()) {
        const Shape corner = RoundedRectangle(9, RoundedCornerStyle::continuous);
        row.push_back(View(Image::bitmap(image, image->scale).resizable())
                          .scaledToFill()
                          .frame(104, 72)
                          .clipShape(corner)
                          .overlay(corner.stroke(ui::Color::white().opacity(0.14), 1))
                          .testTag("capture.thumbnail"));
    }
    // One key serves as label and as test tag, so renaming a text key renames the tag too.
    auto button = [](const char* key, std::function<void()> action) {
        return View(SecondaryButton{L(key), true, std::nullopt, std::move(action)}).testTag(key);
    };
    row.push_back(VStack(7, HAlign::leading,
                         {Text::verbatim(L("capture.ready")).font(Font::system(14, Weight::semibold)).foregroundColor(ui::Color::hex("#F1F2F4")),
                          Text::verbatim(hint())
                              .font(Font::system(12))
                              .foregroundColor(ui::Color::hex("#9398A1"))
                              .lineLimit(1)
                              .truncationMode(TruncationMode::tail)
                              .testTag("capture.hint"),
                          HStack(7, VAlign::center,
                                 {button("capture.paste", [c] { c->pasteIntoPrompt(); }),
                                  button("capture.copy", [c] { c->copy(); }),
                                  button("capture.annotate", [c] { c->annotate(); }),
                                  button("capture.ask", [c] { c->askClaude(); })})}));
    return ZStack(Alignment::leading(),
                  {View(CardBackground{}), HStack(14, VAlign::center, std::move(row))
                                               .padding(Edges::leading, 98)
                                               .padding(Edges::trailing, 16)});
}

}  // namespace lf
