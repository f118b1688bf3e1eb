/*
 * Expands a 64-bit seed into a repeatable stream of 32-bit values and draws bounded integers from
 * it. The same seed replays the same results only if the calls come in the same order with the
 * same bounds, since each draw advances the state.
 */
#include "core/random.h"

#include <chrono>

namespace {
constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
}

Pcg32::Pcg32(std::uint64_t seed) : m_seed(seed)
{
    // The reference seeding: advance once, add the seed, advance again.
    next();
    m_state += seed;
    next();
}

std::uint32_t Pcg32::next()
{
    const std::uint64_t old = m_state;
    m_state = old * kMultiplier + kIncrement;
    const auto xorshifted = std::uint32_t(((old >> 18u) ^ old) >> 27u);
    const auto rot = std::uint32_t(old >> 59u);
    // The mask turns a shift of 32, undefined for this type, into 0 when rot is 0.
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

int Pcg32::random(int n)
{
    if (n <= 1)
        return 0;
    const auto range = std::uint32_t(n);
    std::uint64_t m = std::uint64_t(next()) * range;
    auto low = std::uint32_t(m);
    // Only a low half under 2^32 mod range can be biased; for range 10 that is 6, so 0 to 5 are
    // redrawn. Testing against range first usually avoids the division.
    if (low < range) {
        const std::uint32_t threshold = (0u - range) % range;
        while (low < threshold) {
            m = std::uint64_t(next()) * range;
            low = std::uint32_t(m);
        }
    }
    return int(m >> 32);
}

std::uint64_t clockSeed()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // Mix so that seeds taken close together differ in every bit.
    std::uint64_t z = ticks + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
