#pragma once
// What the processor offers, asked once per run where a loop is built in two versions.

#include <cpuid.h>

namespace core {

// Asked of the processor itself (CPUID), which every compiler of the x86 family understands: LZCNT
// is bit 5 of ECX in leaf 0x80000001, BMI2 bit 8 of EBX in leaf 7.
inline bool haveLzcntAndBmi2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & (1u << 8)) != 0;
}

}  // namespace core
