#pragma once
// A random source for tests: plays back a fixed list of draws, then repeats
// its last one. Each value is reduced into range, so a script can say
// "always the top" with a large value.

#include "core/random.h"

#include <cstddef>
#include <utility>
#include <vector>

class ScriptedRandom final : public RandomSource {
public:
    explicit ScriptedRandom(std::vector<int> values) : m_values(std::move(values)) {}

    int random(int n) override
    {
        if (n <= 1 || m_values.empty())
            return 0;
        const std::size_t i = m_next < m_values.size() ? m_next : m_values.size() - 1;
        if (m_next < m_values.size())
            ++m_next;
        const int v = m_values[i];
        return ((v % n) + n) % n;
    }

    std::size_t used() const { return m_next; }

private:
    std::vector<int> m_values;
    std::size_t m_next = 0;
};
