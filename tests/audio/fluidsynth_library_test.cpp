/*
 * Checks when the FluidSynth library is loaded and how a failed load is reported. The first test
 * compares the process's memory map before and after the load call; the second opens a name that
 * does not exist and inspects the error.
 */
#include "audio/fluidsynth_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/exceptions.hpp"

namespace cantaro::audio {
namespace {

// Linux lists every mapped file in this map by its path, so a loaded library shows up by name.
bool fluidsynth_mapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libfluidsynth") != std::string::npos;
}

// Each test runs in a process of its own, so nothing has opened the library before.
TEST(FluidSynthLibraryTest, IsOpenedOnFirstUseNotWhenTheProgramStarts) {
    EXPECT_FALSE(fluidsynth_mapped());
    load_fluidsynth_library();
    EXPECT_TRUE(fluidsynth_mapped());
    // With the library already open, a second call must not throw.
    EXPECT_NO_THROW(load_fluidsynth_library());
}

TEST(FluidSynthLibraryTest, ALibraryThatCannotBeOpenedIsAResourceErrorWithTheLoadersReason) {
    try {
        open_shared_library("libcantaro-absent.so.1");
        FAIL() << "opened a library that does not exist";
    } catch (const ResourceError& error) {
        EXPECT_THAT(error.message(), ::testing::StartsWith("Could not load the library libcantaro-absent.so.1: "));
        EXPECT_THAT(error.message(), ::testing::HasSubstr("cannot open shared object file"));
    }
}

}  // namespace
}  // namespace cantaro::audio
