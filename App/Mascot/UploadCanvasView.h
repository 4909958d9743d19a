#pragma once
// The file-drop scene drawn inside the open island (640 × 176, island coordinates): the drop zone, the dragged file,
// a self-drawn mascot that gulps it and runs along the progress bar, and the choice of what to do with the file.
// The island container shows UploadCanvasView while the island is expanded, UploadSequenceEngine::shared() is
// active and the page is upload, uploading or choose, framed to the island's size and clipped to its shape.
#include <memory>

#include "App/Mascot/MascotEnvironment.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;

struct USBodyPath {
    ui::Path path;
    double rx = 0, ry = 0;
};
USBodyPath usBodyPath(double m, double R);

// Everything one redraw paints. `name` is the dropped file's name ("file" without one), shown verbatim.
struct UploadSceneInput {
    std::string name = "file";
    std::shared_ptr<const ui::Bitmap> fileIcon;
};
void drawScene(ui::GraphicsContext& ctx, const USFrame& f, double wallTime, const UploadSceneInput& input);

struct UploadCanvasView {
    AppState* state = nullptr;
    UploadSequenceEngine* engine = nullptr;  // UploadSequenceEngine::shared() when null
    const MascotEnvironment* env = nullptr;

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
