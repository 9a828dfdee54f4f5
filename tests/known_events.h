// The events the library knows, read from the library's own rule table (src/rules.def), the
// one place they are written; a test holds the README's table to the same rows.
#pragma once

#include <ostream>
#include <string>

struct KnownEvent {
    std::string name, beginKey, overKey;
};

inline void PrintTo(const KnownEvent& e, std::ostream* os) { *os << e.name; }

inline const KnownEvent kKnownEvents[] = {
#define FPA_RULE(event, begin, over) {event, begin, over},
#include "../src/rules.def"
#undef FPA_RULE
};
