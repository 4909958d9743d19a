#pragma once
// Counts the requests of some kinds that a client sends, as the X server receives them (RECORD extension): what a
// program asks of the server, whatever it does with the answer. Header-only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    // A kind of request: a core one by its major opcode (extension empty), or an extension's by its minor opcode.
    struct Kind {
        std::string extension;
        uint8_t opcode;
    };
    // Whether a recorded request counts, from its bytes (length in bytes, at least 4).
    using Counts = std::function<bool(const uint8_t* request, size_t length)>;

    // The client that made `resource` (any window of it), core requests with this major opcode (X_QueryPointer...).
    XRequestsFrom(const char* display, XID resource, uint8_t opcode)
        : XRequestsFrom(display, resource, {{{}, opcode}}) {}
    // Requests of these kinds from that client; an extension the server lacks is left out. All count unless
    // `counts` says otherwise.
    XRequestsFrom(const char* display, XID resource, const std::vector<Kind>& kinds, Counts counts = {})
        : counts_(std::move(counts)) {
        control_ = XOpenDisplay(display);
        data_ = XOpenDisplay(display);
        int major = 0, minor = 0;
        if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
        std::vector<XRecordRange*> ranges;
        for (const Kind& k : kinds) {
            XRecordRange* range = nullptr;
            if (k.extension.empty()) {
                range = XRecordAllocRange();
                range->core_requests = {k.opcode, k.opcode};
            } else if (const int ext = extensionMajor(k.extension.c_str())) {
                range = XRecordAllocRange();
                range->ext_requests.ext_major = {uint8_t(ext), uint8_t(ext)};
                range->ext_requests.ext_minor = {k.opcode, k.opcode};
            }
            if (range) ranges.push_back(range);
        }
        XRecordClientSpec client = resource;
        if (!ranges.empty())
            context_ = XRecordCreateContext(control_, 0, &client, 1, ranges.data(), int(ranges.size()));
        for (XRecordRange* range : ranges) XFree(range);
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
    // The major opcode the server gave an extension, or 0 where it has none.
    int extensionMajor(const char* name) const {
        int major = 0, event = 0, error = 0;
        return control_ && XQueryExtension(control_, name, &major, &event, &error) ? major : 0;
    }

  private:
    static void seen(XPointer self, XRecordInterceptData* d) {
        auto* me = reinterpret_cast<XRequestsFrom*>(self);
        if (d->category == XRecordFromClient && d->data_len > 0 &&
            (!me->counts_ || me->counts_(reinterpret_cast<const uint8_t*>(d->data), size_t(d->data_len) * 4)))
            ++me->count_;
        XRecordFreeData(d);
    }
    Counts counts_;
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    bool recording_ = false;
    uint64_t count_ = 0;
};

}  // namespace lf::test
