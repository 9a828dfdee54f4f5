// The shared object's dynamic symbol table is the ABI contract: exactly these names, no more.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#define FPA_CLASS "aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis::"

#define FPA_NODE_1 "LIBFINGERPRINTANALYSIS_1"
#define FPA_NODE_1_1 "LIBFINGERPRINTANALYSIS_1.1"

// Each name with the version node that defines it: a version's additions have a node of their
// own, and nothing moves between nodes.
// clang-format off
const std::vector<std::string> kExpected = {
        "fp_analyse_create",
        "fp_analyse_add_int",
        "fp_analyse_add_str",
        "fp_analyse_report",
        "fp_analyse_add_int_deferred",
        "fp_analyse_add_str_deferred",
        "fp_analyse_report_deferred",
        FPA_CLASS "addData",
        FPA_CLASS "toJson",
        FPA_CLASS "reportData",
        FPA_CLASS "setEngineDataCb",
        FPA_CLASS "setReportCb",
        FPA_CLASS "addDataToEvent",
        FPA_CLASS "reportEventData",
        FPA_CLASS "sEngineDataCb",
        FPA_CLASS "sReportCb",
        FPA_CLASS "sCallbackMutex",
        FPA_CLASS "sDeferredCache",
        FPA_CLASS "sDeferredMutex",
};
const std::vector<std::string> kAddedIn1_1 = {
        "fp_analyse_loss_count",
        FPA_CLASS "waitForCallbacks",
};
// clang-format on

std::string Demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string result(out);
    free(out);
    return result;
}

// Drops the parameter list, cv-qualifier and ABI tags, which differ between C++ runtimes; the
// exact list still catches any overload that sneaks in.
std::string WithoutParameters(const std::string& name) {
    std::string out = name.substr(0, name.find('('));
    for (size_t tag; (tag = out.find("[abi:")) != std::string::npos;) {
        out.erase(tag, out.find(']', tag) + 1 - tag);
    }
    return out;
}

// The library is built for the test's own target, so it has the test's ELF class.
#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
using Dyn = Elf64_Dyn;
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
using Dyn = Elf32_Dyn;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif

template <typename T>
T ReadAt(const std::vector<char>& file, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// The shared object as built, read as an ELF file of the target's class.
class SharedObject {
  public:
    explicit SharedObject(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        header_ = ReadAt<Ehdr>(file_, 0);
    }

    bool IsTargetElf() const {
        return file_.size() >= sizeof(header_) && memcmp(header_.e_ident, ELFMAG, SELFMAG) == 0 &&
               header_.e_ident[EI_CLASS] == kElfClass;
    }
    uint16_t Machine() const { return header_.e_machine; }

    // Names of the defined symbols in .dynsym, demangled, each after the version node that
    // defines it ("NODE name"). The version script's node is itself an absolute symbol (named
    // after the node, value 0): not part of the interface.
    std::vector<std::string> DefinedDynamicSymbols() const {
        const std::vector<std::string> nodes = VersionNodes();
        const std::vector<Shdr> versions = Sections(SHT_GNU_versym);
        std::vector<std::string> names;
        size_t index = 0;
        ForEachEntry<Sym>(SHT_DYNSYM, [&](const Sym& sym, const Shdr& strings) {
            const size_t at = index++;
            if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS || sym.st_name == 0) return;
            std::string node = "(no node)";
            if (!versions.empty()) {
                const auto version =
                        ReadAt<Elf32_Half>(file_, versions[0].sh_offset + at * sizeof(Elf32_Half));
                const size_t n = version & 0x7FFF;
                if (n < nodes.size() && !nodes[n].empty()) node = nodes[n];
            }
            if (const char* name = String(strings, sym.st_name)) {
                names.push_back(node + " " + WithoutParameters(Demangle(name)));
            }
        });
        return names;
    }

    // The names of the version nodes this object defines, by their index in .gnu.version.
    std::vector<std::string> VersionNodes() const {
        std::vector<std::string> nodes;
        for (const Shdr& section : Sections(SHT_GNU_verdef)) {
            const Shdr strings = Section(section.sh_link);
            size_t at = section.sh_offset;
            for (size_t i = 0; i < section.sh_info; ++i) {
                const auto def = ReadAt<Elf32_Verdef>(file_, at);  // the same in both classes
                const auto aux = ReadAt<Elf32_Verdaux>(file_, at + def.vd_aux);
                if (nodes.size() <= def.vd_ndx) nodes.resize(def.vd_ndx + 1u);
                if (const char* name = String(strings, aux.vda_name)) nodes[def.vd_ndx] = name;
                if (def.vd_next == 0) break;
                at += def.vd_next;
            }
        }
        return nodes;
    }

    // The libraries it names as DT_NEEDED.
    std::vector<std::string> Needed() const {
        std::vector<std::string> needed;
        ForEachEntry<Dyn>(SHT_DYNAMIC, [&](const Dyn& entry, const Shdr& strings) {
            if (entry.d_tag != DT_NEEDED) return;
            if (const char* name = String(strings, entry.d_un.d_val)) needed.push_back(name);
        });
        return needed;
    }

  private:
    // Calls visit(entry, its string table) for every Entry of every section of `type`.
    template <typename Entry, typename Visit>
    void ForEachEntry(uint32_t type, Visit visit) const {
        for (const Shdr& section : Sections(type)) {
            const Shdr strings = Section(section.sh_link);
            for (size_t off = 0; off + sizeof(Entry) <= section.sh_size; off += sizeof(Entry)) {
                visit(ReadAt<Entry>(file_, section.sh_offset + off), strings);
            }
        }
    }
    Shdr Section(size_t index) const {
        return ReadAt<Shdr>(file_, header_.e_shoff + index * header_.e_shentsize);
    }
    std::vector<Shdr> Sections(uint32_t type) const {
        std::vector<Shdr> found;
        for (size_t i = 0; i < header_.e_shnum; ++i) {
            if (Section(i).sh_type == type) found.push_back(Section(i));
        }
        return found;
    }
    const char* String(const Shdr& strings, size_t offset) const {
        const size_t at = strings.sh_offset + offset;
        return at < file_.size() ? file_.data() + at : nullptr;
    }

    std::vector<char> file_;
    Ehdr header_{};
};

TEST(SharedObjectFile, IsAnElfOfTheTargetClassAndMachine) {
    const SharedObject so(FPA_LIBRARY_PATH);
    ASSERT_TRUE(so.IsTargetElf());
#if defined(__aarch64__)
    EXPECT_EQ(so.Machine(), EM_AARCH64);
#elif defined(__arm__)
    EXPECT_EQ(so.Machine(), EM_ARM);
#elif defined(__x86_64__)
    EXPECT_EQ(so.Machine(), EM_X86_64);
#endif
}

// Only the log library, the C++ runtime the build uses and the C library's parts may be needed:
// with libc++, libc++ itself (and off Android libc++abi and libunwind, separate libraries there,
// with libgcc_s, which clang's glibc driver links as its compiler runtime); with libstdc++,
// libstdc++ and libgcc_s. On glibc the dynamic loader provides __tls_get_addr (x86_64) and,
// for clang's stack protector, __stack_chk_guard (AArch64).
TEST(SharedObjectFile, NeedsOnlyLogAndRuntimeLibraries) {
    const std::vector<std::string> allowed = {
            "liblog.so",
            "liblog.so.0",
#if defined(_LIBCPP_VERSION)
            "libc++.so",
#if !defined(__ANDROID__)
            "libc++.so.1",
            "libc++abi.so.1",
            "libunwind.so.1",
            "libgcc_s.so.1",
#endif
#else
            "libstdc++.so.6",
            "libgcc_s.so.1",
#endif
            "libc.so.6",
            "libc.so",
            "libm.so.6",
            "libm.so",
            "libdl.so",
#if defined(__x86_64__)
            "ld-linux-x86-64.so.2",
#elif defined(__aarch64__) && !defined(__ANDROID__)
            "ld-linux-aarch64.so.1",
#elif defined(__arm__) && !defined(__ANDROID__)
            "ld-linux-armhf.so.3",
#endif
    };
    const std::vector<std::string> needed = SharedObject(FPA_LIBRARY_PATH).Needed();
    EXPECT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
    }
    EXPECT_EQ(std::count_if(needed.begin(), needed.end(),
                            [](const std::string& n) { return n.rfind("liblog.so", 0) == 0; }),
              1);
}

TEST(ExportedSymbols, AreExactlyTheLibraryInterface) {
    const SharedObject so(FPA_LIBRARY_PATH);
    ASSERT_TRUE(so.IsTargetElf());
    std::vector<std::string> actual = so.DefinedDynamicSymbols();
    std::vector<std::string> expected;
    for (const std::string& name : kExpected) expected.push_back(FPA_NODE_1 " " + name);
    for (const std::string& name : kAddedIn1_1) expected.push_back(FPA_NODE_1_1 " " + name);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);
}

}  // namespace
