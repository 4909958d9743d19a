#include "Platform/UI/detail/ThreadBound.h"

#include <QThread>
#include <vector>

namespace lf::ui::detail {

namespace {
struct Releases {
    std::vector<std::function<void()>> fns;
};
// A plain pointer, still readable while a thread Qt adopted finishes (after the C++ thread-locals are destroyed).
thread_local Releases* t_releases = nullptr;
}  // namespace

void atThreadFinish(std::function<void()> release) {
    if (t_releases) {
        t_releases->fns.push_back(std::move(release));
        return;
    }
    t_releases = new Releases{{std::move(release)}};
    QThread* thread = QThread::currentThread();
    // `finished` is emitted on the finishing thread itself, before its thread storage is torn down.
    QObject::connect(
        thread, &QThread::finished, thread,
        [] {
            Releases* mine = t_releases;
            if (!mine) return;
            // Last made, first released: later objects may hold on to earlier ones.
            for (auto it = mine->fns.rbegin(); it != mine->fns.rend(); ++it) (*it)();
            t_releases = nullptr;
            delete mine;
        },
        Qt::DirectConnection);
}

}  // namespace lf::ui::detail
