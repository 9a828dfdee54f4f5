#include "json_text.h"

#include <atomic>

#include "text_writer.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SSSE3__)
namespace ssse3 {
std::string writeText(const std::string& name, const std::vector<AnaData>& data);
}  // namespace ssse3

namespace {

using Writer = std::string (*)(const std::string&, const std::vector<AnaData>&);

// SSSE3 where the CPU has it, chosen once: an x86-64 host's baseline has none (Android's x86
// ABIs do, and there this file is built with it).
Writer chooseWriter() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? ssse3::writeText : native::writeText;
}

// The first text chooses, and every text after it goes straight to the writer chosen: one load
// and a jump. Constant-initialized, so that a text at any moment (a static's destructor) finds it.
std::string chooseAndWrite(const std::string& name, const std::vector<AnaData>& data);
std::atomic<Writer> gWriter{chooseAndWrite};

std::string chooseAndWrite(const std::string& name, const std::vector<AnaData>& data) {
    const Writer write = chooseWriter();
    gWriter.store(write, std::memory_order_relaxed);
    return write(name, data);
}

}  // namespace

std::string eventText(const std::string& name, const std::vector<AnaData>& data) {
    return gWriter.load(std::memory_order_relaxed)(name, data);
}
#else
std::string eventText(const std::string& name, const std::vector<AnaData>& data) {
    return native::writeText(name, data);
}
#endif

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
