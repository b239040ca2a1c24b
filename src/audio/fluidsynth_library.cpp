// Every FluidSynth function the program calls, forwarded to the library that
// load_fluidsynth_library opens. The program is therefore not linked against
// FluidSynth; calling any of these first opens it, or throws ResourceError.
#include "audio/fluidsynth_library.hpp"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <mutex>
#include <type_traits>

#include "foundation/exceptions.hpp"

namespace cantaro::audio {
namespace {

// Opens the library on the first call and returns the same handle afterwards. The handle is never
// closed, which keeps the function pointers stored by `resolved` valid for as long as the program
// runs.
void* fluidsynth_handle() {
    static std::mutex lock;
    static void* handle = nullptr;
    // Held while the library opens, so threads arriving together wait for one handle instead of
    // each opening their own.
    const std::lock_guard guard(lock);
    if (handle == nullptr) {
        // If this throws, `handle` stays null and the next call tries to open the library again.
        handle = open_shared_library(FLUIDSYNTH_LIBRARY);
    }
    return handle;
}

// The library's definition of the function declared as `Declared`, looked up once.
template <auto Declared>
auto resolved(const char* name) {
    using Function = std::remove_pointer_t<decltype(Declared)>;
    // Each `Declared` instantiates its own copy of this static, so every function has its own
    // pointer. The language makes its initialisation thread-safe, and when the lambda throws, the
    // pointer stays unset and the next call looks again.
    static Function* const target = [name] {
        // Searching through the library's own handle matters: this program defines functions of
        // the same names below, and a program-wide search could return a forwarder that then calls
        // itself without end.
        void* symbol = ::dlsym(fluidsynth_handle(), name);
        if (symbol == nullptr) {
            throw ResourceError(std::string("The FluidSynth library has no function ") + name + ".");
        }
        // dlsym returns an untyped pointer. The type comes from the declaration in fluidsynth.h,
        // so the header has to agree with the library that is opened.
        return reinterpret_cast<Function*>(symbol);
    }();
    return target;
}

}  // namespace

void* open_shared_library(const std::string& name) {
    // RTLD_NOW resolves the library's symbols at once, so a missing one fails here and not in the
    // middle of playing. RTLD_LOCAL keeps its names out of the lookups of libraries loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and kept. It may also return
        // null, which must not be appended to a string.
        const char* reason = ::dlerror();
        throw ResourceError("Could not load the library " + name + ": " + (reason == nullptr ? "unknown error" : reason));
    }
    return handle;
}

// Lets a caller meet a missing library at a moment of its choosing. Single functions are still
// looked up at their first call.
void load_fluidsynth_library() {
    fluidsynth_handle();
}

}  // namespace cantaro::audio

// Builds the type and the looked-up name from one token, so the two cannot drift apart. `&name` is
// the forwarder in this program and is used for its type and as the template key; it is never
// called through.
#define CANTARO_FLUIDSYNTH(name) cantaro::audio::resolved<&name>(#name)

extern "C" {

// C linkage gives these definitions the names that the header declares, so ordinary FluidSynth
// calls elsewhere in the program link to them. A further library function needs a forwarder of the
// same form. An exception from the lookup still reaches C++ callers as usual.
fluid_settings_t* new_fluid_settings() { return CANTARO_FLUIDSYNTH(new_fluid_settings)(); }
void delete_fluid_settings(fluid_settings_t* settings) { CANTARO_FLUIDSYNTH(delete_fluid_settings)(settings); }
int fluid_settings_setint(fluid_settings_t* settings, const char* name, int value) {
    return CANTARO_FLUIDSYNTH(fluid_settings_setint)(settings, name, value);
}
int fluid_settings_getint(fluid_settings_t* settings, const char* name, int* value) {
    return CANTARO_FLUIDSYNTH(fluid_settings_getint)(settings, name, value);
}
int fluid_settings_setnum(fluid_settings_t* settings, const char* name, double value) {
    return CANTARO_FLUIDSYNTH(fluid_settings_setnum)(settings, name, value);
}
int fluid_settings_setstr(fluid_settings_t* settings, const char* name, const char* value) {
    return CANTARO_FLUIDSYNTH(fluid_settings_setstr)(settings, name, value);
}
// Returns the log function that was registered for this level before.
fluid_log_function_t fluid_set_log_function(int level, fluid_log_function_t function, void* data) {
    return CANTARO_FLUIDSYNTH(fluid_set_log_function)(level, function, data);
}

fluid_synth_t* new_fluid_synth(fluid_settings_t* settings) { return CANTARO_FLUIDSYNTH(new_fluid_synth)(settings); }
void delete_fluid_synth(fluid_synth_t* synth) { CANTARO_FLUIDSYNTH(delete_fluid_synth)(synth); }
fluid_audio_driver_t* new_fluid_audio_driver(fluid_settings_t* settings, fluid_synth_t* synth) {
    return CANTARO_FLUIDSYNTH(new_fluid_audio_driver)(settings, synth);
}
void delete_fluid_audio_driver(fluid_audio_driver_t* driver) { CANTARO_FLUIDSYNTH(delete_fluid_audio_driver)(driver); }

int fluid_synth_noteon(fluid_synth_t* synth, int channel, int key, int velocity) {
    return CANTARO_FLUIDSYNTH(fluid_synth_noteon)(synth, channel, key, velocity);
}
int fluid_synth_noteoff(fluid_synth_t* synth, int channel, int key) {
    return CANTARO_FLUIDSYNTH(fluid_synth_noteoff)(synth, channel, key);
}
int fluid_synth_cc(fluid_synth_t* synth, int channel, int control, int value) {
    return CANTARO_FLUIDSYNTH(fluid_synth_cc)(synth, channel, control, value);
}
// The controller value comes back through `value`; the return value is only the status.
int fluid_synth_get_cc(fluid_synth_t* synth, int channel, int control, int* value) {
    return CANTARO_FLUIDSYNTH(fluid_synth_get_cc)(synth, channel, control, value);
}
int fluid_synth_program_select(fluid_synth_t* synth, int channel, int sfont_id, int bank, int preset) {
    return CANTARO_FLUIDSYNTH(fluid_synth_program_select)(synth, channel, sfont_id, bank, preset);
}
int fluid_synth_get_program(fluid_synth_t* synth, int channel, int* sfont_id, int* bank, int* preset) {
    return CANTARO_FLUIDSYNTH(fluid_synth_get_program)(synth, channel, sfont_id, bank, preset);
}
int fluid_synth_get_active_voice_count(fluid_synth_t* synth) {
    return CANTARO_FLUIDSYNTH(fluid_synth_get_active_voice_count)(synth);
}
int fluid_synth_sfload(fluid_synth_t* synth, const char* filename, int reset_presets) {
    return CANTARO_FLUIDSYNTH(fluid_synth_sfload)(synth, filename, reset_presets);
}
// Frame i goes to left[left_offset + i * left_step], and likewise on the right. For interleaved
// stereo both pointers name one buffer with offsets 0 and 1 and step 2, so frame 3 lands in
// elements 6 and 7.
int fluid_synth_write_float(fluid_synth_t* synth, int length, void* left, int left_offset, int left_step, void* right,
                            int right_offset, int right_step) {
    return CANTARO_FLUIDSYNTH(fluid_synth_write_float)(synth, length, left, left_offset, left_step, right,
                                                       right_offset, right_step);
}

// Looked up separately like the others: a library without this function raises ResourceError at
// this call, while the remaining functions keep working.
int fluid_synth_set_chorus_group_nr(fluid_synth_t* synth, int group, int voices) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_chorus_group_nr)(synth, group, voices);
}
int fluid_synth_set_chorus_group_level(fluid_synth_t* synth, int group, double level) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_chorus_group_level)(synth, group, level);
}
int fluid_synth_set_chorus_group_depth(fluid_synth_t* synth, int group, double depth) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_chorus_group_depth)(synth, group, depth);
}
int fluid_synth_set_reverb_group_roomsize(fluid_synth_t* synth, int group, double room_size) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_reverb_group_roomsize)(synth, group, room_size);
}
int fluid_synth_set_reverb_group_damp(fluid_synth_t* synth, int group, double damping) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_reverb_group_damp)(synth, group, damping);
}
int fluid_synth_set_reverb_group_width(fluid_synth_t* synth, int group, double width) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_reverb_group_width)(synth, group, width);
}
int fluid_synth_set_reverb_group_level(fluid_synth_t* synth, int group, double level) {
    return CANTARO_FLUIDSYNTH(fluid_synth_set_reverb_group_level)(synth, group, level);
}

}  // extern "C"
