// Instruction sets of the running processor, for kernels built in more than
// one form (target attributes) and chosen at run time.
#pragma once

namespace talvero {

// Whether the processor runs AVX (256-bit floating-point vector)
// instructions.
inline bool cpu_has_avx() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

// Whether the processor runs AVX2 (256-bit integer and floating-point
// vector) instructions.
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Whether the processor runs the AVX-512 foundation instructions (512-bit
// vectors).
inline bool cpu_has_avx512f() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

// Whether the processor runs the fused multiply-add instructions (FMA3).
inline bool cpu_has_fma() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

} // namespace talvero
