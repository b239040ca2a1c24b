/*
 * Checks that the test program itself carries the entry `$ORIGIN/../lib` in its run path. It loads
 * its own executable through /proc/self/exe, walks the program headers to the dynamic segment and
 * resolves the run path text from there. The test then splits that text at colons and looks for an
 * exact match.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The run-time library search path written into this program's ELF file.
std::optional<std::string> program_runpath() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* segments = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + header->e_phoff);
    const Elf64_Phdr* dynamic = nullptr;
    std::vector<const Elf64_Phdr*> loads;
    for (int i = 0; i < header->e_phnum; ++i) {
        if (segments[i].p_type == PT_DYNAMIC) {
            dynamic = &segments[i];
        } else if (segments[i].p_type == PT_LOAD) {
            loads.push_back(&segments[i]);
        }
    }
    if (dynamic == nullptr) {
        return std::nullopt;
    }
    Elf64_Addr strings = 0;
    // DT_STRTAB gives a virtual address, while the run path tags give an offset into that string
    // table. The entries may come in either order, so both values are collected before the text is
    // read.
    std::optional<Elf64_Xword> runpath;
    for (const auto* entry = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + dynamic->p_offset);
         entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) {
            strings = entry->d_un.d_ptr;
        } else if (entry->d_tag == DT_RUNPATH || entry->d_tag == DT_RPATH) {
            runpath = entry->d_un.d_val;
        }
    }
    for (const Elf64_Phdr* load : loads) {
        // Turns the table's address into a file offset through the segment that holds it: with
        // p_vaddr 0x1000, p_offset 0x400 and an address of 0x1200, the table starts at byte 0x600.
        if (runpath && strings >= load->p_vaddr && strings < load->p_vaddr + load->p_filesz) {
            return std::string(bytes.data() + (strings - load->p_vaddr + load->p_offset) + *runpath);
        }
    }
    return std::nullopt;
}

// The loader searches a program's run path before the system's directories,
// and expands $ORIGIN to the directory that holds the program.
TEST(SynthLibraryLookup, ShippedFluidSynthDirectoryIsOnTheProgramsSearchPath) {
    const std::optional<std::string> runpath = program_runpath();
    ASSERT_TRUE(runpath);
    std::vector<std::string> directories;
    std::istringstream entries(*runpath);
    for (std::string directory; std::getline(entries, directory, ':');) {
        directories.push_back(directory);
    }
    EXPECT_NE(std::find(directories.begin(), directories.end(), "$ORIGIN/../lib"), directories.end()) << *runpath;
}

}  // namespace
