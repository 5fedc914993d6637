// How far the simulated drive is from a perfect one. The defaults describe a
// healthy 1541/1571 as the hardware behaves; ideal() turns every imperfection off
// for tests of a single mechanism. The same seed gives the same run.
//
// Figures and where they come from:
//  - Flux timing jitter: flux-level reads of healthy 5.25-inch disks show each
//    transition spread around its nominal place by peak shift and read noise,
//    with a standard deviation of roughly 0.1 µs; a worn drive or disk 0.15 µs.
//    Ours: 100 ns.
//  - Speed wobble: drive data sheets allow an instantaneous speed variation of a
//    few percent; healthy drives measure well under 1 %. Ours: 0.5 % peak, once
//    per revolution (spindle and clamping eccentricity), on top of the set speed.
//  - Amplifier noise: where nothing is recorded the read amplifier's comparator
//    switches on its own noise: random bits and now and then ten 1s in a row, a
//    false sync.
//  - Spindle (DC servo motor): data sheets of 5.25-inch mechanisms give start
//    times of a few hundred ms. Ours: the speed approaches its target as
//    1 - exp(-t / 100 ms): at 200 ms it is still 13 % slow (bits and byte timing
//    unusable), at 500 ms within 0.7 %. Switched off, the disk coasts down with
//    a time constant of 400 ms.
//  - Stepper: one phase change moves the head one halftrack; 48-tpi mechanisms
//    step track to track (two halftracks) in about 6 ms and data sheets give a
//    head settling time of 15 ms from the step. Ours: the head travels 3 ms per
//    halftrack and settles in the 12 ms after it arrives; phase changes faster
//    than it can travel make it fall behind, and a phase two steps ahead pulls
//    it back: steps are lost and the head lands on a halftrack between tracks.
//    While it travels it reads nothing usable; while it settles, extra jitter
//    of 1 µs at its arrival, fading out.
//  - Head switch (1571): selecting the other head is electronic, but the read
//    amplifier needs time to recover from the change; data sheets of
//    double-sided 5.25-inch mechanisms give figures of the order of 100 µs.
//    Ours: 100 µs of noise, then the selected side reads; nothing is written
//    in between. Part of the head mechanics (immediate on the ideal drive).
//  - Firmware reaction times: the ROM answers ATN through its interrupt and
//    samples CLK and DATA in polling loops; see sim/firmware.h.
#pragma once

#include <cstdint>

namespace sim {

struct Realism {
    double jitter_ns = 100.0;     // standard deviation of each transition's timing when read
    double wow_percent = 0.5;     // peak speed deviation over a revolution
    bool amplifier_noise = true;  // stretches without flux read as noise (else the counter pattern)
    bool spin_up = true;          // the spindle needs time to reach (and lose) its speed
    bool head_mechanics = true;   // stepper travel time, lost steps, head settle, head switch
    bool rom_timing = true;       // the firmware stand-in reacts as slowly as the ROM
    uint64_t seed = 0x5245'414C'4953'4D31ULL;

    static constexpr Realism ideal()
    {
        Realism r;
        r.jitter_ns = 0.0;
        r.wow_percent = 0.0;
        r.amplifier_noise = false;
        r.spin_up = false;
        r.head_mechanics = false;
        r.rom_timing = false;
        return r;
    }
};

// Mechanism figures (see above), in µs.
inline constexpr double SPIN_UP_TAU_US = 100'000.0;
inline constexpr double SPIN_DOWN_TAU_US = 400'000.0;
inline constexpr uint64_t HALFTRACK_TRAVEL_US = 3'000;
inline constexpr uint64_t HEAD_SETTLE_US = 12'000;
inline constexpr uint64_t HEAD_SWITCH_US = 100;
inline constexpr double SETTLE_JITTER_NS = 1000.0;  // extra jitter as the head settles, fading to 0

}  // namespace sim
