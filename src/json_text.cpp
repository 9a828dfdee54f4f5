#include "json_text.h"

#include <memory>

#include "json_writer.h"
#include "thread_state.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

namespace {

using detail::kScratchSize;

// A text whose bound exceeds the scratch is written through the scratch segment by segment,
// long strings in parts. Should the text itself outgrow the scratch, the rest is measured
// then, the result allocated once at the exact length and filled part by part; so just above
// the scratch's size a text costs what it costs just below.
std::string writeInParts(const Segments& segments, char* scratch) {
    char* const limit = scratch + kScratchSize;
    Out out{scratch};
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
    for (size_t k = 0; k < segments.size(); ++k) {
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
// is the only allocation. The scratch holds any text whose bound fits it.
std::string eventText(const std::string& name, const std::vector<AnaData>& data) {
    // The thread's scratch, or one for this call once the thread's buffers are gone (its exit).
    std::unique_ptr<char[]> own;
    char* scratch = detail::threadScratch(detail::threadState());
    if (scratch == nullptr) {
        own.reset(new char[kScratchSize]);
        scratch = own.get();
    }
    if (lengthBound(name, data) <= kScratchSize) {
        Out out{scratch};
        putText<VectorScan>(out, name, data);
        return std::string(scratch, static_cast<size_t>(out.p - scratch));
    }
    return writeInParts(Segments(name, data), scratch);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
