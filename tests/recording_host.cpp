/*
 * Keeps report texts in a process-wide list behind one mutex and reads the library's by-name cache
 * behind that cache's own; no function here holds both.
 */
#include "recording_host.h"

#include <mutex>

#include "FingerprintAnalysis.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {
std::mutex gMutex;
std::vector<std::string> gReports;
}  // namespace

namespace recordinghost {

void Install() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gReports.clear();
    }
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.clear();
    }
    // Called after both scopes have closed, since the setters may destroy an old callable whose
    // destructor can call back into the library.
    ResetCallbacks();
}

void ResetCallbacks() {
    FingerprintAnalysis::setEngineDataCb(nullptr);
    FingerprintAnalysis::setReportCb(Record);
}

void Record(const std::string& json) {
    std::lock_guard<std::mutex> lock(gMutex);
    gReports.push_back(json);
}

std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Copied under the lock, so a caller can walk the result while other threads record.
    return gReports;
}

long Cached(const std::string& name) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    const auto entry = FingerprintAnalysis::sDeferredCache.find(name);
    if (entry == FingerprintAnalysis::sDeferredCache.end()) return -1;
    return static_cast<long>(entry->second.data.size());
}

}  // namespace recordinghost
