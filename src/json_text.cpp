#include "json_text.h"

#include "json_writer.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

namespace {

// Bytes of the stack buffer a text is written into before its one copy into the result: room
// for an event of 200 points with short keys (about 10 KB of text), three pages of a thread's
// stack for the call, and nothing kept between calls.
constexpr size_t kScratchSize = 12 * 1024;

// A text whose points do not all fit the scratch goes on through the scratch segment by segment
// from the first that did not, long strings in parts, after what `out` holds already. Should
// the text itself outgrow the scratch, the rest is measured then, the result allocated once at
// the exact length and filled part by part.
std::string writeInParts(const Segments& segments, size_t first, char* scratch, Out out) {
    char* const limit = scratch + kScratchSize;
    std::string result;
    bool sized = false;
    const auto flush = [&](size_t segment, size_t offset) {
        const size_t used = static_cast<size_t>(out.p - scratch);
        if (!sized) {
            result.reserve(used + segments.lengthFrom<VectorScan>(segment, offset));
            sized = true;
        }
        result.append(scratch, used);
        out.p = scratch;
    };
    for (size_t k = first; k < segments.size(); ++k) {
        const std::string* text = segments.text(k);
        if (text == nullptr) {
            if (static_cast<size_t>(limit - out.p) < kMaxShortSegment) flush(k, 0);
            segments.putShort(out, k);
            continue;
        }
        const char* p = text->data();
        const char* const end = p + text->size();
        while (p < end) {
            const size_t room = static_cast<size_t>(limit - out.p) / kMaxPerByte;
            const char* stop = static_cast<size_t>(end - p) <= room ? end : cutBefore(p, p + room);
            if (stop == p) {
                flush(k, static_cast<size_t>(p - text->data()));
                continue;
            }
            putString<VectorScan>(out, p, stop);
            p = stop;
        }
    }
    const size_t used = static_cast<size_t>(out.p - scratch);
    if (!sized) return std::string(scratch, used);
    result.append(scratch, used);
    return result;
}

}  // namespace

// Usual texts are written in one pass into the scratch and copied once into the result, which
// is the only allocation; a longer one goes on in parts from the first point that did not fit.
// The scratch is left uninitialized: device builds zero every automatic variable otherwise, a
// memset of the whole scratch per text.
std::string eventText(const std::string& name, const std::vector<AnaData>& data) {
    __attribute__((uninitialized)) char scratch[kScratchSize];
    Out out{scratch};
    const size_t written = putTextWithin<VectorScan>(out, scratch + kScratchSize, name, data);
    if (written == data.size()) return std::string(scratch, static_cast<size_t>(out.p - scratch));
    // Segments 0 to 2 are the head; each point has kSegmentsPerPoint.
    const size_t first = written == SIZE_MAX ? 0 : 3 + kSegmentsPerPoint * written;
    return writeInParts(Segments(name, data), first, scratch, out);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
