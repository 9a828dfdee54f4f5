// Reports one event through the installed headers and library and checks the text it gets.
#include <FingerprintAnalysis.h>
#include <fp_analyse_c.h>
#include <fp_analyse_version.h>

#include <cstdio>
#include <string>

static_assert(FP_ANALYSE_VERSION_MAJOR == 1, "the installed headers are of major version 1");

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

int main() {
    std::string delivered;
    // Each delivery overwrites the last, so the check at the end sees only the latest text.
    FingerprintAnalysis::setReportCb([&delivered](const std::string& json) { delivered = json; });
    FingerprintAnalysis event("errInfo");
    event.addData({"err_type", 3, 120});
    event.addData({"err_info", std::string("halDown"), 150});
    event.reportData();
    // This event has no points: the comparison below holds only if reporting it leaves `delivered`
    // as it was.
    fp_analyse_report(fp_analyse_create("errInfo"));
    // The callback refers to a local of main, so it is removed before that local goes away.
    FingerprintAnalysis::setReportCb(nullptr);

    const std::string expected = R"({"event":"errInfo","data":{"err_type":{"value":3,"ts":120},)"
                                 R"("err_info":{"value":"halDown","ts":150}}})";
    if (delivered != expected) {
        std::fprintf(stderr, "got %s\n", delivered.c_str());
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}
