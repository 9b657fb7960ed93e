// The decoding loops a second time, compiled for x86-64 processors with AVX2 and BMI2, and
// the run-time choice between the two.
//
// Most of the gain is in how the compiler can write the same source: three-operand vector
// instructions (no copy before every vector operation that must keep its input) and shifts by any
// register (the bit reader shifts by counts that would otherwise all pass through CL);
// bench/notes.md#wide-loops has the measurements. One loop also has code of its own for the wide
// build: the one-channel audio pairs (single_pairs_wide in audio.cpp) keep the history, the step
// lanes and the error sums in 256-bit AVX2 registers, written with intrinsics, and are compiled
// only where RAR_WIDE_LOOPS is 1. Everything else is the shared source.
//
// A wide loop is the plain loop's function inlined whole (flatten) into a function compiled
// for the wider target, so both run the very same source. Only GCC and Clang on x86-64 have
// it, and not on Windows, where GCC does not keep the 32-byte stack alignment that AVX
// spills need.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define RAR_WIDE_LOOPS 1
#define RAR_WIDE_TARGET __attribute__((target("avx2,bmi,bmi2"), flatten))
#else
#define RAR_WIDE_LOOPS 0
#endif

// Whether the wide loops run: the processor has AVX2, BMI1 and BMI2 (asked once), unless
// wide_loops_allowed is false (tests run both loops on the same input: use_wide_loops in
// rarfile_testing.h).
extern bool wide_loops_allowed;
bool wide_loops_enabled();
