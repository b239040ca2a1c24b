// libFuzzer target: reading a stored learner profile; the file is read into
// a profile or refused with the profile's own errors.
#include <cstddef>
#include <cstdint>

#include "foundation/exceptions.hpp"
#include "foundation/profile_store.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)cantaro::ProfileStore(cantaro::fuzz::input_file(data, size, "player_profile.json")).load();
    } catch (const cantaro::ControllerError&) {
        // A refused profile is the expected outcome.
    }
    return 0;
}
