// race-trace SEED: runs one race on Pcg32(SEED) through the same Race the
// window uses and prints every runner step, so a replay can be compared line
// by line across builds.

#include "race/rules.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: race-trace SEED\n"
                         "  SEED  decimal unsigned 64-bit seed of the random source\n"
                         "prints TICK RUNNER SPEED ANGLE X Y per step, then: winner RUNNER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    const char *text = argv[1];
    const char *end = text + std::strlen(text);
    std::uint64_t seed = 0;
    // from_chars takes no sign and stops at the first non-digit: all must go.
    const auto [ptr, ec] = std::from_chars(text, end, seed, 10);
    if (text == end || ec != std::errc() || ptr != end)
        return usage();

    Pcg32 random(seed);
    Race race;
    race.start();
    while (race.beginTick()) {
        for (int i = 0; i < kRunnerCount; ++i) {
            race.stepRunner(i, random);
            const TRunner &r = race.Runners[std::size_t(i)];
            std::printf("%d %d %d %.21g %d %d\n", race.tick, i, int(r.Speed), r.Angle, int(r.X), int(r.Y));
        }
    }
    std::printf("winner %d\n", race.winner);
    return 0;
}
