// The C runtime's pseudo-random generator, the same on every platform.
//
// draw's line is the one that Windows' C runtime (msvcrt) gives: the
// first values of its rand() when nothing has seeded it.  Windows is
// where draw runs on its system's own runtime, and that rand() is a plain
// linear congruential generator, small enough to carry.  Elsewhere this
// layer stands in for it, so the program prints the same line everywhere;
// on Windows it hands the call to the runtime itself.
#ifndef CRT_RAND_H
#define CRT_RAND_H

#include <cstdint>

namespace crt {

// The largest value rand() returns.
inline constexpr int rand_max = 0x7FFF;

// The generator's state when nothing has seeded it.
inline constexpr std::uint32_t default_state = 1;

// One step of the generator: the state that follows s, modulo 2^32.
constexpr std::uint32_t next_state(std::uint32_t s)
{
	return s * 214013U + 2531011U;
}

// The value drawn when the generator steps into state s.
constexpr int value_of(std::uint32_t s)
{
	return static_cast<int>(
		(s >> 16) & static_cast<std::uint32_t>(rand_max));
}

// Steps the generator's private state and returns a value in 0..rand_max.
// Not thread-safe; the program has one thread.
int rand();

} // namespace crt

#endif
