// A host may load the library with dlopen and unload it again: a thread that used it may end
// after the unload, and load cycles leave no memory and no pthread keys behind. This suite
// loads the library itself, so its executable does not link it; each case runs in a forked
// child.
#include <android/log.h>
#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "fp_analyse_c.h"
#include "heap_in_use.h"

namespace {

struct Library {
    void* handle = nullptr;
    decltype(&fp_analyse_create) create = nullptr;
    decltype(&fp_analyse_add_int) addInt = nullptr;
    decltype(&fp_analyse_report) report = nullptr;
    decltype(&fp_analyse_add_int_deferred) addIntDeferred = nullptr;
    decltype(&fp_analyse_report_deferred) reportDeferred = nullptr;
};

template <typename Function>
void Find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    ASSERT_NE(function, nullptr) << name;
}

Library Load() {
    Library lib;
    lib.handle = dlopen(FPA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib.handle, nullptr) << dlerror();
    if (lib.handle == nullptr) return lib;
    Find(lib.handle, "fp_analyse_create", lib.create);
    Find(lib.handle, "fp_analyse_add_int", lib.addInt);
    Find(lib.handle, "fp_analyse_report", lib.report);
    Find(lib.handle, "fp_analyse_add_int_deferred", lib.addIntDeferred);
    Find(lib.handle, "fp_analyse_report_deferred", lib.reportDeferred);
    return lib;
}

// A report by handle and one by name, with texts long enough for the heap.
void Use(const Library& lib) {
    fp_analyse_event* event = lib.create("unlockSpeedCapacitiveScreenOff");
    lib.addInt(event, "fingerprintWake", 1);
    lib.addInt(event, "offSpeedExit", 0);
    lib.report(event);
    lib.addIntDeferred("unlockSpeedCapacitiveScreenOff", "fingerprintWake", 1);
    lib.addIntDeferred("unlockSpeedCapacitiveScreenOff", "offSpeedExit", 0);
    lib.reportDeferred("unlockSpeedCapacitiveScreenOff");
}

bool Unloaded() {
    void* handle = dlopen(FPA_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return true;
    dlclose(handle);
    return false;
}

// The keys the process can still create.
size_t FreeKeys() {
    std::vector<pthread_key_t> keys;
    for (pthread_key_t key; pthread_key_create(&key, nullptr) == 0;) keys.push_back(key);
    for (pthread_key_t key : keys) pthread_key_delete(key);
    return keys.size();
}

class UnloadTest : public ::testing::Test {
  protected:
    void SetUp() override { __android_log_set_minimum_priority(ANDROID_LOG_FATAL); }
};

TEST_F(UnloadTest, ThreadThatUsedTheLibraryEndsAfterTheUnload) {
    EXPECT_TRUE(ReturnsInChild([] {
        Library lib = Load();
        ASSERT_NE(lib.handle, nullptr);
        std::mutex mutex;
        std::condition_variable changed;
        bool used = false, unloaded = false;
        std::thread user([&] {
            Use(lib);
            std::unique_lock<std::mutex> lock(mutex);
            used = true;
            changed.notify_all();
            changed.wait(lock, [&] { return unloaded; });
        });  // ends after the unload
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return used; });
        }
        dlclose(lib.handle);
        EXPECT_TRUE(Unloaded());
        {
            std::lock_guard<std::mutex> lock(mutex);
            unloaded = true;
        }
        changed.notify_all();
        user.join();
    }));
}

TEST_F(UnloadTest, LoadCyclesLeaveNoMemoryAndNoKeysBehind) {
    EXPECT_TRUE(ReturnsInChild(
            [] {
                const auto cycle = [] {
                    const Library lib = Load();
                    ASSERT_NE(lib.handle, nullptr);
                    std::thread user([&] { Use(lib); });
                    user.join();
                    Use(lib);
                    dlclose(lib.handle);
                    ASSERT_TRUE(Unloaded());
                };
                for (int i = 0; i < 20; ++i) cycle();  // the loader's own caches settle
                const size_t keys = FreeKeys();
                const size_t heap = HeapInUse();
                for (int i = 0; i < 1100; ++i) cycle();
                EXPECT_LT(HeapInUse(), heap + 4 * 1024 * 1024);
                EXPECT_EQ(FreeKeys(), keys);
            },
            120));
}

}  // namespace
