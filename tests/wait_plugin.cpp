// A plugin that a host loads and unloads, as an engine library a HAL reloads after an engine
// reset: its report sink and engine-data provider are code of this object, unmapped at dlclose.
// It links nothing: the library's symbols come from the host that loads it.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {
std::atomic<long> gCalls{0};
}

extern "C" __attribute__((visibility("default"))) void fpa_plugin_install(unsigned sleepUs) {
    FingerprintAnalysis::setReportCb([sleepUs](const std::string& json) {
        // The loader's lock, taken while the host empties the slots outside dlclose.
        if (dlsym(RTLD_DEFAULT, "fp_analyse_create") == nullptr || json.empty()) return;
        usleep(sleepUs);
        ++gCalls;
    });
    FingerprintAnalysis::setEngineDataCb([sleepUs](const std::string&) {
        usleep(sleepUs / 2);
        return std::vector<AnaData>{{"engineMs", 1, 1}};
    });
}

extern "C" __attribute__((visibility("default"))) void fpa_plugin_uninstall() {
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis::setEngineDataCb(nullptr);
}

extern "C" __attribute__((visibility("default"))) long fpa_plugin_calls() { return gCalls; }
