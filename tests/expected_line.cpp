// Prints one of the library's log lines as the tests spell it, for checks written outside C++
// (the example host's), so that every test takes its texts from log_capture.
//   fpa_expected_line FirstKey EVENT KEY BEGIN | UnknownEvent EVENT
#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    LogLine line;
    if (a.size() == 4 && a[0] == "FirstKey") {
        line = FirstKeyLine(a[1], a[2], a[3]);
    } else if (a.size() == 2 && a[0] == "UnknownEvent") {
        line = UnknownEventLine(a[1]);
    } else {
        std::fprintf(stderr, "usage: %s FirstKey EVENT KEY BEGIN | UnknownEvent EVENT\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", line.text.c_str());
    return 0;
}
