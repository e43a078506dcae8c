// The generator must match the C runtime's value for value: draw's line
// depends on nothing else.  Expected values below were worked out by hand
// from the runtime's published recurrence, not by this code.
#include "crt_rand.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The process's first draws, taken before any test runs, so that they
// come from the unseeded state whatever order and however often the
// tests run.  The generator's state is constant-initialised: it is set
// before any initialiser like this one runs.
const std::array<int, 4> first_draws{
	crt::rand(), crt::rand(), crt::rand(), crt::rand()};

// The sequence from the unseeded state, step by step.
std::vector<int> unseeded_values(int count)
{
	std::vector<int> values;
	std::uint32_t s = crt::default_state;
	for (int k = 0; k < count; k++) {
		s = crt::next_state(s);
		values.push_back(crt::value_of(s));
	}
	return values;
}

TEST(CrtRand, UnseededSequenceIsTheRuntimes)
{
	const std::array<int, 4> first{41, 18467, 6334, 26500};
	EXPECT_EQ(first_draws, first) << "rand() from the unseeded state";
	const std::vector<int> values = unseeded_values(10000);
	EXPECT_TRUE(std::equal(first.begin(), first.end(), values.begin()))
		<< "the first values, step by step";
	EXPECT_EQ(values.back(), 18796) << "10000th value";
}

TEST(CrtRand, StepWrapsModulo2To32)
{
	struct Step {
		std::uint32_t from, to;
	};
	const std::array<Step, 4> steps{{
		{0, 2531011},
		{1, 2745024},
		{0xFFFFFFFF, 2316998},
		{0x80000000, 2150014659},
	}};
	for (const Step &s : steps)
		EXPECT_EQ(crt::next_state(s.from), s.to) << "from " << s.from;
}

TEST(CrtRand, ValueIsBits16To30OfTheState)
{
	struct Value {
		std::uint32_t state;
		int value;
	};
	const std::array<Value, 5> values{{
		{0x0000FFFF, 0},
		{0x00010000, 1},
		{0x7FFFFFFF, 0x7FFF},
		{0x80000000, 0},
		{0xFFFFFFFF, 0x7FFF},
	}};
	for (const Value &v : values)
		EXPECT_EQ(crt::value_of(v.state), v.value)
			<< "state " << v.state;
}

// The runtime's RAND_MAX, as its documentation gives it: the generator's
// own constant and its mask must both say so.
constexpr int runtime_rand_max = 32767;

TEST(CrtRand, RandMaxIsTheRuntimes)
{
	EXPECT_EQ(crt::rand_max, runtime_rand_max);
}

TEST(CrtRand, DrawsEveryValueFromZeroToTheRuntimesRandMax)
{
	std::vector<bool> seen(runtime_rand_max + 1);
	for (const int v : unseeded_values(1 << 20)) {
		ASSERT_GE(v, 0);
		ASSERT_LE(v, runtime_rand_max);
		seen[static_cast<std::size_t>(v)] = true;
	}
	for (std::size_t v = 0; v < seen.size(); v++)
		EXPECT_TRUE(seen[v]) << v << " never drawn";
}

} // namespace
