/*
 * Turns colours into one of 256 palette positions, either by the fixed 3-3-2 split or through a
 * palette learned from the picture. Learn trains the network on about one pixel in thirty: Contest
 * picks the entry to move, AlterSingle and AlterNeighbours pull it and the entries beside it
 * towards the sample, and both pull and reach shrink along the way. Finish then rounds the network
 * to bytes, sorts it by green and builds the green lookup. Palette and Search read only these
 * sorted tables, so their positions agree with each other but not with the network's, and both
 * need Learn first.
 */
#include "Files/Graphics/Graphics_ColourQuantiser.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{

constexpr int32_t kNetSize = 256;
constexpr int32_t kSpecials = 3; // black, white, background
constexpr int32_t kCycles = 100;
constexpr int32_t kSampleFactor = 30;
constexpr int32_t kRadiusShift = 6;
// Held with six fraction bits so that small decreases still count: 2048 is a reach of 32, and the
// first decrease of 2048 / 30 = 68 leaves 1980, a reach of 30.
constexpr int32_t kInitialRadius = 32 << kRadiusShift;
constexpr int32_t kRadiusDecrease = 30;
constexpr double kInitialAlpha = 1024.0;
constexpr double kAlphaDecrease = 30 + (30 - 1) / 3; // 39
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;

} // namespace

void Palette332_Entry(int32_t index, uint8_t rgb[3])
{
    const int32_t r3 = (index >> 5) & 7;
    const int32_t g3 = (index >> 2) & 7;
    const int32_t b2 = index & 3;
    // Takes the middle of each bucket: red step 7 gives floor(7.5 * 255 / 8) = 239.
    // Palette332_Index maps every entry back to its own index.
    rgb[0] = uint8_t(std::floor((r3 + 0.5) * 255.0 / 8.0));
    rgb[1] = uint8_t(std::floor((g3 + 0.5) * 255.0 / 8.0));
    rgb[2] = uint8_t(std::floor((b2 + 0.5) * 255.0 / 4.0));
}

uint8_t Palette332_Index(uint8_t red, uint8_t green, uint8_t blue)
{
    // Each product is cut to a whole step before it is placed: (200, 100, 50) has steps 6, 3 and
    // 0, so 192 + 12 + 0 = 204.
    return uint8_t((red * 8 / 256) * 32 + (green * 8 / 256) * 4 + blue * 4 / 256);
}

// Hands back the entry that wins after its bias is subtracted, while the plain nearest one is
// charged for winning. Entries that win often thus fall behind and idle ones get a turn.
void NeuQuantNet::Contest(double b, double g, double r, int32_t* learner)
{
    double bestDistance = 1e30;
    double bestBiasDistance = 1e30;
    int32_t best = kSpecials;
    int32_t bestBias = kSpecials;
    for (int32_t i = kSpecials; i < kNetSize; ++i)
    {
        const double* n = m_net[i];
        const double distance = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
        const double biasDistance = distance - m_bias[i];
        if (biasDistance < bestBiasDistance)
        {
            bestBiasDistance = biasDistance;
            bestBias = i;
        }
        // At a frequency near 1/256 an entry gains about 1/256 of bias per contest, which balances
        // the 1.0 taken below if it is nearest once in 256 contests.
        m_freq[i] -= kBeta * m_freq[i];
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    m_freq[best] += kBeta;
    m_bias[best] -= kBetaGamma;
    *learner = bestBias;
}

void NeuQuantNet::AlterSingle(double alpha, int32_t i, double b, double g, double r)
{
    double* n = m_net[i];
    // The share of the way to move: 1 at the start, when the entry jumps right onto the sample.
    const double a = alpha / kInitialAlpha;
    n[0] -= a * (n[0] - b);
    n[1] -= a * (n[1] - g);
    n[2] -= a * (n[2] - r);
}

void NeuQuantNet::AlterNeighbours(double alpha, int32_t rad, int32_t i, double b, double g, double r)
{
    const double radSquared = double(rad) * double(rad);
    for (int32_t d = 1; d < rad; ++d)
    {
        // The pull falls with the square of the distance: at rad 32 the direct neighbour gets the
        // full share, d = 17 gets (1024 - 256) / 1024 = 0.75.
        const double a = alpha / kInitialAlpha * (radSquared - double(d - 1) * double(d - 1)) / radSquared;
        const int32_t sides[2] = {i + d, i - d};
        for (int32_t j : sides)
        {
            // The fixed entries must keep their exact colours, since Learn compares samples with
            // them for equality.
            if (j < kSpecials || j >= kNetSize)
                continue;
            double* n = m_net[j];
            n[0] -= a * (n[0] - b);
            n[1] -= a * (n[1] - g);
            n[2] -= a * (n[2] - r);
        }
    }
}

void NeuQuantNet::Learn(const uint8_t* pixels, int32_t count)
{
    for (int32_t c = 0; c < 3; ++c)
    {
        m_net[0][c] = 0.0;
        m_net[1][c] = 255.0;
        m_net[2][c] = 0.0;
    }
    for (int32_t i = 0; i < kNetSize - kSpecials; ++i)
        for (int32_t c = 0; c < 3; ++c)
            m_net[kSpecials + i][c] = i * 255.0 / 253.0;
    for (int32_t i = 0; i < kNetSize; ++i)
    {
        m_freq[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
    }

    const int32_t samples = count > 0 ? count / kSampleFactor : 0;
    // Frames of fewer than 3000 pixels have fewer than 100 samples: alpha
    // and the radius then decrease after every sample instead of never
    // (an interval of 0 would divide by zero).
    const int32_t interval = samples / kCycles > 0 ? samples / kCycles : 1;
    // The step is a prime that does not divide count, so no pixel comes up twice before all have
    // been visited. 503 needs no test, as a count divisible by all four primes would not fit an
    // int32_t.
    int32_t step = 499;
    if (count % 499 == 0)
        step = count % 491 != 0 ? 491 : count % 487 != 0 ? 487 : 503;

    double alpha = kInitialAlpha;
    int32_t radius = kInitialRadius;
    int32_t rad = radius >> kRadiusShift;
    if (rad < 2)
        rad = 0;
    int64_t position = 0;
    for (int32_t i = 0; i < samples;)
    {
        const uint8_t* p = pixels + position * 4;
        const double b = p[2];
        const double g = p[1];
        const double r = p[0];
        // Has to come before the test below: the first sample then equals the background entry and
        // trains nothing.
        if (i == 0)
        {
            m_net[2][0] = b;
            m_net[2][1] = g;
            m_net[2][2] = r;
        }
        bool special = false;
        for (int32_t s = 0; s < kSpecials; ++s)
            if (m_net[s][0] == b && m_net[s][1] == g && m_net[s][2] == r)
                special = true;
        if (!special)
        {
            int32_t learner = kSpecials;
            Contest(b, g, r, &learner);
            AlterSingle(alpha, learner, b, g, r);
            if (rad > 0)
                AlterNeighbours(alpha, rad, learner, b, g, r);
        }
        position = (position + step) % count;
        ++i;
        if (i % interval == 0)
        {
            // A hundred of these decreases leave alpha at about 7% of its start. A reach of 1 is
            // set to 0 because the neighbour loop runs only up to rad - 1.
            alpha -= alpha / kAlphaDecrease;
            radius -= radius / kRadiusDecrease;
            rad = radius >> kRadiusShift;
            if (rad < 2)
                rad = 0;
        }
    }
    Finish();
}

void NeuQuantNet::Finish()
{
    for (int32_t i = 0; i < kNetSize; ++i)
        for (int32_t c = 0; c < 3; ++c)
        {
            int32_t v = int32_t(m_net[i][c] + 0.5);
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            m_sorted[i][c] = uint8_t(v);
        }
    // Selection sort by green.
    for (int32_t i = 0; i < kNetSize; ++i)
    {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < kNetSize; ++j)
            if (m_sorted[j][1] < m_sorted[smallest][1])
                smallest = j;
        if (smallest != i)
            for (int32_t c = 0; c < 3; ++c)
                std::swap(m_sorted[i][c], m_sorted[smallest][c]);
    }
    int32_t previous = 0;
    int32_t start = 0;
    for (int32_t i = 0; i < kNetSize; ++i)
    {
        const int32_t green = m_sorted[i][1];
        if (green != previous)
        {
            // With greens 0, 0, 5 at the front, i = 2 gives green 0 the middle of its run, (0 + 2)
            // / 2 = 1, and the absent greens 1 to 4 the position 2, the first with a larger green.
            m_greenIndex[previous] = (start + i) / 2;
            for (int32_t j = previous + 1; j < green; ++j)
                m_greenIndex[j] = i;
            previous = green;
            start = i;
        }
    }
    m_greenIndex[previous] = (start + kNetSize - 1) / 2;
    for (int32_t j = previous + 1; j < kNetSize; ++j)
        m_greenIndex[j] = kNetSize - 1;
}

void NeuQuantNet::Palette(uint8_t out[256 * 3]) const
{
    for (int32_t i = 0; i < kNetSize; ++i)
    {
        out[3 * i] = m_sorted[i][2];
        out[3 * i + 1] = m_sorted[i][1];
        out[3 * i + 2] = m_sorted[i][0];
    }
}

// Walks outwards from the green's position. Green only gets farther away on each side, so a side
// ends once its green difference alone reaches the best distance: with green 100 and a best of 12,
// at 112 or more and at 88 or less.
uint8_t NeuQuantNet::Search(uint8_t red, uint8_t green, uint8_t blue) const
{
    // Above the largest possible distance, 3 * 255 = 765, so the first entry measured is taken.
    int32_t bestDistance = 1000;
    int32_t best = 0;
    int32_t up = m_greenIndex[green];
    int32_t down = up - 1;
    while (up < kNetSize || down >= 0)
    {
        if (up < kNetSize)
        {
            const uint8_t* p = m_sorted[up];
            int32_t distance = p[1] - green;
            if (distance >= bestDistance)
                up = kNetSize;
            else
            {
                ++up;
                distance = std::abs(distance) + std::abs(p[0] - blue);
                if (distance < bestDistance)
                {
                    distance += std::abs(p[2] - red);
                    if (distance < bestDistance)
                    {
                        bestDistance = distance;
                        best = up - 1;
                    }
                }
            }
        }
        if (down >= 0)
        {
            const uint8_t* p = m_sorted[down];
            int32_t distance = green - p[1];
            if (distance >= bestDistance)
                down = -1;
            else
            {
                --down;
                distance = std::abs(distance) + std::abs(p[0] - blue);
                if (distance < bestDistance)
                {
                    distance += std::abs(p[2] - red);
                    if (distance < bestDistance)
                    {
                        bestDistance = distance;
                        best = down + 1;
                    }
                }
            }
        }
    }
    return uint8_t(best);
}
