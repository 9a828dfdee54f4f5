// The report text piece by piece: a point's pieces, its cheap bound, and the room its bound keeps
// after each string for the kernels' stores. The name, the keys and string values can be long;
// every other piece is short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>

#include "FingerprintAnalysis.h"
#include "digits.h"
#include "pieces.h"
#include "strings.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

constexpr size_t kMaxShortPiece = kComma.size + kQuote.size + kValue.size + kMaxIntDecimal +
                                  kQuote.size + kTs.size + kMaxDecimal + kPointEnd.size;

// A point's value is a string, or else written as an integer. A valueless variant (only an
// exception inside a caller's own assignment makes one) is written as the integer 0.
inline const std::string* stringValue(const AnaData& point) {
    return std::get_if<std::string>(&point.value);
}

inline int intValue(const AnaData& point) {
    const int* number = std::get_if<int>(&point.value);
    return number != nullptr ? *number : 0;
}

inline void putBeforeKey(Out& s, bool first) {
    if (!first) s.put(kComma);
    s.put(kQuote);
}

// `text` is the point's string value, or null (stringValue).
inline void putBeforeValue(Out& s, const AnaData& point, const std::string* text) {
    s.put(kValue);
    if (text != nullptr) {
        s.put(kQuote);
        return;
    }
    const int v = intValue(point);
    if (v < 0) s.put('-');
    putDecimal(s, decimalOf(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v)));
}

// The timestamps' digits may come from a cache that one writer keeps for a whole text.
inline void putAfterValue(Out& s, const AnaData& point, const std::string* text,
                          TimestampDigits& timestamps) {
    if (text != nullptr) s.put(kQuote);
    s.put(kTs);
    timestamps.put(s, point.ts);
    s.put(kPointEnd);
}

// A cheap upper bound of a point's length, from the same pieces that are written: every string
// byte at its longest, every number too. Reached exactly by the worst point.
inline size_t pointBound(const AnaData& point, const std::string* text) {
    return kComma.size + kQuote.size + kMaxPerByte * point.key.size() + kValue.size +
           (text == nullptr ? kMaxIntDecimal
                            : kQuote.size + kMaxPerByte * text->size() + kQuote.size) +
           kTs.size + kMaxDecimal + kPointEnd.size;
}

// What every bound keeps after a string: after a key its value, after a string value its
// closing quote and timestamp, after the name (the tests' whole text) the data's opening and the
// close. A kernel's stores past a string's bound land there.
constexpr size_t kRoomAfterString =
        std::min({kValue.size + kQuote.size, kQuote.size + kTs.size + kMaxDecimal + kPointEnd.size,
                  kData.size + kClose.size});
static_assert(VectorScan::kStorePast <= kRoomAfterString &&
                      WordScan::kStorePast <= kRoomAfterString,
              "a kernel's stores stay inside the room after a string");

template <typename Scan>
inline void putPoint(Out& s, const AnaData& point, const std::string* text, bool first,
                     TimestampDigits& timestamps) {
    putBeforeKey(s, first);
    putString<Scan>(s, point.key);
    putBeforeValue(s, point, text);
    if (text != nullptr) putString<Scan>(s, *text);
    putAfterValue(s, point, text, timestamps);
}

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
