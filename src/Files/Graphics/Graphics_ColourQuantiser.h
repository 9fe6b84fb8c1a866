// Reducing pictures to 256 colours for GIF frames: the fixed 3-3-2 palette
// and the NeuQuant neural-network quantiser (a published algorithm) with
// the settings of the GIF recorder: 100 learning cycles, sample factor 30,
// three fixed entries (black, white and the colour of the first sampled
// pixel) and 253 learning ones. Main thread only.
#pragma once

#include <cstdint>

// Entry i of the 3-3-2 palette as red, green, blue.
void Palette332_Entry(int32_t index, uint8_t rgb[3]);
// The 3-3-2 index of a colour.
uint8_t Palette332_Index(uint8_t red, uint8_t green, uint8_t blue);

class NeuQuantNet
{
public:
    // Learns from count RGBA pixels (bytes R, G, B, A); any count works,
    // also one too small to sample (the network then keeps its start).
    void Learn(const uint8_t* pixels, int32_t count);
    // After Learn: the palette in sorted order as red, green, blue triples.
    void Palette(uint8_t out[256 * 3]) const;
    // After Learn: the palette position of the entry nearest the colour.
    uint8_t Search(uint8_t red, uint8_t green, uint8_t blue) const;

private:
    void Contest(double b, double g, double r, int32_t* learner);
    void AlterSingle(double alpha, int32_t i, double b, double g, double r);
    void AlterNeighbours(double alpha, int32_t rad, int32_t i, double b, double g, double r);
    void Finish();

    double m_net[256][3] = {}; // blue, green, red
    double m_freq[256] = {};
    double m_bias[256] = {};
    uint8_t m_sorted[256][3] = {}; // blue, green, red after learning
    int32_t m_greenIndex[256] = {};
};
