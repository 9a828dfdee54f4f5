// The sixteen events the library knows, as a test oracle written independently of the
// library's own table.
#pragma once

#include <ostream>
#include <string>

struct KnownEvent {
    std::string name, beginKey, overKey;
};

inline void PrintTo(const KnownEvent& e, std::ostream* os) { *os << e.name; }

inline const KnownEvent kKnownEvents[] = {
        {"bigCollect", "quality", "retry"},
        {"cbgeData", "time", "count"},
        {"otherAppAuth", "package", "acquice"},
        {"fpTestAuth", "fpTestAuthBegin", "fpTestAuthEnd"},
        {"enrollData", "enrolDown", "enrolUp"},
        {"enrollData2", "enrolDown", "enrolUp"},
        {"errInfo", "err_type", "err_info"},
        {"halActiveInfo", "info_type", "info_msg"},
        {"bootInfo", "openHalTime", "addServiceTime"},
        {"abnormalInfo", "exception", "sendInfo"},
        {"enrollInfo", "enrollError", "enrollError"},
        {"exceptionInfo", "exp_type", "exp_report"},
        {"unlockSpeedOpticalScreenOff", "fingerprintWake", "offSpeedExit"},
        {"unlockSpeedOpticalScreenOn", "down304", "onSpeedExit"},
        {"unlockSpeedCapacitiveScreenOff", "fingerprintWake", "offSpeedExit"},
        {"unlockSpeedCapacitiveScreenOn", "halDown", "onSpeedExit"},
};
