#pragma once
// Everything the library does for one kind of processor, decided here:
//
// - QUERN_X86 says whether the code may use x86-64 instructions directly: the inline assembly of
//   the hot decisions (conditional moves on a comparison's flags, bit tests) and SSE2 vectors.
//   Every such place has a plain C++ version next to it, under #if QUERN_X86 ... #else.
// - The loops whose shifts and leading-zero counts pay for LZCNT and BMI2 are built twice, for
//   processors with them and plainly, by runModern and runPlain; runBest picks one by asking
//   the processor once. AVX2 is asked for the same way (haveAvx2).
//
// Building with QUERN_PLAIN_CPU defined (the CMake option of that name) takes none of it: plain
// C++ throughout and one build of every loop, as on any other processor. The bytes are the same.

#if defined(__x86_64__) && !defined(QUERN_PLAIN_CPU)
#define QUERN_X86 1
#include <cpuid.h>
#else
#define QUERN_X86 0
#endif

#include <cstdint>

// For a loop whose model fields GCC would pack into one vector store, putting shuffles on the
// path from one coded bit to the next: no straight-line vectorisation in that function. Other
// compilers take it as written.
#if defined(__GNUC__) && !defined(__clang__)
#define QUERN_NO_SLP_VECTORIZE __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define QUERN_NO_SLP_VECTORIZE
#endif

namespace core {

#if QUERN_X86

// Asked of the processor itself (CPUID), which every compiler of the x86 family understands: LZCNT
// is bit 5 of ECX in leaf 0x80000001, BMI2 bit 8 of EBX in leaf 7. Asked once per process.
inline bool haveLzcntAndBmi2() {
  static const bool have = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << 8)) != 0;
  }();
  return have;
}

// AVX2, as the compiler's run-time library sees it (which includes the system's support for
// the wide registers).
inline bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

#else

inline bool haveLzcntAndBmi2() { return false; }
inline bool haveAvx2() { return false; }

#endif

// Leading zeros of a 32-bit value, 32 for 0; with kLzcnt by the LZCNT instruction, which only
// code built for it (runModern) may ask for.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t leadingZeros(std::uint32_t v) {
#if QUERN_X86
  if constexpr (kLzcnt) {
    std::uint32_t n;
    asm("lzcnt %1, %0" : "=r"(n) : "r"(v) : "cc");
    return n;
  }
#endif
  return static_cast<std::uint32_t>(__builtin_clzll(2 * std::uint64_t{v} + 1)) - 31;
}

// A loop built twice. body is a callable with a template operator()<bool kModern>() that holds
// the whole loop (its helpers inline); runModern runs body<true> compiled for LZCNT and BMI2
// (whose shifts by a variable count need no moves to CL; LZCNT, not the older BSR, which is
// slower and has no result for 0), runPlain body<false> compiled for any x86-64, and runBest
// the one the processor can run. Each is one function of its own with everything inlined into
// it but what is marked noinline (gnu::flatten), so that the loop is built for its instruction
// set and is not inlined into its caller.
template <class Body>
#if QUERN_X86
[[gnu::target("lzcnt,bmi2"), gnu::flatten, gnu::noinline]]
#else
[[gnu::flatten, gnu::noinline]]
#endif
auto runModern(Body&& body) {
  return body.template operator()<true>();
}

template <class Body>
[[gnu::flatten, gnu::noinline]] auto runPlain(Body&& body) {
  return body.template operator()<false>();
}

template <class Body>
auto runBest(Body&& body) {
  if (haveLzcntAndBmi2()) return runModern(body);
  return runPlain(body);
}

}  // namespace core
