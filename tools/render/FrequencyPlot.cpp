/*
 * Accumulates a long-term average power spectrum from audio blocks and draws two such spectra as
 * one before/after image. add appends each channel's samples to pending and calls analyseFrame
 * whenever a full frame is waiting. Each frame is windowed, transformed by the local FFT and its
 * bin powers added into sum, then half a frame is dropped so that frames overlap. finish must
 * follow the last add so that a file shorter than one frame still yields a frame. powerDb then
 * turns the sums into averages in dB, which drawSpectrumPlot maps onto a log-frequency axis.
 */
#include "FrequencyPlot.h"

#include <cmath>
#include <complex>

namespace
{
// In-place radix-2 FFT.
void fft (std::vector<std::complex<double>>& a)
{
    // Radix-2 only works when n is a power of two, as fftSize is; this first loop puts the
    // elements in bit-reversed index order so the butterflies below can work in place.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // j is kept as the bit reversal of i by adding one from the top bit down: clear the
        // leading ones, then set the first zero. For n = 8, i = 1 gives j = 4 and i = 3 gives j =
        // 6.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; swapping at the mirror index as well
        // would undo it.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Each stage doubles the sub-transform length. The negative exponent makes this the forward
    // transform, and no 1/n scaling is applied; powerDb scales by the size instead.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * M_PI / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0);
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                // u and v become the sum and difference halves, with wk stepping through w^k
                // across the half-length.
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}
} // namespace

// sum has fftSize / 2 + 1 bins, DC up to Nyquist, the only ones a real signal makes distinct.
LongTermSpectrum::LongTermSpectrum() : window ((size_t) fftSize), sum ((size_t) fftSize / 2 + 1, 0.0)
{
    // Periodic Hann window: the division is by fftSize, not fftSize - 1.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / fftSize);
}

void LongTermSpectrum::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    // pending holds one buffer per channel of the block, and each channel gets the same
    // numSamples, so checking channel 0 below stands for all of them.
    pending.resize ((size_t) block.getNumChannels());
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        pending[(size_t) ch].insert (pending[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + numSamples);

    // Each frame drops fftSize / 2 samples, so 10000 pending samples give frames at 10000, 7952
    // and 5904, leaving 3856 for the next add.
    while (! pending.empty() && pending[0].size() >= (size_t) fftSize)
        analyseFrame();
}

void LongTermSpectrum::finish()
{
    // Pads only when no frame was taken at all; otherwise a leftover tail shorter than a frame is
    // never analysed.
    if (frames == 0 && ! pending.empty() && ! pending[0].empty())
    {
        for (auto& p : pending)
            p.resize ((size_t) fftSize, 0.0); // a short file: one zero-padded frame
        analyseFrame();
    }
}

void LongTermSpectrum::analyseFrame()
{
    std::vector<std::complex<double>> bins ((size_t) fftSize);
    for (auto& channel : pending)
    {
        for (size_t i = 0; i < bins.size(); ++i)
            bins[i] = channel[i] * window[i];
        fft (bins);
        for (size_t k = 0; k < sum.size(); ++k)
            sum[k] += std::norm (bins[k]);
        // Dropping half a frame gives the overlap: the next frame starts at this frame's sample
        // 2048.
        channel.erase (channel.begin(), channel.begin() + fftSize / 2);
    }
    // Each channel's frame counts once, so dividing by frames averages over time and channels
    // together.
    frames += (long) pending.size();
}

std::vector<double> LongTermSpectrum::powerDb() const
{
    // A full-scale sine reads about 0 dB: the Hann window's coherent gain is 1/2.
    const double norm = frames > 0 ? 1.0 / (double) frames : 0.0;
    // The 1e-20 floor keeps log10 finite for silent bins and when frames is 0, where a bin reads
    // -200 dB.
    const double scale = 4.0 / ((double) fftSize * (double) fftSize);
    std::vector<double> db (sum.size());
    for (size_t k = 0; k < sum.size(); ++k)
        db[k] = 10.0 * std::log10 (sum[k] * norm * scale + 1e-20);
    return db;
}

juce::Image drawSpectrumPlot (const std::vector<double>& beforeDb, const std::vector<double>& afterDb,
                              double sampleRate, const juce::String& title)
{
    using namespace juce;
    Image image (Image::RGB, plotWidth, plotHeight, true);
    Graphics g (image);
    g.fillAll (Colour (0xff15181a));

    // The plot area leaves margins of 70 px left, 30 right, 40 top and 50 bottom for the labels.
    const Rectangle<float> area (70.0f, 40.0f, (float) plotWidth - 100.0f, (float) plotHeight - 90.0f);
    const double fLo = 20.0, fHi = 20000.0, dbLo = -120.0, dbHi = 0.0;
    // xOf is logarithmic: 20 Hz lands on the left edge, 20 kHz on the right, and about 632 Hz,
    // their geometric mean, in the middle.
    auto xOf = [&] (double f) { return area.getX() + (float) (std::log (f / fLo) / std::log (fHi / fLo)) * area.getWidth(); };
    // Levels are clamped to -120..0 dB before mapping, so a curve outside that range runs along an
    // edge instead of leaving the area.
    auto yOf = [&] (double db) { return area.getBottom() - (float) ((jlimit (dbLo, dbHi, db) - dbLo) / (dbHi - dbLo)) * area.getHeight(); };

    g.setFont (Font (13.0f));
    for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        g.setColour (Colours::white.withAlpha (0.12f));
        g.drawVerticalLine ((int) xOf (f), area.getY(), area.getBottom());
        g.setColour (Colours::white.withAlpha (0.6f));
        // From 1000 Hz up the label is in kilohertz with no decimals, so 5000 reads "5k".
        const auto label = f >= 1000.0 ? String (f / 1000.0, 0) + "k" : String ((int) f);
        g.drawText (label, Rectangle<float> (xOf (f) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f), Justification::centred);
    }
    for (double db = dbLo; db <= dbHi; db += 20.0)
    {
        g.setColour (Colours::white.withAlpha (0.12f));
        g.drawHorizontalLine ((int) yOf (db), area.getX(), area.getRight());
        g.setColour (Colours::white.withAlpha (0.6f));
        g.drawText (String ((int) db) + " dB", Rectangle<float> (4.0f, yOf (db) - 8.0f, 60.0f, 16.0f), Justification::centredRight);
    }

    // The band edges and the shelf corner.
    struct Marker { double f; const char* text; };
    for (const auto& m : { Marker { 80.0, "80 Hz" }, Marker { 3000.0, "3 kHz" }, Marker { 9000.0, "9 kHz" }, Marker { 12000.0, "12 kHz shelf" } })
    {
        const float x = xOf (m.f);
        // The shelf is picked out by its exact frequency. Its label is lowered 20 px down instead
        // of 4, since the 9 kHz marker is only about 38 px to its left.
        const bool shelf = m.f == 12000.0;
        g.setColour (shelf ? Colour (0xffdda13f) : Colour (0xff7fb069));
        const float dashes[] = { 5.0f, 4.0f };
        g.drawDashedLine (Line<float> (x, area.getY(), x, area.getBottom()), dashes, 2, 1.5f);
        g.drawText (m.text, Rectangle<float> (x + 4.0f, area.getY() + (shelf ? 20.0f : 4.0f), 110.0f, 16.0f), Justification::centredLeft);
    }

    auto curve = [&] (const std::vector<double>& db, Colour colour)
    {
        Path p;
        bool started = false;
        // Bin 0 (DC) is skipped, as are bins outside 20 Hz..20 kHz, so at 48 kHz the curve stops
        // near 20 kHz, not 24 kHz.
        for (size_t k = 1; k < db.size(); ++k)
        {
            // The FFT size is recovered from the vector length as (size - 1) * 2. With 2049 bins
            // at 48 kHz, bin 1 is about 11.7 Hz and falls left of the axis.
            const double f = (double) k * sampleRate / (double) ((db.size() - 1) * 2);
            if (f < fLo || f > fHi)
                continue;
            const Point<float> point (xOf (f), yOf (db[k]));
            if (started) p.lineTo (point);
            else p.startNewSubPath (point);
            started = true;
        }
        g.setColour (colour);
        g.strokePath (p, PathStrokeType (1.6f));
    };
    curve (beforeDb, Colour (0xffb9bdc2));
    // The after curve is drawn second, so it lies on top where the two meet.
    curve (afterDb, Colour (0xffd4572a));

    g.setColour (Colours::white);
    g.setFont (Font (16.0f, Font::bold));
    g.drawText (title, Rectangle<float> (area.getX(), 8.0f, area.getWidth(), 24.0f), Justification::centredLeft);
    g.setFont (Font (13.0f));
    g.setColour (Colour (0xffb9bdc2));
    g.drawText ("before", Rectangle<float> (area.getRight() - 140.0f, 12.0f, 60.0f, 16.0f), Justification::centredLeft);
    g.setColour (Colour (0xffd4572a));
    g.drawText ("after", Rectangle<float> (area.getRight() - 70.0f, 12.0f, 60.0f, 16.0f), Justification::centredLeft);
    g.setColour (Colours::white.withAlpha (0.6f));
    g.drawText ("Hz", Rectangle<float> (area.getRight() - 30.0f, (float) plotHeight - 24.0f, 30.0f, 16.0f), Justification::centredRight);
    return image;
}
