#include "crt_rand.h"

#ifdef _WIN32

#include <cstdlib>

// The runtime whose line draw prints is here: use its own generator.
int crt::rand()
{
	return std::rand();
}

#else

namespace {
std::uint32_t state = crt::default_state;
}

int crt::rand()
{
	state = crt::next_state(state);
	return crt::value_of(state);
}

#endif
