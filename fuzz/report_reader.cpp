// The oracle's reader where RapidJSON is not available (the device tree): a strict reader of
// exactly the report grammar, no whitespace, every escape of JSON resolved and UTF-8 checked.
#include <cstring>
#include <limits>

#include "../tests/utf8_reference.h"
#include "oracle.h"

namespace {

// Reads a report text in one forward pass, a cursor moving over bytes it borrows, so the text must
// outlive the reader. parseReport calls the reading methods in grammar order and stops at the
// first false, since a failed read may leave the cursor midway. Strings are decoded as they are
// read.
class Reader {
  public:
    explicit Reader(const std::string& text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool done() const { return at_ == end_; }
    bool peek(char c) const { return at_ != end_ && *at_ == c; }
    // A mismatch consumes nothing, so this also tests for optional parts, such as the minus sign
    // in integer().
    bool literal(const char* expected) {
        const size_t n = std::strlen(expected);
        if (static_cast<size_t>(end_ - at_) < n || std::memcmp(at_, expected, n) != 0) return false;
        at_ += n;
        return true;
    }

    bool string(std::string& out) {
        out.clear();
        if (!literal("\"")) return false;
        while (at_ != end_) {
            const char c = *at_++;
            // Checked once, on the decoded bytes. An escaped quote never gets here, as escape()
            // consumes it.
            if (c == '"') return IsValidUtf8(out);
            // The cast matters where char is signed: bytes from 0x80 up would be negative and fail
            // here.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
            } else if (!escape(out)) {
                return false;
            }
        }
        return false;
    }

    // A JSON integer: no leading zeros, no fraction or exponent, within int64_t.
    bool integer(int64_t& out) {
        const bool negative = literal("-");
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        // 0 and -0 pass, 07 does not.
        if (*at_ == '0' && at_ + 1 != end_ && at_[1] >= '0' && at_[1] <= '9') return false;
        uint64_t magnitude = 0;
        // The negative side reaches one further, to 2^63.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) {
            const uint64_t digit = static_cast<uint64_t>(*at_ - '0');
            // Tested before multiplying, so the magnitude never wraps. For a positive number at
            // 922337203685477580, digit 7 passes and digit 8 fails.
            if (magnitude > (limit - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        if (peek('.') || peek('e') || peek('E')) return false;
        // Negated while unsigned, because 2^63 has no positive int64_t form.
        out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

  private:
    bool hex4(uint32_t& out) {
        if (end_ - at_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at_++;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            out = out * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Called with the backslash already consumed; appends the decoded character to `out`.
    bool escape(std::string& out) {
        if (at_ == end_) return false;
        switch (*at_++) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        uint32_t cp = 0;
        // A low surrogate may not come first, and a high one needs its partner right after it.
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        return true;
    }

    // escape() passes no surrogates and nothing above 0x10FFFF, so four bytes suffice. For
    // example, 0xE9 becomes C3 A9.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const char* at_;
    const char* end_;
};

}  // namespace

// On false, `out` holds whatever was read up to the failure.
bool parseReport(const std::string& json, ParsedReport& out) {
    Reader in(json);
    if (!in.literal("{\"event\":") || !in.string(out.event) || !in.literal(",\"data\":{")) {
        return false;
    }
    out.points.clear();
    while (!in.peek('}')) {
        // Every point but the first needs a comma before it. An empty data object passes; a
        // trailing comma fails, as the key's quote is missing.
        if (!out.points.empty() && !in.literal(",")) return false;
        ParsedPoint& p = out.points.emplace_back();
        if (!in.string(p.key) || !in.literal(":{\"value\":")) return false;
        // Whatever does not open with a quote must read as an integer, so true, null or a nested
        // object fails there.
        p.isInt = !in.peek('"');
        if (p.isInt) {
            if (!in.integer(p.number) || p.number < std::numeric_limits<int>::min() ||
                p.number > std::numeric_limits<int>::max()) {
                return false;
            }
        } else if (!in.string(p.text)) {
            return false;
        }
        if (!in.literal(",\"ts\":") || !in.integer(p.ts) || !in.literal("}")) return false;
    }
    // The braces close the data object and the report; any byte after them, even a newline, fails.
    return in.literal("}}") && in.done();
}
