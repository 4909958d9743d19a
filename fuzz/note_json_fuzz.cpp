// A note's stored form and the language model's two answers (correction and summary). The first byte picks the
// reader. A note that reads is written back in a form that reads again to the same value; answers never crash.
#include "App/Notes/NoteBuilder.h"
#include "App/Notes/NoteModels.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto note = decodeNote(bytes);
            if (!note) return 0;
            auto again = decodeNote(encodeNote(note.value()));
            check(again.ok(), "a written note does not read again");
            check(encodeNote(again.value()) == encodeNote(note.value()), "a note changes when written twice");
            (void)NoteBuilder::markdown(note.value(), {"S", "K", "T", "X"}, Date(0), [](Date) { return std::string(); });
            (void)note.value().shares();
            break;
        }
        case 1: {
            auto correction = NoteBuilder::parseCorrection(bytes);
            if (correction) {
                Note n;
                n.lines.resize(3);
                n.speakers = {{"p2", "P 2", 1, false}};
                (void)NoteBuilder::applying(*correction, n, [](long long k) { return "P " + std::to_string(k); });
            }
            (void)NoteBuilder::newTerms("old words", bytes);
            break;
        }
        default:
            (void)NoteBuilder::applyingSummary(Note{}, bytes);
            break;
    }
    return 0;
}
