// The shared object's dynamic symbol table is the ABI contract: exactly these names, no more.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#define FPA_CLASS "aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis::"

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

template <typename T>
T ReadAt(const std::vector<char>& file, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// Names of the defined symbols in .dynsym of a 64-bit ELF file.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    const auto header = ReadAt<Elf64_Ehdr>(file, 0);
    if (file.size() < sizeof(header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return names;
    }
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = ReadAt<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM) continue;
        const auto strings =
                ReadAt<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
            const auto sym = ReadAt<Elf64_Sym>(file, section.sh_offset + off);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            const size_t at = strings.sh_offset + sym.st_name;
            if (at >= file.size()) continue;
            names.push_back(WithoutParameters(Demangle(file.data() + at)));
        }
    }
    return names;
}

TEST(ExportedSymbols, AreExactlyTheLibraryInterface) {
    std::vector<std::string> actual = DefinedDynamicSymbols(FPA_LIBRARY_PATH);
    std::vector<std::string> expected = kExpected;
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);
}

}  // namespace
