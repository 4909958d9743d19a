#pragma once
// Counts the requests of one kind that a client sends, as the X server receives them (RECORD extension): what a
// program asks of the server, whatever it does with the answer. Header-only.
#include <cstdint>

#include <X11/Xlib.h>
// Xlib's Bool and Status, which record.h needs, are taken back by the shared probe's header.
#define Bool int
#define Status int
#include <X11/extensions/record.h>
#undef Bool
#undef Status

namespace lf::test {

class XRequestsFrom {
  public:
    // The client that made `resource` (any window of it), core requests with this major opcode (X_QueryPointer...).
    XRequestsFrom(const char* display, XID resource, uint8_t opcode) {
        control_ = XOpenDisplay(display);
        data_ = XOpenDisplay(display);
        int major = 0, minor = 0;
        if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
        XRecordRange* range = XRecordAllocRange();
        range->core_requests = {opcode, opcode};
        XRecordClientSpec client = resource;
        context_ = XRecordCreateContext(control_, 0, &client, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context_ && XRecordEnableContextAsync(data_, context_, &XRequestsFrom::seen, reinterpret_cast<XPointer>(this)))
            recording_ = true;
    }
    ~XRequestsFrom() {
        if (recording_) {
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            XRecordProcessReplies(data_);
        }
        if (context_) XRecordFreeContext(control_, context_);
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }
    XRequestsFrom(const XRequestsFrom&) = delete;
    XRequestsFrom& operator=(const XRequestsFrom&) = delete;

    bool recording() const { return recording_; }
    // Requests received so far.
    uint64_t count() {
        if (recording_) XRecordProcessReplies(data_);
        return count_;
    }

  private:
    static void seen(XPointer self, XRecordInterceptData* d) {
        if (d->category == XRecordFromClient && d->data_len > 0) ++reinterpret_cast<XRequestsFrom*>(self)->count_;
        XRecordFreeData(d);
    }
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    bool recording_ = false;
    uint64_t count_ = 0;
};

}  // namespace lf::test
