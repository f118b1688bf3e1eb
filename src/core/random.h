#pragma once
// The random source of a race. The rules never create one: the caller passes
// it in, so a race is a function of its seed (or of a script, in tests).

#include <cstdint>

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // r(n): a uniform integer from 0 to n - 1. Precondition: n >= 1.
    virtual int random(int n) = 0;
};

// PCG32 (XSH RR, 64-bit state) with Lemire's unbiased bounded draw. Both are
// fixed here so a seed gives the same race with every compiler and library.
class Pcg32 final : public RandomSource {
public:
    explicit Pcg32(std::uint64_t seed);
    std::uint32_t next();
    int random(int n) override;
    std::uint64_t seed() const { return m_seed; }

private:
    std::uint64_t m_seed;
    std::uint64_t m_state = 0;
};

// A fresh seed from the clock, for the start of a race.
std::uint64_t clockSeed();
