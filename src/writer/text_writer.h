// The text writer of one scan target, for the file that builds it: json_text.cpp the one its
// flags give (NEON on Arm, SSSE3 where the ABI has it, the word scan elsewhere), and
// json_text_ssse3.cpp the SSSE3 one on x86 hosts, chosen at run time. Each is built in the
// inline namespace FPA_WRITER_TARGET names, so that no inline or template code of one target
// stands in for the other's.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "points.h"
#include "strings.h"
#include "utf8.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

namespace {

// The stack buffer a text is written into first (about 60 short points), kept by no thread: a
// frame below a page, so no step down the stack skips a guard page, stack-clash checks or not.
constexpr size_t kScratchSize = 3840;
// The rest of a text is estimated from the points written so far while that gives at most this
// much; past it, from the sizes of the strings to come.
constexpr size_t kLikeSoFarAtMost = 16 * 1024;
// A string is written in parts while the room left holds what a part writes past its stop and
// at least this many bytes more; with less, the text grows first. The estimate of a text's rest
// keeps this much spare, so that its strings' last parts need no growth.
constexpr size_t kPartRoom = kPartStopRoom + 64;

class TextWriter {
  public:
    TextWriter(const std::string& name, const std::vector<AnaData>& data)
        : name_(name), data_(data) {}

    std::string write() {
        // Local, and the position copied in and out of a register around each piece: stores of
        // text through a pointer in the writer itself could change it, so each would reload it.
        TimestampDigits timestamps;
        putShort(kOpen.size, [&](Out& out) { out.put(kOpen); });
        putLong(name_);
        putShort(kData.size, [&](Out& out) { out.put(kData); });
        const AnaData* const points = data_.data();
        const size_t count = data_.size();
        for (size_t i = 0; i < count; ++i) {
            begun_ = i + 1;
            const AnaData& point = points[i];
            const std::string* const text = stringValue(point);
            if (pointBound(point, text) <= room()) {
                inPlace([&](Out& out) {
                    putPoint<VectorScan>(out, point, text, i == 0, timestamps);
                });
                continue;
            }
            putInParts(point, text, i == 0, timestamps);
        }
        putShort(kClose.size, [&](Out& out) { out.put(kClose); });
        return take();
    }

  private:
    size_t room() const { return static_cast<size_t>(limit_ - out_.p); }

    template <typename Put>
    void inPlace(Put put) {
        Out out = out_;
        put(out);
        out_ = out;
    }

    template <typename Put>
    void putShort(size_t bound, Put put) {
        if (room() < bound) grow(bound);
        inPlace(put);
    }

    // A point whose bound is past the room: its short pieces each in room of their own, its
    // strings in parts. Out of line, as the rare path.
    __attribute__((noinline)) void putInParts(const AnaData& point, const std::string* text,
                                              bool first, TimestampDigits& timestamps) {
        const size_t value = text != nullptr ? text->size() : 0;
        pending_ = point.key.size() + value;
        putShort(kMaxShortPiece, [&](Out& out) { putBeforeKey(out, first); });
        pending_ = value;
        putLong(point.key);
        putShort(kMaxShortPiece, [&](Out& out) { putBeforeValue(out, point, text); });
        pending_ = 0;
        if (text != nullptr) putLong(*text);
        putShort(kMaxShortPiece, [&](Out& out) { putAfterValue(out, point, text, timestamps); });
    }

    // A string as far as the room goes, in parts that end between characters, the text growing
    // between them; a part goes on while the room past the output holds a step at its longest.
    __attribute__((noinline)) void putLong(const std::string& s) {
        if (kMaxPerByte * s.size() + VectorScan::kStorePast <= room()) {  // a name, a key
            inPlace([&](Out& out) { putString<VectorScan>(out, s); });
            return;
        }
        const char* p = s.data();
        const char* const end = p + s.size();
        while (p < end) {
            // Growing at once when the rest cannot fit even a byte a byte: the scratch's bytes
            // are copied before it fills, not after.
            const size_t left = static_cast<size_t>(end - p);
            if (room() < kPartRoom || (text_.empty() && left > room())) {
                grow(kPartRoom, left);
                continue;
            }
            inPlace([&](Out& out) {
                out = putPart<VectorScan>(out, p, end, limit_ - kPartStopRoom);
            });
        }
    }

    // Room for `need` more bytes (`left`: the bytes still to come of the string being written).
    // Leaving the scratch, the text itself is allocated with room for the rest as estimated,
    // and the scratch copied in; running short, it is allocated twice the size. One allocation
    // a text: a block beside the text doubles what each text takes from the heap and gives back,
    // which past glibc's trim threshold (128 KiB unless a freed mapping raised it) costs page
    // faults every text.
    __attribute__((noinline)) void grow(size_t need, size_t left = 0) {
        size_t size;
        const char* from;
        size_t used;
        if (text_.empty()) {
            from = scratch_;
            used = static_cast<size_t>(out_.p - scratch_);
            // The points not begun like those so far, while that is little (a mistake costs one
            // doubling of little); else the strings to come, an eighth more for escapes, and each
            // point's other pieces as long as those written so far were on average (the output
            // past their strings), at most at their longest.
            const size_t points = data_.size() - begun_;
            size_t rest = begun_ == 0 ? 0 : (used + left + pending_) / begun_ * points;
            if (begun_ == 0 || rest > kLikeSoFarAtMost) {
                size_t done = 0;
                rest = 0;
                for (size_t i = 0; i < data_.size(); ++i) {
                    const std::string* text = stringValue(data_[i]);
                    (i < begun_ ? done : rest) += data_[i].key.size() + (text ? text->size() : 0);
                }
                done -= std::min(done, left + pending_);
                const size_t pieces =
                        begun_ == 0 ? kMaxShortPiece
                                    : std::min(kMaxShortPiece,
                                               (used - std::min(used, done)) / begun_ + 1);
                rest += points * pieces;
            }
            rest += left + pending_;
            rest += rest / 8 + kMaxShortPiece + kClose.size;
            size = used + std::max(need, rest + kPartRoom);
        } else {
            from = text_.data();
            used = static_cast<size_t>(out_.p - text_.data());
            size = std::max(used + need, 2 * text_.size());
        }
        // Filled first: a C++17 string has no room that is not. (Appending the bytes written and
        // filling only the rest calls into the C++ library, whose lazily bound calls take over a
        // KiB of the caller's stack the first time.)
        std::string bigger(size, '\0');
        std::memcpy(bigger.data(), from, used);
        text_.swap(bigger);
        out_.p = text_.data() + used;
        limit_ = text_.data() + size;
    }

    // The text, exactly as long as it is: from the scratch in one allocation of its size, or
    // the allocated text cut to its length. It keeps at most a quarter more than that and a
    // part's room: one that outgrew its estimate (escapes) and would keep more is copied once to
    // its size.
    std::string take() {
        if (text_.empty()) return std::string(scratch_, static_cast<size_t>(out_.p - scratch_));
        const size_t length = static_cast<size_t>(out_.p - text_.data());
        if (text_.size() - length > length / 4 + kPartRoom)
            return std::string(text_.data(), length);
        text_.resize(length);
        return std::move(text_);
    }

    char scratch_[kScratchSize];
    Out out_{scratch_};
    char* limit_ = scratch_ + kScratchSize;
    // Past the scratch, the text being written (empty until then). Through the replaceable
    // operator new, as every other allocation of a report.
    std::string text_;
    const std::string& name_;
    const std::vector<AnaData>& data_;
    size_t begun_ = 0;    // the points begun (0 while the name is written)
    size_t pending_ = 0;  // the bytes of the point's strings not begun, while it is in parts
};

}  // namespace

// The writer and its scratch are left uninitialized: device builds zero every automatic variable
// otherwise, a memset of the whole scratch per text.
std::string writeText(const std::string& name, const std::vector<AnaData>& data) {
    __attribute__((uninitialized)) TextWriter writer(name, data);
    return writer.write();
}

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
