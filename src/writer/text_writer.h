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
// A longer text goes on in a block for the rest: every string byte once and every short piece
// at its longest, an eighth more for escapes, and at least this much; doubled if it runs short.
constexpr size_t kMinBlock = 16 * 1024;
// A string is written in parts while the room left holds at least this many of its bytes at
// their longest; with less, the block grows first.
constexpr size_t kMinPart = 64;
// A part keeps a block of room past its bound, for the kernel's stores past it.
static_assert(VectorScan::kStorePast <= VectorScan::kBlock);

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
            current_ = i;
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
        putShort(kMaxShortPiece, [&](Out& out) { putBeforeKey(out, first); });
        putLong(point.key);
        putShort(kMaxShortPiece, [&](Out& out) { putBeforeValue(out, point, text); });
        if (text != nullptr) putLong(*text);
        putShort(kMaxShortPiece, [&](Out& out) { putAfterValue(out, point, text, timestamps); });
    }

    // A string in one piece when its bound fits the room; in parts cut between characters
    // while the room may hold the rest; otherwise after the block grows.
    __attribute__((noinline)) void putLong(const std::string& s) {
        const char* p = s.data();
        const char* const end = p + s.size();
        while (p < end) {
            // A part's last block is stored whole: room for a block past the part's bound.
            const size_t left = static_cast<size_t>(end - p);
            const size_t fits = (room() - std::min(room(), VectorScan::kBlock)) / kMaxPerByte;
            if (left > fits && (fits < kMinPart || left > room())) {
                grow(kMaxPerByte * std::min(left, kMinBlock));
                continue;
            }
            const char* const stop = left <= fits ? end : cutBefore(p, p + fits);
            inPlace([&](Out& out) { putString<VectorScan>(out, p, stop); });
            p = stop;
        }
    }

    // Room for `need` more bytes: leaving the scratch, a block for the rest of the text from the
    // current point on (the name too, before the second); else one twice the size.
    __attribute__((noinline)) void grow(size_t need) {
        size_t size;
        size_t used = 0;
        if (!heap_) {
            inScratch_ = static_cast<size_t>(out_.p - scratch_);
            // Points like those written so far need no more than the smallest block (which
            // the peak's 64 KiB allows for whatever the rest holds); else the rest is summed.
            const size_t left = data_.size() - current_;
            if (current_ == 0 || inScratch_ / current_ * left * 9 / 8 > kMinBlock) {
                size_t rest = (current_ == 0 ? name_.size() : 0) + kClose.size;
                for (size_t i = current_; i < data_.size(); ++i) {
                    const std::string* text = stringValue(data_[i]);
                    rest += kMaxShortPiece + data_[i].key.size() + (text ? text->size() : 0);
                }
                size = std::max({need, rest + rest / 8, kMinBlock});
            } else {
                size = std::max(need, kMinBlock);
            }
        } else {
            used = static_cast<size_t>(out_.p - heap_.get());
            size = std::max(used + need, 2 * size_);
        }
        Block block(static_cast<char*>(::operator new(size)));
        if (used != 0) std::memcpy(block.get(), heap_.get(), used);
        heap_ = std::move(block);
        size_ = size;
        out_.p = heap_.get() + used;
        limit_ = heap_.get() + size;
    }

    // The text in one allocation of its exact size.
    std::string take() {
        if (!heap_) return std::string(scratch_, static_cast<size_t>(out_.p - scratch_));
        const size_t inHeap = static_cast<size_t>(out_.p - heap_.get());
        std::string text;
        text.reserve(inScratch_ + inHeap);
        text.append(scratch_, inScratch_).append(heap_.get(), inHeap);
        return text;
    }

    char scratch_[kScratchSize];
    Out out_{scratch_};
    char* limit_ = scratch_ + kScratchSize;
    size_t inScratch_ = 0;  // the text's first bytes, left in the scratch
    // Through the replaceable operator new, as every other allocation of a report.
    struct Free {
        void operator()(char* p) const { ::operator delete(p); }
    };
    using Block = std::unique_ptr<char, Free>;
    Block heap_;
    size_t size_ = 0;
    const std::string& name_;
    const std::vector<AnaData>& data_;
    size_t current_ = 0;  // the point being written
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
