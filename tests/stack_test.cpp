// The stack each entry point takes below its caller, measured by painting a thread's stack and
// finding the deepest byte written: the library's own frames stay within 6 KiB, with the host's
// logger (one that does little) and sink around them, so a host thread with a small stack can
// report. And a stack too small stops at its guard page.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "host_logger.h"
#include "param_names.h"
#include "recording_host.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

constexpr unsigned char kPaint = 0xA5;
constexpr size_t kThreadStack = 256 * 1024;
constexpr size_t kEntryStackLimit = 6 * 1024;

struct Probe {
    const std::function<void()>* call;
    unsigned char* base;
    size_t used;
};

// The frame of this function is the caller's; everything written below it is the call's. The
// thread's first allocation (glibc makes its arena then) is the C library's, not the call's:
// it is made first and the stack below painted again.
__attribute__((noinline)) void MeasureBelowHere(Probe& probe) {
    unsigned char* const here = static_cast<unsigned char*>(__builtin_frame_address(0));
    free(malloc(1));
    std::memset(probe.base, kPaint, static_cast<size_t>(here - 256 - probe.base));
    (*probe.call)();
    const unsigned char* low = probe.base;
    while (low < here && *low == kPaint) ++low;
    probe.used = static_cast<size_t>(here - low);
}

void* RunProbe(void* arg) {
    MeasureBelowHere(*static_cast<Probe*>(arg));
    return nullptr;
}

// Bytes of stack that `call` used below its caller, on a fresh thread of a painted stack.
size_t StackUsedBy(const std::function<void()>& call) {
    std::unique_ptr<unsigned char[]> stack(new unsigned char[kThreadStack]);
    std::memset(stack.get(), kPaint, kThreadStack);
    Probe probe{&call, stack.get(), 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.get(), kThreadStack);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, RunProbe, &probe), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return probe.used;
}

fp_analyse_event* BootInfo() {
    fp_analyse_event* e = fp_analyse_create("bootInfo");
    fp_analyse_add_int(e, "bootCount", 143);
    fp_analyse_add_str(e, "bootReason", "cold");
    return e;
}

// An event made before the measure, as a host holds one.
template <size_t kPoints, size_t kValueBytes>
const FingerprintAnalysis& Sized() {
    static const FingerprintAnalysis event = [] {
        FingerprintAnalysis e("bigCollect");
        for (size_t i = 0; i < kPoints; ++i) {
            e.addData({"key" + std::to_string(i), std::string(kValueBytes, 'v'), 12345678901234});
        }
        return e;
    }();
    return event;
}

struct EntryCase {
    const char* label;
    std::function<void()> call;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

// Each with its lines at DEBUG logged: the host's logger runs for every one.
const EntryCase kEntries[] = {
        {"CreateUnknownName", [] { fp_analyse_report(fp_analyse_create("noSuchEvent")); }},
        {"CreateNull", [] { fp_analyse_create(nullptr); }},
        {"AddInt", [] { fp_analyse_add_int(fp_analyse_create("bootInfo"), "bootCount", 1); }},
        {"AddStrNull", [] { fp_analyse_add_str(fp_analyse_create("bootInfo"), "k", nullptr); }},
        {"Report", [] { fp_analyse_report(BootInfo()); }},
        {"ReportNull", [] { fp_analyse_report(nullptr); }},
        {"AddIntDeferred", [] { fp_analyse_add_int_deferred("bootInfo", "bootCount", 1); }},
        {"AddStrDeferred", [] { fp_analyse_add_str_deferred("bootInfo", "bootReason", "warm"); }},
        {"ReportDeferred",
         [] {
             fp_analyse_add_int_deferred("bootInfo", "bootCount", 1);
             fp_analyse_report_deferred("bootInfo");
         }},
        {"ReportDeferredUnknown", [] { fp_analyse_report_deferred("noSuchEvent"); }},
        {"ToJsonInTheScratch", [] { Sized<10, 20>().toJson(); }},
        {"ToJsonPastTheScratch", [] { Sized<200, 20>().toJson(); }},
        {"ToJsonOf100KBValue", [] { Sized<1, 100000>().toJson(); }},
        {"ReportDataOf100KBValue",
         [] {
             FingerprintAnalysis copy = Sized<1, 100000>();
             copy.reportData();
         }},
        {"AddDataPastTheLimit",
         [] {
             FingerprintAnalysis e("bootInfo");
             for (size_t i = 0; i <= FingerprintAnalysis::kMaxDataCount; ++i) {
                 e.addData({"k", 1, 1});
             }
         }},
        {"AddDataToEvent", [] { FingerprintAnalysis::addDataToEvent("bootInfo", {"k", 1, 1}); }},
        {"ReportEventData", [] { FingerprintAnalysis::reportEventData("bootInfo"); }},
        {"SetReportCb", [] { FingerprintAnalysis::setReportCb(nullptr); }},
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class StackTest : public ::testing::TestWithParam<EntryCase> {
  protected:
    void SetUp() override {
        // A sanitizer's runtime keeps its own frames and stacks: the figures are the plain build's.
        if (kSanitized) GTEST_SKIP() << "stack figures are measured without sanitizers";
        hostlogger::Install(nullptr);
        recordinghost::Install();
    }
    void TearDown() override { __android_log_set_minimum_priority(ANDROID_LOG_INFO); }
};

TEST_P(StackTest, EntryPointStaysWithinSixKiB) {
    Sized<10, 20>(), Sized<200, 20>(), Sized<1, 100000>();
    const size_t used = StackUsedBy(GetParam().call);
    RecordProperty("stack_bytes", std::to_string(used));
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, kEntryStackLimit);
}

INSTANTIATE_TEST_SUITE_P(Entries, StackTest, ::testing::ValuesIn(kEntries), ByLabel());

// A sink that reports again nests one report in another: each level takes about one report's
// stack.
TEST_F(StackTest, EachLevelOfNestingAddsOneReport) {
    size_t used[3] = {};
    for (int levels = 1; levels <= 3; ++levels) {
        static int depth;  // the sink is copied for each report
        depth = 0;
        FingerprintAnalysis::setReportCb([levels](const std::string&) {
            if (++depth < levels) fp_analyse_report(BootInfo());
        });
        used[levels - 1] = StackUsedBy([] { fp_analyse_report(BootInfo()); });
    }
    RecordProperty("stack_bytes_per_level", std::to_string(used[2] - used[1]));
    std::printf("stack of a report, 1 to 3 levels: %zu %zu %zu\n", used[0], used[1], used[2]);
    EXPECT_LE(used[0], kEntryStackLimit);
    EXPECT_LE(used[2] - used[1], kEntryStackLimit);
    EXPECT_LE(used[2], 3 * kEntryStackLimit);
}

// liblog's own stderr logger, the default on a host, formats and writes each line itself (glibc's
// unbuffered stderr copies through a buffer on the stack): a host that keeps it needs this much
// more. In a child, as the logger is the process's.
TEST_F(StackTest, WithLiblogsStderrLoggerOnAHost) {
    EXPECT_TRUE(ReturnsInChild([] {
        __android_log_set_logger(__android_log_stderr_logger);
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        const size_t used = StackUsedBy([] { fp_analyse_report(BootInfo()); });
        std::printf("stack of a report with liblog's stderr logger: %zu\n", used);
        EXPECT_LE(used, 16u * 1024);
    }));
}

// A thread whose stack has less room left than a report needs stops at the guard page below
// it: the process gets SIGSEGV instead of the report writing past the stack.
TEST_F(StackTest, TooSmallAStackStopsAtItsGuardPage) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        pthread_attr_setguardsize(&attr, 4096);
        pthread_t thread;
        pthread_create(
                &thread, &attr,
                [](void*) -> void* {
                    pthread_attr_t self;
                    pthread_getattr_np(pthread_self(), &self);
                    void* low;
                    size_t size;
                    pthread_attr_getstack(&self, &low, &size);
                    // The host has used all but about 2 KiB of its stack.
                    const auto fill = [low](auto& recurse) -> void {
                        volatile char frame[512];
                        frame[0] = 1;
                        if (static_cast<char*>(__builtin_frame_address(0)) -
                                    static_cast<char*>(low) >
                            2048 + 1024) {
                            recurse(recurse);
                        } else {
                            fp_analyse_report(BootInfo());
                        }
                        frame[1] = frame[0];
                    };
                    fill(fill);
                    return nullptr;
                },
                nullptr);
        pthread_join(thread, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the report fitted: the test's stack is too large";
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

}  // namespace
